// The one request that says whether a picture exists.
#include "archive/picture_existence_probe.hpp"
#include "archive/run_ended.hpp"
#include "tests/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace daybrim {
namespace {

using Strings = std::vector<std::string>;

const std::string address = "http://archive.test/a_1920x1080.jpg";

// One probe response: result holds an optional failure message and an optional status, and exists
// is what urlExists must return for it.
struct Outcome {
    const char* name;
    platform::ProbeResult result;
    bool exists;
};

class UrlExists : public ::testing::TestWithParam<Outcome> {
protected:
    void SetUp() override { fake::reset(); }
};

// Also checks that exactly one probe is sent, that nothing is printed, and that the dropped body
// is held to the same 256 MiB limit as a download.
TEST_P(UrlExists, OnlyStatus200IsYesAndOnlyAFailedTransferIsLogged)
{
    fake::state().probes[address] = GetParam().result;
    EXPECT_EQ(urlExists(address), GetParam().exists);
    // Any failure message is logged verbatim and once, whatever the status.
    EXPECT_EQ(fake::state().logEntries,
              GetParam().result.failure ? Strings{*GetParam().result.failure} : Strings{});
    EXPECT_EQ(fake::eventsStartingWith("probe: "), Strings{"probe: " + address});
    EXPECT_EQ(fake::state().sizeLimits.at(address), std::size_t{256} << 20) << "the dropped body counts too";
    EXPECT_TRUE(fake::state().stdoutLines.empty());
}

// Only status 200 gives true. 201, 204 and 206 are HTTP successes too but give false, and a 302 is
// not followed. A failure after a 200 still gives true.
INSTANTIATE_TEST_SUITE_P(
    Responses, UrlExists,
    ::testing::Values(Outcome{"Ok", {std::nullopt, 200}, true},
                      Outcome{"Created", {std::nullopt, 201}, false},
                      Outcome{"NoContent", {std::nullopt, 204}, false},
                      Outcome{"PartialContent", {std::nullopt, 206}, false},
                      Outcome{"UnfollowedRedirect", {std::nullopt, 302}, false},
                      Outcome{"NotFound", {std::nullopt, 404}, false},
                      Outcome{"ServerError", {std::nullopt, 500}, false},
                      Outcome{"FailedAfterStatus200", {"Transferred a partial file", 200}, true},
                      Outcome{"FailedAfterStatus404", {"Connection reset by peer", 404}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With no status at all, the failure message is logged first and then the run ends.
TEST(UrlExistsEndsRun, WhenNoResponseArrivedAfterLoggingTheFailure)
{
    fake::reset();
    fake::state().probes[address] = platform::ProbeResult{"Could not connect to server", std::nullopt};
    EXPECT_THROW(urlExists(address), RunEnded);
    EXPECT_EQ(fake::state().logEntries, Strings{"Could not connect to server"});
}

// A malformed address ends the run before any probe is sent, with nothing logged.
TEST(UrlExistsEndsRun, WhenTheAddressIsNoUrlWithoutSendingOrLogging)
{
    fake::reset();
    fake::state().malformedUrls.insert(address);
    EXPECT_THROW(urlExists(address), RunEnded);
    EXPECT_TRUE(fake::eventsStartingWith("probe: ").empty());
    EXPECT_TRUE(fake::state().logEntries.empty());
}

}  // namespace
}  // namespace daybrim
