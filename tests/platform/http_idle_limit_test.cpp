// Built against a copy of the HTTP transport whose idle limit is shortened to a few seconds
// (see tests/CMakeLists.txt), so a stalled server can be shown to end a transfer.
#include "platform/http.hpp"
#include "tests/support/http_test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace daybrim::platform {
namespace {

using test::HttpTestServer;
using test::Response;
using Clock = std::chrono::steady_clock;

constexpr auto idleLimit = std::chrono::seconds(DAYBRIM_TRANSFER_IDLE_SECONDS);

class StalledServer : public testing::Test {
protected:
    StalledServer()
    {
        auto response = Response::ok(std::string(100000, 'x'));
        response.behaviour = Response::Behaviour::stallMidBody;
        server_.route("/picture.jpg", response);
    }

    Url url() const { return urlFromText(server_.baseUrl() + "picture.jpg").value(); }

    HttpTestServer server_;
};

TEST_F(StalledServer, EndsTheDownloadWithoutContentOnceTheIdleLimitHasPassed)
{
    const auto start = Clock::now();
    EXPECT_FALSE(contentsOfUrl(url()).has_value());
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, idleLimit - std::chrono::milliseconds(500));
    EXPECT_LT(waited, idleLimit + std::chrono::seconds(10));
}

TEST_F(StalledServer, EndsTheProbeWithAFailureAndTheStatus)
{
    const auto result = sendProbe(url());
    EXPECT_EQ(result.status, 200);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_NE(result.failure->find("Timeout"), std::string::npos) << *result.failure;
}

}  // namespace
}  // namespace daybrim::platform
