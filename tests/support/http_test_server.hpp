// A loopback HTTP/1.1 server for tests: scripted responses per request target, with faults on
// demand (any status, redirects, a connection closed mid-body, a stall), keep-alive, and a
// record of the requests and connections it saw.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace daybrim::test {

struct Response {
    enum class Behaviour {
        normal,                // status line, headers, whole body; the connection is kept alive
        closeWithoutResponse,  // the connection is closed before anything is sent
        closeAfterStatusLine,  // only the status line is sent, then the connection is closed
        closeMidBody,          // headers announce the whole body; half of it is sent, then close
        stallMidBody,          // headers and half of the body, then nothing until the server stops
        endlessBody,           // headers without a length, then the body over and over until the client leaves
        endlessChunkedBody,    // the same, as chunks of "Transfer-Encoding: chunked"
        dripBody,              // headers, then the body dripSize bytes per dripInterval
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as given, after the defaults
    std::string body;
    Behaviour behaviour = Behaviour::normal;
    bool sendContentLength = true;  // false: the body ends with the connection's close
    std::chrono::milliseconds dripInterval{100};
    std::size_t dripSize = 1;

    static Response ok(std::string body);
    static Response withStatus(int status, std::string body = {});
    static Response redirect(int status, std::string location);
    // A 200 response whose body goes out `size` bytes per `interval` (dripBody).
    static Response drip(std::string body, std::size_t size, std::chrono::milliseconds interval);
};

// The response with another behaviour.
Response withBehaviour(Response response, Response::Behaviour behaviour);

// Whether chunked coding ends with its closing zero-length chunk; a body cut short lacks it.
enum class LastChunk { sent, missing };

// The bytes in HTTP/1.1 chunked coding, in chunks of at most chunkSize bytes.
std::string chunkedCoding(std::string_view bytes, std::size_t chunkSize, LastChunk last = LastChunk::sent);

class HttpTestServer {
public:
    // Listens on 127.0.0.1 at the port (0: any free port) and serves until destroyed.
    explicit HttpTestServer(std::uint16_t port = 0);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>/"
    std::string baseUrl() const;

    // The response for a request target, matched exactly (path and query as sent, e.g.
    // "/HPImageArchive.aspx?format=js&idx=0&n=1&mkt=en-US"). Unrouted targets get 404.
    void route(const std::string& target, Response response);
    // Consulted for targets without a route; nullopt falls through to 404.
    void setFallback(std::function<std::optional<Response>(const std::string& target)> fallback);

    // Request targets in the order they arrived.
    std::vector<std::string> requests() const;
    // TCP connections accepted since start.
    int connectionsAccepted() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace daybrim::test
