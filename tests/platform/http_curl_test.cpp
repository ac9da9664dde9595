/*
 * Runs contentsOfUrl and sendProbe against a loopback HttpTestServer whose routes are set up per
 * test with chosen statuses, framings, redirects, transfer codings and broken or endless
 * transfers, and checks what each call returns. contentsOfUrl is expected to return the body for a
 * whole 200 response and nothing for an error status, a refused redirect, a broken transfer or a
 * body over the given limit. sendProbe is expected to report the final status together with any
 * failure text, while dropping the body. Some tests read /proc/self to check that sockets are not
 * inherited and how much the peak resident size grows.
 */
#include "platform/http.hpp"
#include "tests/support/http_test_server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace daybrim::platform {
namespace {

using test::HttpTestServer;
using test::Response;

// The target must start with '/'. That slash is dropped because baseUrl() already ends where a
// path begins: elsewhere in this file it is joined directly to "new.jpg".
Url urlOn(const HttpTestServer& server, const std::string& target)
{
    // value() is called without a check, so a target that does not parse as a URL ends the test at
    // this point.
    return urlFromText(server.baseUrl() + target.substr(1)).value();
}

// A loopback port that is bound but not listening, so a connection to it is refused at once.
class RefusingPort {
public:
    // sin_port stays 0 from the value-initialised address, so bind lets the kernel choose a free
    // port. getsockname then reads that port back. Because listen is never called, a connection to
    // the port is refused.
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // A failed socket call leaves fd_ negative. The || chain stops at the first failure, so
        // bind and getsockname never run on an invalid descriptor.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot bind a loopback port");
        }
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { std::ignore = ::close(fd_); }  // nothing to do about a failed close in a test
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // The path is a placeholder. The connection is refused before any request is sent.
    Url url() const { return urlFromText("http://127.0.0.1:" + std::to_string(port_) + "/picture.jpg").value(); }

private:
    int fd_;
    // Holds the port in host byte order, converted with ntohs after getsockname.
    std::uint16_t port_ = 0;
};

// Each byte depends on its position, so a dropped, repeated or reordered block changes the
// comparison. For example, i = 0 gives 0, i = 1 gives 31, and i = 9 gives 279 % 251 = 28.
std::string patternedBody(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 31 + i / 4093) % 251);
    return body;
}

bool sameBytes(const Bytes& content, const std::string& expected)
{
    // The sizes are compared first because std::equal with three iterators reads expected only as
    // far as content goes. Each char is cast to uint8_t so that bytes of 0x80 and above, which are
    // negative as a signed char, compare equal to the same octet.
    return content.size() == expected.size()
        && std::equal(content.begin(), content.end(), expected.begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// 50 << 20 is 52,428,800 bytes, well below largest (256 << 20 = 268,435,456).
constexpr std::size_t fiftyMegabytes = 50u << 20;
// The picture's limit: every test that is not about the limit stays well below it.
constexpr std::size_t largest = std::size_t{256} << 20;

// ---- contentsOfUrl ----

class ContentsOfUrlBody : public testing::TestWithParam<std::string> {};

TEST_P(ContentsOfUrlBody, YieldsEveryByteOfA200Response)
{
    HttpTestServer server;
    server.route("/reply", Response::ok(GetParam()));
    const auto content = contentsOfUrl(urlOn(server, "/reply"), largest);
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(sameBytes(*content, GetParam()));
}

// Covers an empty body, a JSON text and binary bytes. The explicit length 12 keeps the embedded
// NULs, which the C-string constructor would stop at.
INSTANTIATE_TEST_SUITE_P(Bodies, ContentsOfUrlBody, testing::Values(
    std::string(),
    std::string("{\"images\":[]}"),
    std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01", 12)));

TEST(ContentsOfUrl, YieldsA50MegabyteBodyIntact)
{
    HttpTestServer server;
    const auto body = patternedBody(fiftyMegabytes);
    server.route("/big.jpg", Response::ok(body));
    const auto content = contentsOfUrl(urlOn(server, "/big.jpg"), largest);
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(sameBytes(*content, body));
}

TEST(ContentsOfUrl, YieldsABodyThatEndsWithTheConnection)
{
    HttpTestServer server;
    // Without Content-Length, the end of the body is known only when the server closes the
    // connection.
    auto response = Response::ok(patternedBody(100000));
    response.sendContentLength = false;
    server.route("/reply", response);
    const auto content = contentsOfUrl(urlOn(server, "/reply"), largest);
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(sameBytes(*content, response.body));
}

class ContentsOfUrlErrorStatus : public testing::TestWithParam<int> {};

TEST_P(ContentsOfUrlErrorStatus, YieldsNoContentForTheErrorPage)
{
    HttpTestServer server;
    server.route("/reply", Response::withStatus(GetParam(), "<html>error page</html>"));
    // The error page is a complete response, so only its status can be the reason no content comes
    // back.
    EXPECT_FALSE(contentsOfUrl(urlOn(server, "/reply"), largest).has_value());
}

INSTANTIATE_TEST_SUITE_P(Statuses, ContentsOfUrlErrorStatus, testing::Values(400, 401, 403, 404, 410, 500, 503));

class ContentsOfUrlRedirect : public testing::TestWithParam<int> {};

TEST_P(ContentsOfUrlRedirect, FollowsItToTheContent)
{
    HttpTestServer server;
    server.route("/old.jpg", Response::redirect(GetParam(), server.baseUrl() + "new.jpg"));
    server.route("/new.jpg", Response::ok("picture"));
    const auto content = contentsOfUrl(urlOn(server, "/old.jpg"), largest);
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(sameBytes(*content, "picture"));
    // Both paths appear in order, which shows the redirect was followed as a second request rather
    // than answered at the first path.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/old.jpg", "/new.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Statuses, ContentsOfUrlRedirect, testing::Values(301, 302, 303, 307, 308));

TEST(ContentsOfUrl, FollowsARelativeRedirect)
{
    HttpTestServer server;
    // Resolved against /a/old.jpg, "../b/new.jpg" names /b/new.jpg.
    server.route("/a/old.jpg", Response::redirect(302, "../b/new.jpg"));
    server.route("/b/new.jpg", Response::ok("picture"));
    const auto content = contentsOfUrl(urlOn(server, "/a/old.jpg"), largest);
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(sameBytes(*content, "picture"));
}

class ContentsOfUrlForbiddenRedirect : public testing::TestWithParam<std::string> {};

TEST_P(ContentsOfUrlForbiddenRedirect, YieldsNoContent)
{
    HttpTestServer server;
    server.route("/reply", Response::redirect(302, GetParam()));
    EXPECT_FALSE(contentsOfUrl(urlOn(server, "/reply"), largest).has_value());
    // The server saw only the first request, so none of these schemes was followed.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/reply"});
}

INSTANTIATE_TEST_SUITE_P(Schemes, ContentsOfUrlForbiddenRedirect, testing::Values(
    "file:///etc/passwd",
    "ftp://127.0.0.1/picture.jpg",
    "dict://127.0.0.1/"));

// A chain /hop0 -> /hop1 -> ... -> /hop<length> answered with 200.
void routeRedirectChain(HttpTestServer& server, int length)
{
    // A chain of length n routes n redirects and n + 1 paths. For n = 10, /hop0 through /hop9
    // redirect and /hop10 answers 200.
    for (int hop = 0; hop < length; ++hop) {
        server.route("/hop" + std::to_string(hop), Response::redirect(302, "/hop" + std::to_string(hop + 1)));
    }
    server.route("/hop" + std::to_string(length), Response::ok("arrived"));
}

TEST(ContentsOfUrl, FollowsTenRedirects)
{
    HttpTestServer server;
    routeRedirectChain(server, 10);
    const auto content = contentsOfUrl(urlOn(server, "/hop0"), largest);
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(sameBytes(*content, "arrived"));
}

TEST(ContentsOfUrl, YieldsNoContentAfterAnEleventhRedirect)
{
    HttpTestServer server;
    routeRedirectChain(server, 11);
    EXPECT_FALSE(contentsOfUrl(urlOn(server, "/hop0"), largest).has_value());
    // With a chain of 11, /hop0 through /hop10 are requested (11 requests). The redirect from
    // /hop10 is not followed, so /hop11 is never asked for.
    EXPECT_EQ(server.requests().size(), 11u);
}

class ContentsOfUrlBrokenTransfer : public testing::TestWithParam<Response::Behaviour> {};

TEST_P(ContentsOfUrlBrokenTransfer, YieldsNoContent)
{
    HttpTestServer server;
    // 200000 bytes is enough for closeMidBody to cut the body after part of it has been sent.
    auto response = Response::ok(patternedBody(200000));
    response.behaviour = GetParam();
    server.route("/picture.jpg", response);
    EXPECT_FALSE(contentsOfUrl(urlOn(server, "/picture.jpg"), largest).has_value());
}

INSTANTIATE_TEST_SUITE_P(Behaviours, ContentsOfUrlBrokenTransfer, testing::Values(
    Response::Behaviour::closeWithoutResponse,
    Response::Behaviour::closeAfterStatusLine,
    Response::Behaviour::closeMidBody));

TEST(ContentsOfUrl, YieldsNoContentWhenABogusHugeLengthIsCutShort)
{
    HttpTestServer server;
    auto response = Response::ok("short");
    response.sendContentLength = false;
    // sendContentLength is off, so this header is the only length sent. Its 10^15 is far above
    // largest, and only the 5 bytes of "short" arrive before the close. Either refusing the length
    // or noticing the short body must yield nothing.
    response.headers.emplace_back("Content-Length", "1000000000000000");
    server.route("/picture.jpg", response);
    EXPECT_FALSE(contentsOfUrl(urlOn(server, "/picture.jpg"), largest).has_value());
}

TEST(ContentsOfUrl, YieldsNoContentWhenTheConnectionIsRefused)
{
    const RefusingPort port;
    // The connection is refused at once because RefusingPort binds without listening, so the test
    // does not wait for a time-out.
    EXPECT_FALSE(contentsOfUrl(port.url(), largest).has_value());
}

TEST(Connections, RequestsToOneServerShareOneConnection)
{
    HttpTestServer server;
    server.route("/reply", Response::ok("{}"));
    server.route("/picture.jpg", Response::ok(patternedBody(300000)));
    EXPECT_TRUE(contentsOfUrl(urlOn(server, "/reply"), largest).has_value());
    EXPECT_EQ(sendProbe(urlOn(server, "/picture.jpg"), largest).status, 200);
    EXPECT_TRUE(contentsOfUrl(urlOn(server, "/picture.jpg"), largest).has_value());
    // Three requests over one accepted connection: the connection is reused across contentsOfUrl
    // and sendProbe, even after a 300000-byte body.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

// ---- what the service may send ----

constexpr std::size_t smallLimit = 64u << 10;

// A test parameter pairing a name with a function that frames a body. The name becomes the test's
// suffix and is what PrintTo shows.
struct Framing {
    const char* name;
    Response (*respond)(std::string body);
};

void PrintTo(const Framing& f, std::ostream* out) { *out << f.name; }

Response announced(std::string body) { return Response::ok(std::move(body)); }

// Without Content-Length or chunking, the body ends only when the connection closes.
Response closeDelimited(std::string body)
{
    auto response = Response::ok(std::move(body));
    response.sendContentLength = false;
    return response;
}

// Chunks of 1000 bytes, so a body of the limit's size comes in many.
std::string chunked(const std::string& body)
{
    // At 1000 bytes per chunk, a body of 65536 bytes comes in 66 chunks: 65 full chunks and one of
    // 536.
    return test::chunkedCoding(body, 1000);
}

Response chunkedFraming(std::string body)
{
    // closeDelimited keeps Content-Length out, so the already-chunked bytes are framed only by the
    // Transfer-Encoding header added next.
    auto response = closeDelimited(chunked(body));
    response.headers.emplace_back("Transfer-Encoding", "chunked");
    return response;
}

class SizeLimit : public testing::TestWithParam<Framing> {};

TEST_P(SizeLimit, ContentOfExactlyTheLimitIsRead)
{
    HttpTestServer server;
    // smallLimit is 64 << 10 = 65536 bytes. A body of exactly that size must still be read.
    const std::string body = patternedBody(smallLimit);
    server.route("/picture.jpg", GetParam().respond(body));
    const auto content = contentsOfUrl(urlOn(server, "/picture.jpg"), smallLimit);
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(sameBytes(*content, body));
}

TEST_P(SizeLimit, OneByteMoreYieldsNoContentAndFailsTheProbe)
{
    HttpTestServer server;
    // 65537 bytes, one byte over the limit.
    server.route("/picture.jpg", GetParam().respond(patternedBody(smallLimit + 1)));
    EXPECT_FALSE(contentsOfUrl(urlOn(server, "/picture.jpg"), smallLimit).has_value());

    const auto probe = sendProbe(urlOn(server, "/picture.jpg"), smallLimit);
    EXPECT_EQ(probe.status, 200);
    ASSERT_TRUE(probe.failure.has_value());
    // Either message is accepted. An announced Content-Length is refused with libcurl's header
    // message, while close-delimited and chunked bodies are stopped by the counter's "larger than"
    // text.
    EXPECT_TRUE(probe.failure->find("larger than") != std::string::npos ||
                probe.failure->find("Maximum file size exceeded") != std::string::npos)
        << *probe.failure;
}

INSTANTIATE_TEST_SUITE_P(Framings, SizeLimit,
                         testing::Values(Framing{"ContentLength", announced},
                                         Framing{"ConnectionClose", closeDelimited},
                                         Framing{"Chunked", chunkedFraming}),
                         [](const testing::TestParamInfo<Framing>& info) { return info.param.name; });

class EndlessBody : public testing::TestWithParam<Response::Behaviour> {};

// The server is set up with a 16384-byte body and one of the endless behaviours, which in the test
// name stands for a body that never ends. Both calls must stop at the 65536-byte limit within the
// 5-second bound checked below, rather than run on.
TEST_P(EndlessBody, StopsAtTheLimitAtOnce)
{
    HttpTestServer server;
    auto response = Response::ok(patternedBody(16384));
    response.behaviour = GetParam();
    server.route("/picture.jpg", response);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(contentsOfUrl(urlOn(server, "/picture.jpg"), smallLimit).has_value());
    const auto probe = sendProbe(urlOn(server, "/picture.jpg"), smallLimit);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(probe.status, 200);
    ASSERT_TRUE(probe.failure.has_value());
    // 65536 is smallLimit written out, so the message must name the limit that was passed in.
    EXPECT_NE(probe.failure->find("larger than 65536 bytes"), std::string::npos) << *probe.failure;
}

INSTANTIATE_TEST_SUITE_P(Framings, EndlessBody,
                         testing::Values(Response::Behaviour::endlessBody, Response::Behaviour::endlessChunkedBody));

// The body comes at 10 KiB/s, so reading it up to the limit would take over six seconds; an
// announced length beyond the limit must end the transfer before any of it is read.
TEST(SizeLimit, AnAnnouncedLengthBeyondTheLimitReadsNoneOfTheBody)
{
    HttpTestServer server;
    // The announced length of 4 MiB (4194304 bytes) is far above the 65536-byte limit.
    server.route("/picture.jpg", Response::drip(patternedBody(4u << 20), 1024, std::chrono::milliseconds(100)));

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(contentsOfUrl(urlOn(server, "/picture.jpg"), smallLimit).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the body was read";

    start = std::chrono::steady_clock::now();
    // start is taken again so that each call gets its own 2-second bound.
    const auto probe = sendProbe(urlOn(server, "/picture.jpg"), smallLimit);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the body was read";
    EXPECT_EQ(probe.status, 200);
    ASSERT_TRUE(probe.failure.has_value());
    // libcurl's own words for a length refused from the header, not the body counter's.
    EXPECT_NE(probe.failure->find("Maximum file size exceeded"), std::string::npos) << *probe.failure;
}

// Transfer codings that libcurl would decode by itself: a few bytes on the wire can become
// gigabytes. Each body here is "hello\n", validly encoded, so only the refusal keeps it out.
struct TransferCoding {
    const char* name;
    std::string header;
    std::string body;
};

void PrintTo(const TransferCoding& c, std::ostream* out) { *out << c.name; }

std::string bytesText(std::initializer_list<unsigned char> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Both byte tables are used only as bodies behind a refused Transfer-Encoding header.
const std::string gzipHello = bytesText({0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xcb, 0x48, 0xcd,
                                         0xc9, 0xc9, 0xe7, 0x02, 0x00, 0x20, 0x30, 0x3a, 0x36, 0x06, 0x00, 0x00, 0x00});
const std::string deflateHello =
    bytesText({0x78, 0x9c, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0xe7, 0x02, 0x00, 0x08, 0x4b, 0x02, 0x1f});

class RefusedTransferCoding : public testing::TestWithParam<TransferCoding> {};

TEST_P(RefusedTransferCoding, YieldsNoContentAndFailsTheProbe)
{
    HttpTestServer server;
    // closeDelimited sends no Content-Length, so the Transfer-Encoding header alone frames the
    // body.
    auto response = closeDelimited(GetParam().body);
    response.headers.emplace_back("Transfer-Encoding", GetParam().header);
    server.route("/picture.jpg", response);

    EXPECT_FALSE(contentsOfUrl(urlOn(server, "/picture.jpg"), largest).has_value());
    const auto probe = sendProbe(urlOn(server, "/picture.jpg"), largest);
    EXPECT_EQ(probe.status, 200);
    ASSERT_TRUE(probe.failure.has_value());
    // The status is still reported as 200, so the refusal happens after the header section has
    // been read.
    EXPECT_NE(probe.failure->find("transfer coding"), std::string::npos) << *probe.failure;
}

INSTANTIATE_TEST_SUITE_P(
    Codings, RefusedTransferCoding,
    testing::Values(TransferCoding{"Gzip", "gzip", gzipHello},
                    TransferCoding{"GzipInCapitals", "GZIP", gzipHello},
                    TransferCoding{"Deflate", "deflate", deflateHello},
                    TransferCoding{"GzipThenChunked", "gzip, chunked", chunked(gzipHello)},
                    TransferCoding{"UnknownCoding", "x-squeeze", "hello\n"}),
    [](const testing::TestParamInfo<TransferCoding>& info) { return info.param.name; });

TEST(TransferCoding, ChunkedAloneIsRead)
{
    HttpTestServer server;
    auto response = closeDelimited(chunked("hello\n"));
    // Spaces around the value and a capital C must be accepted: chunked is matched after trimming
    // and regardless of case.
    response.headers.emplace_back("Transfer-Encoding", " Chunked ");
    server.route("/reply", response);
    const auto content = contentsOfUrl(urlOn(server, "/reply"), largest);
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(sameBytes(*content, "hello\n"));
}

// The connections stay open in the cache after a transfer; a command that the run starts later
// must not inherit them.
TEST(Connections, StayClosedToCommandsThatTheRunStarts)
{
    HttpTestServer server;
    server.route("/reply", Response::ok("{}"));
    ASSERT_TRUE(contentsOfUrl(urlOn(server, "/reply"), largest).has_value());

    int sockets = 0;
    // Each entry of /proc/self/fd is a symlink. An open socket's link target starts with
    // "socket:".
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error_code overload keeps a descriptor that closes during iteration, such as the
        // iterator's own, from throwing. Such entries are skipped.
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (error || !target.string().starts_with("socket:")) continue;
        ++sockets;
        const int descriptor = std::stoi(entry.path().filename().string());
        // Every socket is checked, including the server's, so the server must set close-on-exec on
        // its sockets as well.
        EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << descriptor << " is inherited";
    }
    EXPECT_GE(sockets, 2) << "the server's and the cached connection's sockets should be open";
}

// ---- sendProbe ----

class ProbeStatus : public testing::TestWithParam<std::tuple<int, std::string>> {};

TEST_P(ProbeStatus, AnswersTheStatusWithoutFailure)
{
    // Combine gives 6 statuses times 2 bodies, so 12 cases.
    const auto& [status, body] = GetParam();
    HttpTestServer server;
    server.route("/picture.jpg", Response::withStatus(status, body));
    const auto result = sendProbe(urlOn(server, "/picture.jpg"), largest);
    EXPECT_EQ(result.status, status);
    // 404 and 500 still count as no failure: the probe reports the status and leaves judging it to
    // the caller.
    EXPECT_EQ(result.failure, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ProbeStatus, testing::Combine(
    testing::Values(200, 201, 204, 206, 404, 500),
    testing::Values(std::string(), std::string("a body that is dropped"))));

TEST(Probe, AnswersTheStatusAtTheEndOfARedirect)
{
    HttpTestServer server;
    server.route("/picture_2880x1800.jpg", Response::redirect(302, "/elsewhere.jpg"));
    server.route("/elsewhere.jpg", Response::ok("picture"));
    const auto result = sendProbe(urlOn(server, "/picture_2880x1800.jpg"), largest);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.failure, std::nullopt);
}

// The redirect's header section ended with its blank line; the final response's must end with
// its own, or the response is not whole (libcurl would take it as complete and empty).
TEST(ContentsOfUrl, YieldsNoContentAndFailsTheProbeWhenTheResponseAfterARedirectBreaksOffAfterItsStatusLine)
{
    HttpTestServer server;
    server.route("/picture.jpg", Response::redirect(302, "/elsewhere.jpg"));
    auto cut = Response::ok("picture");
    cut.behaviour = Response::Behaviour::closeAfterStatusLine;
    server.route("/elsewhere.jpg", cut);

    EXPECT_EQ(contentsOfUrl(urlOn(server, "/picture.jpg"), largest), std::nullopt);
    const auto probe = sendProbe(urlOn(server, "/picture.jpg"), largest);
    EXPECT_EQ(probe.status, 200);
    ASSERT_TRUE(probe.failure.has_value());
    EXPECT_NE(probe.failure->find("header section"), std::string::npos) << *probe.failure;
    // Two requests come from contentsOfUrl and two from sendProbe, each of which follows the
    // redirect once.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/picture.jpg", "/elsewhere.jpg", "/picture.jpg",
                                                           "/elsewhere.jpg"}));
}

TEST(Probe, ReportsAFailureAndTheStatusWhenClosedAfterTheStatusLine)
{
    HttpTestServer server;
    auto response = Response::ok("picture");
    response.behaviour = Response::Behaviour::closeAfterStatusLine;
    server.route("/picture.jpg", response);
    const auto result = sendProbe(urlOn(server, "/picture.jpg"), largest);
    EXPECT_EQ(result.status, 200);
    ASSERT_TRUE(result.failure.has_value());
    // The failure text must not be empty, so a caller has something to report.
    EXPECT_FALSE(result.failure->empty());
}

TEST(Probe, ReportsAFailureAndTheStatusWhenClosedMidBody)
{
    HttpTestServer server;
    auto response = Response::ok(patternedBody(200000));
    response.behaviour = Response::Behaviour::closeMidBody;
    server.route("/picture.jpg", response);
    const auto result = sendProbe(urlOn(server, "/picture.jpg"), largest);
    EXPECT_EQ(result.status, 200);
    EXPECT_TRUE(result.failure.has_value());
}

TEST(Probe, ReportsAFailureAndNoStatusWithoutAResponse)
{
    HttpTestServer server;
    auto response = Response::ok("picture");
    response.behaviour = Response::Behaviour::closeWithoutResponse;
    server.route("/picture.jpg", response);
    const auto result = sendProbe(urlOn(server, "/picture.jpg"), largest);
    // With no status line received, there is no status to report.
    EXPECT_EQ(result.status, std::nullopt);
    EXPECT_TRUE(result.failure.has_value());
}

TEST(Probe, ReportsTheRefusedConnectionAndNoStatus)
{
    const RefusingPort port;
    const auto result = sendProbe(port.url(), largest);
    EXPECT_EQ(result.status, std::nullopt);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_NE(result.failure->find("connect"), std::string::npos) << *result.failure;
}

// The peak resident size, in kB, since the last reset.
long peakResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line reads like "VmHWM:   1234 kB". substr(6) drops the label, and stol skips the
        // leading spaces and stops at " kB". The function returns -1 when the line or the file is
        // missing.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

bool resetPeakResidentSize()
{
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";  // proc(5): resets the peak resident set size to the current one
    clearRefs.flush();
    // The stream state after flush is false if the file could not be opened or the write failed.
    return static_cast<bool>(clearRefs);
}

TEST(Probe, DropsA50MegabyteBodyAsItArrives)
{
    HttpTestServer server;
    // The route's 50 MiB copy is built before the reset, so its own memory is not counted in the
    // growth.
    server.route("/big.jpg", Response::ok(patternedBody(fiftyMegabytes)));
    if (!resetPeakResidentSize() || peakResidentKilobytes() < 0) {
        GTEST_SKIP() << "this kernel cannot reset the peak resident size (/proc/self/clear_refs)";
    }
    const long before = peakResidentKilobytes();
    const auto result = sendProbe(urlOn(server, "/big.jpg"), largest);
    const long growth = peakResidentKilobytes() - before;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.failure, std::nullopt);
    // 16 MiB is under a third of the 50 MiB body, so a body that was kept whole would exceed it.
    EXPECT_LT(growth, 16 * 1024) << "peak resident size grew by " << growth << " kB";
}

// A body that never ends, read to a limit: the transfer stops there, and the content never
// costs much more than the limit, even while its buffer grows. Growing by plain doubling would
// at some point copy a buffer of s bytes into one of 2s while both are resident, where s may be
// anything from half the limit to nearly all of it, depending on how the first pieces arrived.
// Of three limits a third of a doubling apart, at least one then meets an s above 0.79 times
// its limit, and so a peak of over 1.58 times the limit. Growing in steps of the limit halved
// peaks near the limit; the quarter above it is room for the rest of the process, and for what
// the C library keeps of earlier tests' memory when the cases share one process.
class EndlessPicture : public testing::TestWithParam<std::size_t> {};

TEST_P(EndlessPicture, StaysWithinTheLimitInMemoryAndTime)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed buffers resident in its quarantine, so the peak says nothing here";
#endif
    const std::size_t limit = GetParam();
    HttpTestServer server;
    // A 1 MiB body with endlessChunkedBody, which in the test name stands for a chunked body that
    // never ends, so the transfer can stop only at the limit.
    auto response = Response::ok(patternedBody(1u << 20));
    response.behaviour = Response::Behaviour::endlessChunkedBody;
    server.route("/picture.jpg", response);
    if (!resetPeakResidentSize() || peakResidentKilobytes() < 0) {
        GTEST_SKIP() << "this kernel cannot reset the peak resident size (/proc/self/clear_refs)";
    }
    const long before = peakResidentKilobytes();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(contentsOfUrl(urlOn(server, "/picture.jpg"), limit).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const long growth = peakResidentKilobytes() - before;
    // For the 256 MiB limit, limitKilobytes is 262144, and the bound below is 262144 + 65536 =
    // 327680 kB.
    const long limitKilobytes = static_cast<long>(limit >> 10);
    EXPECT_LT(growth, limitKilobytes + limitKilobytes / 4)
        << "peak resident size grew by " << growth << " kB for a limit of " << limitKilobytes << " kB";
}

// The picture's limit, 256 MiB, and two limits a third and two thirds of a doubling below it.
INSTANTIATE_TEST_SUITE_P(Limits, EndlessPicture,
                         testing::Values(std::size_t{169'103'740}, std::size_t{213'057'362}, largest),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             // The suffix is the limit in whole MiB, rounded down by the shift.
                             return std::to_string(info.param >> 20) + "MiB";
                         });

}  // namespace
}  // namespace daybrim::platform
