/*
 * Runs an HTTP/1.1 server on a loopback port for tests, answering each request target with a
 * scripted Response. The constructor binds, listens and starts an acceptor thread, which starts
 * one thread per accepted connection. Each connection thread reads request heads, finds the
 * response through the routes, then the fallback, then a 404, and sends it according to its
 * behaviour: a normal reply that may keep the connection alive, or a deliberate failure such as
 * closing early, stalling, an endless body or a dripped one. Routes, fallback, request log,
 * connection count and thread list are shared under one mutex. Every blocking wait also polls one
 * stop eventfd, so the destructor writes it once and joins every thread.
 */
#include "tests/support/http_test_server.hpp"

#include "tests/support/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace daybrim::test {

namespace {

[[noreturn]] void throwErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

std::string_view reasonPhrase(int status)
{
    // Statuses missing from the table get "Unknown"; the number in the status line is still the
    // one given.
    static const std::map<int, std::string_view> phrases = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
        {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
        {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
        {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
        {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Content Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {418, "I'm a teapot"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
        {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    };
    const auto found = phrases.find(status);
    return found == phrases.end() ? std::string_view("Unknown") : found->second;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

struct Request {
    std::string target;
    bool clientWantsClose = false;
};

// A request head as "GET /target HTTP/1.1\r\nHeaders...\r\n" (without the blank line).
Request parseRequestHead(std::string_view head)
{
    Request request;
    const auto lineEnd = head.find("\r\n");
    const auto requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto lastSpace = requestLine.rfind(' ');
    // The target is whatever lies between the first and last space, so "GET /a b HTTP/1.1" gives
    // "/a b". With fewer than two spaces, the target stays empty. HTTP/1.0 starts out as close.
    if (firstSpace != std::string_view::npos && lastSpace > firstSpace) {
        request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
        request.clientWantsClose = requestLine.substr(lastSpace + 1) == "HTTP/1.0";
    }
    auto rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const auto line = rest.substr(0, end);
        if (startsWithNoCase(line, "connection:")) {
            // 11 is the length of "connection:".
            auto value = line.substr(11);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            // A Connection header overrides the version's default either way, and the last one
            // wins. Only a value that begins with "close" counts, so "keep-alive" on HTTP/1.0
            // keeps the connection open.
            request.clientWantsClose = startsWithNoCase(value, "close");
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    }
    return request;
}

enum class Readiness { ready, stopped };

// Waits until the descriptor is ready for the events or the server is stopping.
Readiness waitFor(int fd, short events, int stopFd)
{
    // No timeout: only the socket or the stop eventfd wakes it. Once the eventfd is written it is
    // never read, so every later wait reports stopped at once. A poll error other than EINTR is
    // treated as stopping too.
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int count = ::poll(fds, 2, -1);
        if (count < 0 && errno == EINTR) continue;
        // Ready does not mean readable or writable. A hang-up or error on the socket also wakes
        // poll, and the following recv or send tells which it was.
        if (count < 0 || (fds[1].revents & POLLIN) != 0) return Readiness::stopped;
        return Readiness::ready;
    }
}

// Sends every byte unless the peer goes away or the server stops.
bool sendAll(int fd, std::string_view data, int stopFd)
{
    while (!data.empty()) {
        if (waitFor(fd, POLLOUT, stopFd) == Readiness::stopped) return false;
        // MSG_NOSIGNAL makes a vanished peer an EPIPE error instead of a SIGPIPE that would end
        // the test process. A partial send just drops what went out and waits again.
        const auto sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string statusLine(const Response& response)
{
    return "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reasonPhrase(response.status)) + "\r\n";
}

// RFC 9110: these responses end with their header section, whatever the body says.
bool hasBody(const Response& response)
{
    // These statuses lose both their body and their Content-Length, whatever the behaviour.
    return response.status >= 200 && response.status != 204 && response.status != 304;
}

bool isEndless(const Response& response)
{
    return response.behaviour == Response::Behaviour::endlessBody
        || response.behaviour == Response::Behaviour::endlessChunkedBody;
}

// The status line and header section. A body that never ends has no length to announce; the
// endless chunked one says that it comes in chunks.
std::string responseHead(const Response& response, bool closeAfterwards)
{
    std::string head = statusLine(response);
    // Without Content-Length, only the closing of the connection marks where the body ends, which
    // is why answer then closes it.
    if (response.sendContentLength && hasBody(response) && !isEndless(response)) {
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    head += closeAfterwards ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (response.behaviour == Response::Behaviour::endlessChunkedBody) head += "Transfer-Encoding: chunked\r\n";
    head += "\r\n";
    return head;
}

// Keeps the connection open, sending nothing and dropping whatever the client sends, for the
// time given (none: for good). False as soon as the client has gone or the server stops.
bool holdWhileClientStays(int fd, int stopFd, std::optional<std::chrono::milliseconds> time)
{
    using Clock = std::chrono::steady_clock;
    // When no time is given, until is never used.
    const auto until = Clock::now() + time.value_or(std::chrono::milliseconds::zero());
    for (;;) {
        int timeout = -1;
        if (time) {
            // Rounding up means, for example, 0.4 ms left becomes a 1 ms wait rather than a 0 ms
            // poll that would spin.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return true;
            timeout = static_cast<int>(left);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int count = ::poll(fds, 2, timeout);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 || (fds[1].revents & POLLIN) != 0) return false;
        // A timeout (count 0) comes back here and returns true once the time left reaches zero.
        if (fds[0].revents == 0) continue;
        // Readable, hung up or failed: recv tells which (0 once the client has closed).
        char discard[4096];
        const auto received = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
        // Whatever the client sends is read and thrown away, so its send buffer never fills while
        // the server holds the connection.
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR)) return false;
    }
}

// Sends the piece again and again until the client leaves or the server stops.
void sendForever(int fd, std::string_view piece, int stopFd)
{
    // An empty piece would make sendAll succeed at once forever, a busy loop that never notices
    // the client leaving.
    if (piece.empty()) return;
    while (sendAll(fd, piece, stopFd)) {
    }
}


// Sends the body a few bytes at a time, pausing in between, until it is sent, the client
// leaves or the server stops.
void drip(int fd, std::string_view body, std::size_t size, std::chrono::milliseconds interval, int stopFd)
{
    while (!body.empty()) {
        // A size of 0 is taken as 1; a zero-length piece would never shorten the body.
        const auto piece = body.substr(0, std::max<std::size_t>(size, 1));
        body.remove_prefix(piece.size());
        // The pause also follows the last piece, so the connection stays open one more interval
        // before answer closes it.
        if (!sendAll(fd, piece, stopFd) || !holdWhileClientStays(fd, stopFd, interval)) return;
    }
}

}  // namespace

std::string chunkedCoding(std::string_view bytes, std::size_t chunkSize, LastChunk last)
{
    std::string coded;
    // For example, "abcde" with chunkSize 2 gives "2\r\nab\r\n2\r\ncd\r\n1\r\ne\r\n", then
    // "0\r\n\r\n" when the last chunk is sent. Empty bytes give no chunks at all.
    for (std::size_t at = 0; at < bytes.size(); at += chunkSize) {
        const std::string_view chunk = bytes.substr(at, chunkSize);
        char size[32];
        // Hex digits of a 64-bit size, CRLF and the terminator need at most 19 bytes.
        std::ignore = std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());  // always fits
        coded += size;
        coded += chunk;
        coded += "\r\n";
    }
    if (last == LastChunk::sent) coded += "0\r\n\r\n";
    return coded;
}

Response Response::ok(std::string body)
{
    Response response;
    response.body = std::move(body);
    return response;
}

Response Response::withStatus(int status, std::string body)
{
    Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

Response withBehaviour(Response response, Response::Behaviour behaviour)
{
    response.behaviour = behaviour;
    return response;
}

Response Response::drip(std::string body, std::size_t size, std::chrono::milliseconds interval)
{
    Response response = withBehaviour(ok(std::move(body)), Behaviour::dripBody);
    response.dripSize = size;
    response.dripInterval = interval;
    return response;
}

// The body stays empty; the target is carried only in the Location header.
Response Response::redirect(int status, std::string location)
{
    Response response;
    response.status = status;
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

// Threads get a pointer to this State, which stays at one address behind the unique_ptr for the
// server's whole life.
struct HttpTestServer::State {
    UniqueFd listener;
    UniqueFd stop;  // an eventfd that becomes readable, for good, when the server stops
    std::uint16_t port = 0;

    // Guards routes, fallback, requests, connections and connectionThreads. It is mutable so the
    // const accessors can lock it.
    mutable std::mutex mutex;
    // Shared and const, so a route replaced while a connection is still sending the old response
    // keeps that response alive until the send ends.
    std::map<std::string, std::shared_ptr<const Response>> routes;
    std::function<std::optional<Response>(const std::string&)> fallback;
    std::vector<std::string> requests;
    // Counts accepted connections, not requests: several requests on one kept-alive connection
    // count once.
    int connections = 0;
    std::vector<std::thread> connectionThreads;

    std::thread acceptor;

    void acceptConnections();
    void serveConnection(UniqueFd connection);
    std::shared_ptr<const Response> responseFor(const std::string& target);
    // Answers one request; false when the connection is to be closed afterwards.
    bool answer(int fd, const Request& request);
};

void HttpTestServer::State::acceptConnections()
{
    for (;;) {
        if (waitFor(listener.get(), POLLIN, stop.get()) == Readiness::stopped) return;
        // Nonblocking, so recv and send never block past a stop; every wait happens in poll, where
        // the stop eventfd is watched too.
        UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // The listener is nonblocking as well, so a client that left between poll and accept4
        // gives an error here rather than a hang.
        if (connection.get() < 0) continue;  // the client may have gone already; keep listening
        const int on = 1;
        // Head and body go out in separate sends; without this the body would wait for a delayed ACK.
        std::ignore = ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // only speed
        const std::lock_guard lock(mutex);
        ++connections;
        // The connection moves into its thread, which owns the socket until serveConnection
        // returns.
        connectionThreads.emplace_back(&State::serveConnection, this, std::move(connection));
    }
}

std::shared_ptr<const Response> HttpTestServer::State::responseFor(const std::string& target)
{
    // Every target is logged before lookup, so requests() also lists unrouted ones. Routes match
    // the exact target, query included, and win over the fallback.
    std::function<std::optional<Response>(const std::string&)> fallbackCopy;
    {
        const std::lock_guard lock(mutex);
        requests.push_back(target);
        if (const auto found = routes.find(target); found != routes.end()) return found->second;
        fallbackCopy = fallback;
    }
    // The fallback runs on a copy outside the lock, so a slow fallback does not hold up other
    // connections. A fallback that calls route or setFallback does not deadlock.
    if (fallbackCopy) {
        if (auto response = fallbackCopy(target)) return std::make_shared<const Response>(std::move(*response));
    }
    // Reached when there is no fallback or when it returns none.
    return std::make_shared<const Response>(Response::withStatus(404, "Not Found"));
}

bool HttpTestServer::State::answer(int fd, const Request& request)
{
    const auto response = responseFor(request.target);
    using Behaviour = Response::Behaviour;
    // The body is dropped for 1xx, 204 and 304 in every behaviour, not just the normal one.
    const std::string_view body = hasBody(*response) ? std::string_view(response->body) : std::string_view();
    switch (response->behaviour) {
    case Behaviour::normal: {
        // For example, an HTTP/1.0 request, or a response without Content-Length, is answered and
        // then the connection is closed.
        const bool closeAfterwards = request.clientWantsClose || !response->sendContentLength;
        // True only when everything went out and keep-alive holds; serveConnection then reads the
        // next request from the same connection.
        return sendAll(fd, responseHead(*response, closeAfterwards), stop.get())
            && sendAll(fd, body, stop.get()) && !closeAfterwards;
    }
    case Behaviour::closeWithoutResponse:
        return false;
    case Behaviour::closeAfterStatusLine:
        // Only the status line is sent, with no headers and no blank line after it.
        std::ignore = sendAll(fd, statusLine(*response), stop.get());  // the connection closes either way
        return false;
    case Behaviour::closeMidBody:
        std::ignore = sendAll(fd, responseHead(*response, true), stop.get())
            && sendAll(fd, body.substr(0, body.size() / 2), stop.get());  // the connection closes either way
        return false;
    case Behaviour::stallMidBody:
        if (sendAll(fd, responseHead(*response, true), stop.get())
            && sendAll(fd, body.substr(0, body.size() / 2), stop.get())) {
            // Holds with no time limit, until the client leaves or the server stops.
            std::ignore = holdWhileClientStays(fd, stop.get(), std::nullopt);  // the connection closes either way
        }
        return false;
    case Behaviour::endlessBody:
        if (sendAll(fd, responseHead(*response, true), stop.get())) sendForever(fd, body, stop.get());
        return false;
    case Behaviour::endlessChunkedBody: {
        // The body as one chunk, repeated: the closing chunk never comes.
        const std::string chunk = chunkedCoding(body, body.size(), LastChunk::missing);
        if (sendAll(fd, responseHead(*response, true), stop.get())) sendForever(fd, chunk, stop.get());
        return false;
    }
    case Behaviour::dripBody:
        if (sendAll(fd, responseHead(*response, true), stop.get())) {
            drip(fd, body, response->dripSize, response->dripInterval, stop.get());
        }
        return false;
    }
    return false;
}

void HttpTestServer::State::serveConnection(UniqueFd connection)
{
    const int fd = connection.get();
    std::string pending;
    for (;;) {
        // Several pipelined heads may already sit in pending; each is answered before more is
        // read.
        const auto headEnd = pending.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            // More than 64 KiB without a blank line ends the connection.
            if (pending.size() > 64 * 1024) break;  // not a request this server understands
            if (waitFor(fd, POLLIN, stop.get()) == Readiness::stopped) break;
            char buffer[4096];
            const auto received = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            // Poll can report readiness with nothing to read yet, so the wait starts again.
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            // 0 means the client closed its side; any other error also ends the connection.
            if (received <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(received));
            continue;
        }
        const auto request = parseRequestHead(std::string_view(pending).substr(0, headEnd));
        // The 4 bytes are the CRLF pair that ends the head. Anything after it is kept as the start
        // of the next head, since request bodies are not read separately.
        pending.erase(0, headEnd + 4);
        if (!answer(fd, request)) break;
    }
    // Closing with FIN (not RST): the client must still be able to read what was sent.
    std::ignore = ::shutdown(fd, SHUT_WR);  // the close below ends the connection either way
}

HttpTestServer::HttpTestServer(std::uint16_t port) : state_(std::make_unique<State>())
{
    // The eventfd counter starts at 0, so nothing is readable until the destructor writes to it.
    state_->stop = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (state_->stop.get() < 0) throwErrno("eventfd");
    state_->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (state_->listener.get() < 0) throwErrno("socket");
    const int on = 1;
    // Lets a fixed port be bound again while connections from an earlier server are still in
    // TIME_WAIT.
    if (::setsockopt(state_->listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) throwErrno("setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose; getsockname below reads back the port that was actually
    // bound.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(state_->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throwErrno("bind");
    }
    if (::listen(state_->listener.get(), SOMAXCONN) != 0) throwErrno("listen");
    socklen_t length = sizeof address;
    if (::getsockname(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throwErrno("getsockname");
    }
    state_->port = ntohs(address.sin_port);
    // Started last, once the port is known. If an earlier step throws, no thread exists yet that
    // would need joining.
    state_->acceptor = std::thread(&State::acceptConnections, state_.get());
}

HttpTestServer::~HttpTestServer()
{
    // Order matters. Signal the stop, then join the acceptor so no new thread is added, then join
    // each connection thread, which returns once its poll sees the stop. A thread still inside a
    // fallback call finishes that call first.
    const std::uint64_t one = 1;
    std::ignore = ::write(state_->stop.get(), &one, sizeof one);  // an eventfd write of 1 cannot fail here
    state_->acceptor.join();
    // The acceptor has ended, so no thread is added any more.
    for (auto& thread : state_->connectionThreads) thread.join();
}

std::uint16_t HttpTestServer::port() const
{
    return state_->port;
}

std::string HttpTestServer::baseUrl() const
{
    // The trailing slash lets a caller append a path without its leading slash.
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/";
}

void HttpTestServer::route(const std::string& target, Response response)
{
    // Made outside the lock. Replacing an existing route leaves responses already being sent
    // unchanged.
    auto shared = std::make_shared<const Response>(std::move(response));
    const std::lock_guard lock(state_->mutex);
    state_->routes[target] = std::move(shared);
}

void HttpTestServer::setFallback(std::function<std::optional<Response>(const std::string& target)> fallback)
{
    const std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(fallback);
}

std::vector<std::string> HttpTestServer::requests() const
{
    const std::lock_guard lock(state_->mutex);
    // A copy, in the order the targets were looked up, which can differ from arrival order across
    // connections.
    return state_->requests;
}

int HttpTestServer::connectionsAccepted() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->connections;
}

}  // namespace daybrim::test
