/*
 * Checks saveImage, which prints a progress line, works out the target path through the same
 * events that picturePath records, writes the bytes there and returns that path. A failed write is
 * logged once and ends the run. A failed year-folder creation is only logged, so the run ends only
 * when the write into that folder fails too. A missing pictures folder stops everything after the
 * folder query, before any write. Each test resets the fake with one pictures folder and two
 * identical clock readings.
 */
#include "desktop/picture_saving.hpp"

#include "archive/run_ended.hpp"
#include "tests/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace daybrim {
namespace {

using platform::StandardFolder;

// Where picturePath lands for the fixture's folder and clock readings.
const std::string yearFolder = "/home/ann/Pictures/Daybrim Backgrounds/2017";
const std::string todaysPicture = yearFolder + "/1-5-2017.jpg";

class PictureSavingTest : public testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::state().folders[StandardFolder::pictures] = {"/home/ann/Pictures"};
        // Two readings, as many as one path computation takes.
        fake::state().clockReadings = {{2017, 1, 5}, {2017, 1, 5}};
    }
};

TEST_F(PictureSavingTest, PrintsLineThenWorksOutPathThenWritesExactBytes)
{
    // The bytes include 0x00, 0x0A and 0x0D, which zero-terminated or text-mode handling could cut
    // or alter.
    const std::vector<std::uint8_t> bytes{0xFF, 0xD8, 0x00, 0x0A, 0x0D, 0x25, 0xFF, 0xD9};

    EXPECT_EQ(saveImage(ImageData(bytes)), todaysPicture) << "yields the path it stored the picture at";

    // The progress line comes before all path work, and the write comes last, after the second
    // clock reading.
    EXPECT_EQ(fake::state().events, (std::vector<std::string>{
                                        "stdout: Saving background...",
                                        "folders: 19",
                                        "calendar",
                                        "clock",
                                        "mkdir: " + yearFolder,
                                        "clock",
                                        "write: " + todaysPicture + " (8 bytes)",
                                    }));
    EXPECT_EQ(fake::state().writtenFiles.at(todaysPicture), bytes);
    EXPECT_TRUE(fake::state().logEntries.empty());
}

TEST_F(PictureSavingTest, EmptyImageIsWrittenAsEmptyFile)
{
    // An empty image still produces a write, giving an empty file rather than none.
    saveImage(ImageData({}));

    EXPECT_TRUE(fake::state().writtenFiles.at(todaysPicture).empty());
}

TEST_F(PictureSavingTest, FailedWriteIsLoggedOnceAndEndsRun)
{
    fake::state().writeFailures[todaysPicture] = "cannot write \"" + todaysPicture + "\": No space left on device";

    EXPECT_THROW(saveImage(ImageData({1, 2, 3})), RunEnded);
    EXPECT_EQ(fake::state().logEntries, std::vector<std::string>{fake::state().writeFailures[todaysPicture]});
    // The log entry is the last event, so nothing runs after the failed write.
    EXPECT_EQ(fake::state().events.back(), "log: " + fake::state().writeFailures[todaysPicture]);
    EXPECT_EQ(fake::state().stdoutLines, std::vector<std::string>{"Saving background..."});
}

// Both messages are logged in order, folder first, and only the write failure ends the run.
TEST_F(PictureSavingTest, FailedFolderIsOnlyLoggedButTheWriteThatFailsInItEndsRun)
{
    fake::state().folderFailures[yearFolder] = "cannot create folder: Not a directory";
    fake::state().writeFailures[todaysPicture] = "cannot write picture: No such file or directory";

    EXPECT_THROW(saveImage(ImageData({1, 2, 3})), RunEnded);
    EXPECT_EQ(fake::state().logEntries, (std::vector<std::string>{"cannot create folder: Not a directory",
                                                                  "cannot write picture: No such file or directory"}));
}

// No calendar, clock, mkdir or write event follows the empty folder list.
TEST_F(PictureSavingTest, NoPicturesFolderEndsRunAfterLineAndBeforeAnyWrite)
{
    fake::state().folders[StandardFolder::pictures] = {};

    EXPECT_THROW(saveImage(ImageData({1, 2, 3})), RunEnded);
    EXPECT_EQ(fake::state().events, (std::vector<std::string>{"stdout: Saving background...", "folders: 19"}));
}

}  // namespace
}  // namespace daybrim
