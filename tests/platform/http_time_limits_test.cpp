// Built against a copy of the HTTP transport whose time limits are shortened to seconds (see
// tests/CMakeLists.txt): 2 s below 1 KiB/s, 15 s in all. The gap lets each test see which of
// the two limits ended a stalled, trickling or endless transfer.
#include "platform/http.hpp"
#include "tests/support/http_test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace daybrim::platform {
namespace {

using test::HttpTestServer;
using test::Response;
using test::withBehaviour;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto lowSpeedTime = std::chrono::seconds(DAYBRIM_TRANSFER_LOW_SPEED_SECONDS);
constexpr auto totalTime = std::chrono::seconds(DAYBRIM_TRANSFER_TOTAL_SECONDS);
constexpr std::size_t largest = std::size_t{256} << 20;

// libcurl measures the speed once a second, over the last five seconds, so the low-speed rule
// takes effect up to a few seconds after its time; that lateness must stay well short of the
// total limit for the two to be told apart.
constexpr auto lateness = 5s;
static_assert(lowSpeedTime + lateness + 5s <= totalTime,
              "the short-limits build needs a total limit well above the low-speed time");

enum class EndedBy { lowSpeed, total };

struct SlowServer {
    const char* name;
    Response response;
    EndedBy endedBy;
};

void PrintTo(const SlowServer& c, std::ostream* out) { *out << c.name; }

class TimeLimits : public testing::TestWithParam<SlowServer> {
protected:
    TimeLimits() { server_.route("/picture.jpg", GetParam().response); }

    Url url() const { return urlFromText(server_.baseUrl() + "picture.jpg").value(); }

    // The transfer ended once its limit had passed, and not much later.
    static void expectEndedByItsLimit(Clock::duration waited)
    {
        const auto limit = GetParam().endedBy == EndedBy::lowSpeed ? lowSpeedTime : totalTime;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
        EXPECT_GE(waited, limit - 500ms) << "ended after " << ms << " ms";
        EXPECT_LT(waited, limit + lateness) << "ended after " << ms << " ms";
    }

    HttpTestServer server_;
};

TEST_P(TimeLimits, EndTheDownloadWithoutContentOnceTheLimitHasPassed)
{
    const auto start = Clock::now();
    EXPECT_FALSE(contentsOfUrl(url(), largest).has_value());
    expectEndedByItsLimit(Clock::now() - start);
}

TEST_P(TimeLimits, EndTheProbeWithAFailureAndTheStatus)
{
    const auto start = Clock::now();
    const auto result = sendProbe(url(), largest);
    expectEndedByItsLimit(Clock::now() - start);
    EXPECT_EQ(result.status, 200);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_NE(result.failure->find("Timeout"), std::string::npos) << *result.failure;
}

Response stalledAfter(std::size_t sentBytes)
{
    return withBehaviour(Response::ok(std::string(2 * sentBytes, 'x')), Response::Behaviour::stallMidBody);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TimeLimits,
    testing::Values(
        // Only a little before the stall: libcurl's speed check averages over the last five
        // seconds, so a large burst would hold the speed above the limit for that long.
        SlowServer{"StallMidBody", stalledAfter(1000), EndedBy::lowSpeed},
        // One byte a second never leaves the transfer idle, yet moves far less than 1 KiB/s.
        SlowServer{"DripOfOneBytePerSecond", Response::drip(std::string(100000, 'x'), 1, 1s), EndedBy::lowSpeed},
        // Faster than a byte a second, still slower than 1 KiB/s.
        SlowServer{"TrickleOf100BytesPerSecond", Response::drip(std::string(100000, 'x'), 10, 100ms),
                   EndedBy::lowSpeed},
        // 40 KiB/s passes the low-speed rule; two megabytes take far longer than the total limit.
        SlowServer{"SteadyButNeverDone", Response::drip(std::string(2u << 20, 'x'), 4096, 100ms), EndedBy::total}),
    [](const testing::TestParamInfo<SlowServer>& info) { return info.param.name; });

}  // namespace
}  // namespace daybrim::platform
