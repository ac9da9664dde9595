// Reading the whole picture into memory.
#include "archive/picture_download.hpp"
#include "archive/run_ended.hpp"
#include "tests/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace daybrim {
namespace {

using Strings = std::vector<std::string>;

// Any address will do; the fake answers it from contents and malformedUrls.
const std::string address = "http://archive.test/a_1920x1080.jpg";

class DownloadImage : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

// Also checks the progress line, the url check before the get, and the 256 MiB size limit.
TEST_F(DownloadImage, YieldsTheBytesExactlyAsServed)
{
    platform::Bytes served;
    // The cast wraps modulo 256, so i = 37 gives 259 and stores 3, spreading the values over the
    // whole byte range.
    for (int i = 0; i < 1000; ++i) served.push_back(static_cast<std::uint8_t>(i * 7));
    // A trailing zero byte must survive, so the content is never cut short at a zero.
    served.push_back(0);
    fake::state().contents[address] = served;

    const ImageData image = downloadImage(address);
    EXPECT_EQ(platform::Bytes(image.bytes().begin(), image.bytes().end()), served);
    EXPECT_EQ(fake::state().events,
              (Strings{"stdout: Downloading background...", "url: " + address, "get: " + address}));
    EXPECT_EQ(fake::state().sizeLimits.at(address), std::size_t{256} << 20) << "a picture may be 256 MiB at most";
}

TEST_F(DownloadImage, EmptyContentIsAnEmptyPicture)
{
    // Empty content is still content: it gives an empty image, unlike nullopt below, which ends
    // the run.
    fake::state().contents[address] = platform::Bytes{};
    EXPECT_TRUE(downloadImage(address).bytes().empty());
}

TEST_F(DownloadImage, NothingReadEndsRunSilentlyAfterTheProgressLine)
{
    // nullopt means nothing could be read; the run ends with no log entry.
    fake::state().contents[address] = std::nullopt;
    EXPECT_THROW(downloadImage(address), RunEnded);
    EXPECT_EQ(fake::state().stdoutLines, Strings{"Downloading background..."});
    EXPECT_TRUE(fake::state().logEntries.empty());
}

// The progress line is still printed, but no get is sent.
TEST_F(DownloadImage, MalformedAddressEndsRunWithoutARequest)
{
    fake::state().malformedUrls.insert(address);
    EXPECT_THROW(downloadImage(address), RunEnded);
    EXPECT_EQ(fake::state().stdoutLines, Strings{"Downloading background..."});
    EXPECT_TRUE(fake::eventsStartingWith("get: ").empty());
}

}  // namespace
}  // namespace daybrim
