// The loopback server that the HTTP tests rely on, checked with a raw socket.
#include "tests/support/http_test_server.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace daybrim::test {
namespace {

class RawClient {
public:
    // SOCK_STREAM over IPv4 to the loopback address at the server's port. The constructor throws
    // if the socket, the time-out or the connect fails.
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // With SO_RCVTIMEO set, recv returns -1 after 5 seconds with no data, which receiveUntil
        // and closedByServer treat as the end of reading.
        const timeval timeout{5, 0};  // a server that hangs fails the test instead of blocking it
        if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0
            || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot connect to the test server");
        }
    }
    ~RawClient() { std::ignore = ::close(fd_); }  // nothing to do about a failed close in a test
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void send(const std::string& text)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the whole test process. A short send also counts as a failure.
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("cannot send to the test server");
        }
    }

    // Reads until the text has arrived; what came, or everything up to the close or time-out.
    std::string receiveUntil(const std::string& expected)
    {
        // received_ keeps everything since the connection opened, so a later call returns earlier
        // responses too. The search also covers text that arrived in an earlier call.
        while (received_.find(expected) == std::string::npos) {
            if (!receiveMore()) break;
        }
        return received_;
    }

    // Whether the server closed the connection (rather than the read timing out).
    bool closedByServer()
    {
        char buffer[4096];
        for (;;) {
            // Data still arriving is drained. Only recv returning 0 means the server closed the
            // connection, while -1 comes from the 5-second time-out or an error.
            const auto count = ::recv(fd_, buffer, sizeof buffer, 0);
            if (count == 0) return true;
            if (count < 0) return false;
        }
    }

private:
    bool receiveMore()
    {
        char buffer[4096];
        const auto count = ::recv(fd_, buffer, sizeof buffer, 0);
        // Returns false both on close and on time-out, so receiveUntil stops in either case.
        if (count <= 0) return false;
        received_.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    int fd_;
    std::string received_;
};

TEST(HttpTestServer, AnswersSeveralRequestsOnOneConnection)
{
    HttpTestServer server;
    server.route("/reply", Response::ok("hello"));
    // Any target starting with "/any_" gets 201, while a target that is neither routed nor matched
    // here, such as "/missing", gets the 404 found below.
    server.setFallback([](const std::string& target) -> std::optional<Response> {
        if (target.starts_with("/any_")) return Response::withStatus(201, "made");
        return std::nullopt;
    });
    RawClient client(server.port());

    client.send("GET /reply HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.receiveUntil("hello"),
              "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello");
    // Two requests are sent in one write, so the server must answer pipelined requests in order on
    // the same connection.
    client.send("GET /any_1920x1080.jpg HTTP/1.1\r\nHost: x\r\n\r\nGET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
    // The 404 status line comes after the whole 201 response, so waiting for it ensures both
    // responses have arrived.
    const auto all = client.receiveUntil("404 Not Found\r\n");
    EXPECT_NE(all.find("HTTP/1.1 201 Created\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nmade"),
              std::string::npos) << all;

    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/reply", "/any_1920x1080.jpg", "/missing"}));
    // Three requests over one accepted connection, which shows the server keeps connections alive.
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

TEST(HttpTestServer, ClosesTheConnectionWhenTheClientAsksForIt)
{
    HttpTestServer server;
    server.route("/reply", Response::ok("hello"));
    RawClient client(server.port());
    client.send("GET /reply HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.receiveUntil("hello"), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    EXPECT_TRUE(client.closedByServer());
}

TEST(HttpTestServer, EndsAStalledConnectionPromptlyWhenDestroyed)
{
    auto server = std::make_unique<HttpTestServer>();
    auto response = Response::ok("0123456789");
    response.behaviour = Response::Behaviour::stallMidBody;
    server->route("/picture.jpg", response);
    RawClient client(server->port());
    client.send("GET /picture.jpg HTTP/1.1\r\nHost: x\r\n\r\n");
    // Waiting for the first five body bytes shows that the stall happens mid-body, after the
    // header announced 10 bytes.
    EXPECT_NE(client.receiveUntil("\r\n\r\n01234").find("Content-Length: 10\r\n"), std::string::npos);

    const auto start = std::chrono::steady_clock::now();
    // Destroying the server must end the stalled connection within a second instead of waiting for
    // the stall to finish.
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(client.closedByServer());
}

}  // namespace
}  // namespace daybrim::test
