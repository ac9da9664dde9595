// Built against a copy of the HTTP transport whose time limits are shortened to a few seconds
// (see tests/CMakeLists.txt), so a stalled, dripping or endless server can be shown to end a
// transfer.
#include "platform/http.hpp"
#include "tests/support/http_test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace daybrim::platform {
namespace {

using test::HttpTestServer;
using test::Response;
using Clock = std::chrono::steady_clock;

constexpr auto lowSpeedLimit = std::chrono::seconds(DAYBRIM_TRANSFER_LOW_SPEED_SECONDS);
constexpr auto totalLimit = std::chrono::seconds(DAYBRIM_TRANSFER_TOTAL_SECONDS);
constexpr std::size_t largest = std::size_t{256} << 20;

Response withBehaviour(Response response, Response::Behaviour behaviour)
{
    response.behaviour = behaviour;
    return response;
}

struct SlowServer {
    const char* name;
    Response response;
    std::chrono::seconds limit;  // the limit that ends the transfer
};

void PrintTo(const SlowServer& c, std::ostream* out) { *out << c.name; }

class TimeLimits : public testing::TestWithParam<SlowServer> {
protected:
    TimeLimits() { server_.route("/picture.jpg", GetParam().response); }

    Url url() const { return urlFromText(server_.baseUrl() + "picture.jpg").value(); }

    HttpTestServer server_;
};

TEST_P(TimeLimits, EndTheDownloadWithoutContentOnceTheLimitHasPassed)
{
    const auto start = Clock::now();
    EXPECT_FALSE(contentsOfUrl(url(), largest).has_value());
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, GetParam().limit - std::chrono::milliseconds(500));
    EXPECT_LT(waited, GetParam().limit + std::chrono::seconds(10));
}

TEST_P(TimeLimits, EndTheProbeWithAFailureAndTheStatus)
{
    const auto start = Clock::now();
    const auto result = sendProbe(url(), largest);
    EXPECT_LT(Clock::now() - start, GetParam().limit + std::chrono::seconds(10));
    EXPECT_EQ(result.status, 200);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_NE(result.failure->find("Timeout"), std::string::npos) << *result.failure;
}

// 4 KiB every 0.1 s is 40 KiB/s: fast enough for the low-speed rule, and a megabyte takes far
// longer than the total limit.
Response steadyStream()
{
    auto response = withBehaviour(Response::ok(std::string(1 << 20, 'x')), Response::Behaviour::dripBody);
    response.dripSize = 4096;
    response.dripInterval = std::chrono::milliseconds(100);
    return response;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TimeLimits,
    testing::Values(
        SlowServer{"StallMidBody",
                   withBehaviour(Response::ok(std::string(100000, 'x')), Response::Behaviour::stallMidBody),
                   lowSpeedLimit},
        // One byte a second never leaves the transfer idle, yet moves far less than 1 KiB/s.
        SlowServer{"DripOfOneBytePerSecond",
                   [] {
                       auto response = withBehaviour(Response::ok(std::string(100000, 'x')),
                                                     Response::Behaviour::dripBody);
                       response.dripInterval = std::chrono::seconds(1);
                       return response;
                   }(),
                   lowSpeedLimit},
        SlowServer{"SteadyButNeverDone", steadyStream(), totalLimit}),
    [](const testing::TestParamInfo<SlowServer>& info) { return info.param.name; });

}  // namespace
}  // namespace daybrim::platform
