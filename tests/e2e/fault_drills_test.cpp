// Fault drills: the real tool against a service that misbehaves (a connection that closes or
// stalls mid-transfer, a redirect off the web, a certificate that nobody vouches for, a reply of
// megabytes of nothing) or attacks (transfer codings that inflate, bodies that never end or drip),
// against a disk too small for the picture, and two runs at once. A run
// that cannot go on ends with a "daybrim: " line and exit status 1, and leaves the Dock database
// and the picture that an earlier run stored exactly as they were.

#include "tests/e2e/dock_database.hpp"
#include "tests/e2e/tool_fixture.hpp"
#include "tests/support/unique_fd.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <zlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace daybrim::test::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using B = Response::Behaviour;

constexpr char noonReply[] = R"({"images":[{"urlbase":"/drill/noon","title":"Noon"}]})";
constexpr char noonAtScreenSize[] = "//drill/noon_2880x1754.jpg";
constexpr char noonAtFallbackSize[] = "//drill/noon_1920x1080.jpg";

Response chunkedResponse(const std::string& bytes, LastChunk last, B behaviour)
{
    Response response = withBehaviour(Response::ok(chunkedCoding(bytes, 8192, last)), behaviour);
    response.sendContentLength = false;
    response.headers.emplace_back("Transfer-Encoding", "chunked");
    return response;
}

// A picture of the given size: samplePicture's bytes over and over.
std::string largePicture(std::size_t size, unsigned seed)
{
    const std::string pattern = samplePicture(seed);
    std::string bytes;
    bytes.reserve(size + pattern.size());
    while (bytes.size() < size) bytes += pattern;
    bytes.resize(size);
    return bytes;
}

// Every entry below the folder that is not a folder, hidden ones included, sorted.
Lines filesUnder(const fs::path& folder)
{
    Lines files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs a helper program to its end; its exit status, or none when it did not exit in time.
std::optional<int> runToEnd(Launch launch, std::chrono::milliseconds limit)
{
    launch.environment = {"PATH=/usr/bin:/bin", "LANG=C"};
    ChildProcess child(launch);
    const std::optional<int> status = child.waitFor(limit);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
}

// Whether something accepts TCP connections at 127.0.0.1:port within the limit.
bool acceptsConnections(std::uint16_t port, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (;;) {
        const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (socket.get() < 0) return false;
        if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// Whether the file comes to hold the text within the limit.
bool eventuallyHolds(const fs::path& file, const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (readFileText(file).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A tmpfs mounted over a folder for the owner's lifetime. The tests run in a mount namespace of
// their own (ctest starts them under unshare), so nobody else sees it.
class ScopedTmpfs {
public:
    ScopedTmpfs(fs::path folder, const std::string& options) : folder_(std::move(folder))
    {
        mounted_ = mount("drill", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) error_ = errno;
    }
    ~ScopedTmpfs()
    {
        // Only after a failed test: a lazy detach at least leaves the scratch folder removable.
        if (mounted_ && !unmount()) std::ignore = umount2(folder_.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    // errno of the failed mount, or 0.
    int error() const { return error_; }

    // Whether it was unmounted now; it fails while a file there is still open.
    bool unmount()
    {
        if (!mounted_ || umount2(folder_.c_str(), 0) != 0) return false;
        mounted_ = false;
        return true;
    }

private:
    fs::path folder_;
    bool mounted_ = false;
    int error_ = 0;
};

// Each drill starts with a picture that an earlier run stored at today's path.
class FaultDrillTest : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        placeEarlierPicture();
    }

    void placeEarlierPicture()
    {
        fs::create_directories(yearFolder());
        writeFileText(todaysPicturePath(), earlierPicture_);
    }

    // What every drill that ends the run checks: exit status 1, the progress lines up to the
    // failing step, the log entries and then the reason as the last line on standard error; no
    // file beside the earlier picture, which is unchanged, and neither is the Dock database.
    void expectEndedLeavingAllAsItWas(const ToolRun& run, const Lines& out, std::size_t logEntries)
    {
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, out);
        EXPECT_EQ(run.err.size(), logEntries + 1) << "the log entries, then the reason";
        if (!run.err.empty()) {
            EXPECT_TRUE(run.err.back().starts_with("daybrim: ")) << "the last line on standard error gives the reason";
        }
        EXPECT_EQ(filesUnder(picturesFolder()), Lines{todaysPicturePath()}) << "nothing written beside the picture";
        EXPECT_TRUE(fileHolds(todaysPicturePath(), earlierPicture_)) << "the earlier run's picture changed";
        expectDockLeftAlone();
    }

private:
    std::string earlierPicture_ = samplePicture(40);
};

// The variant of the tool that the environment variable names, which ctest sets.
std::optional<fs::path> variantBinary(const char* variable)
{
    const char* binary = std::getenv(variable);
    if (binary == nullptr) return std::nullopt;
    return fs::path(binary);
}

// A service that misbehaves at one of its addresses, and what the run shows for it.
struct ServiceFault {
    std::string name;
    Response reply;
    std::vector<std::pair<std::string, std::vector<Response>>> pictures;  // target, responses in turn
    Lines out;
    std::size_t logEntries;
};

void PrintTo(const ServiceFault& fault, std::ostream* out) { *out << fault.name; }

class ServiceFaultTest : public FaultDrillTest, public ::testing::WithParamInterface<ServiceFault> {
protected:
    ToolRun runAgainstTheFault()
    {
        serve(replyTarget, {GetParam().reply});
        for (const auto& [target, responses] : GetParam().pictures) serve(target, responses);
        return runTool();
    }
};

// 1. The connection closes before the whole reply or picture has arrived: the part that came
// is never taken for the whole.
using ConnectionDropTest = ServiceFaultTest;

TEST_P(ConnectionDropTest, EndsTheRunAndLeavesAllAsItWas)
{
    const ToolRun run = runAgainstTheFault();
    SCOPED_TRACE(run.transcript());

    expectEndedLeavingAllAsItWas(run, GetParam().out, GetParam().logEntries);
}

std::vector<ServiceFault> connectionDrops()
{
    const std::string picture = samplePicture(41);
    const Response whole = Response::ok(picture);
    const Response halfThenClose = withBehaviour(Response::ok(picture), B::closeMidBody);
    return {
        {"ReplyClosedMidBody", withBehaviour(Response::ok(noonReply), B::closeMidBody), {}, endedInReply, 0},
        {"ReplyClosedAfterItsStatusLine", withBehaviour(Response::ok(noonReply), B::closeAfterStatusLine), {},
         endedInReply, 0},
        {"PictureClosedMidBody", Response::ok(noonReply), {{noonAtScreenSize, {whole, halfThenClose}}},
         endedInDownload, 0},
        // The probe's failed transfer is logged, and its status 200 still counts.
        {"PictureClosedMidBodyForTheProbeToo", Response::ok(noonReply), {{noonAtScreenSize, {halfThenClose}}},
         endedInDownload, 1},
        {"FallbackPictureClosedMidBody",
         Response::ok(noonReply),
         {{noonAtScreenSize, {Response::withStatus(404)}}, {noonAtFallbackSize, {halfThenClose}}},
         endedInFallbackDownload,
         0},
        // Without a Content-Length only the chunked coding tells that the body is incomplete.
        {"ChunkedPictureClosedInsideAChunk",
         Response::ok(noonReply),
         {{noonAtScreenSize, {whole, chunkedResponse(picture, LastChunk::sent, B::closeMidBody)}}},
         endedInDownload,
         0},
        {"ChunkedPictureClosedBeforeItsLastChunk",
         Response::ok(noonReply),
         {{noonAtScreenSize, {whole, chunkedResponse(picture.substr(0, 65536), LastChunk::missing, B::normal)}}},
         endedInDownload,
         0},
    };
}

INSTANTIATE_TEST_SUITE_P(Service, ConnectionDropTest, ::testing::ValuesIn(connectionDrops()),
                         [](const auto& info) { return info.param.name; });

// 2. The service stops sending halfway through the picture. A transfer slower than 1 KiB/s for
// 60 s fails, and so does one that lasts over 10 min (both fixed at build time); the variant
// under test has 2 s and 15 s, so the run must end near the first, well before the second.
// The picture is short: libcurl's speed check averages over the last five seconds, so a stall
// after a large burst would be noticed only once the burst had left that window.
TEST_F(FaultDrillTest, APictureThatStallsMidBodyEndsTheRunOnceTheIdleLimitHasPassed)
{
    const auto binary = variantBinary("DAYBRIM_SHORT_IDLE_BINARY");
    ASSERT_TRUE(binary) << "DAYBRIM_SHORT_IDLE_BINARY must name the daybrim-short-idle binary";
    const std::string picture = samplePicture(42).substr(0, 2000);
    serveReply(noonReply);
    serve(noonAtScreenSize, {Response::ok(picture), withBehaviour(Response::ok(picture), B::stallMidBody)});

    RunOptions options;
    options.binary = *binary;
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = runTool(options);
    const auto took = std::chrono::steady_clock::now() - start;
    SCOPED_TRACE(run.transcript());

    expectEndedLeavingAllAsItWas(run, endedInDownload, 0);
    EXPECT_GE(took, 2s) << "the run ended before the idle limit had passed";
    EXPECT_LT(took, 10s) << "the idle limit did not end the stalled transfer in time";
}

// 3. A redirect off the web: libcurl follows redirects to http and https only, so the local
// file is never read. Were it read as the reply, the parser's log entry would quote it.
using FileRedirectTest = ServiceFaultTest;

TEST_P(FileRedirectTest, IsRefusedAndNothingIsRead)
{
    const ToolRun run = runAgainstTheFault();
    SCOPED_TRACE(run.transcript());

    expectEndedLeavingAllAsItWas(run, GetParam().out, GetParam().logEntries);
    for (const auto& line : run.err) EXPECT_EQ(line.find("root:"), std::string::npos) << "the file was read";
}

std::vector<ServiceFault> fileRedirects()
{
    const Response toPasswd = Response::redirect(302, "file:///etc/passwd");
    return {
        {"OfTheReply", toPasswd, {}, endedInReply, 0},
        {"OfThePictureDownload", Response::ok(noonReply),
         {{noonAtScreenSize, {Response::ok(samplePicture(43)), toPasswd}}}, endedInDownload, 0},
        // The probe's refused redirect is logged; its status, 302, is no 200, so the fallback is
        // downloaded, and that too is redirected.
        {"OfEveryPictureAddress", Response::ok(noonReply),
         {{noonAtScreenSize, {toPasswd}}, {noonAtFallbackSize, {toPasswd}}}, endedInFallbackDownload, 1},
    };
}

INSTANTIATE_TEST_SUITE_P(ToALocalFile, FileRedirectTest, ::testing::ValuesIn(fileRedirects()),
                         [](const auto& info) { return info.param.name; });

// 4. An https service whose certificate is self-signed: the variant under test is built for
// https://127.0.0.1:<DAYBRIM_HTTPS_DRILL_PORT>/, where openssl serves TLS.
TEST_F(FaultDrillTest, AnHttpsServiceWithASelfSignedCertificateIsRefused)
{
    const auto binary = variantBinary("DAYBRIM_HTTPS_DRILL_BINARY");
    ASSERT_TRUE(binary) << "DAYBRIM_HTTPS_DRILL_BINARY must name the daybrim-https-drill binary";
    const fs::path openssl = "/usr/bin/openssl";
    if (!fs::exists(openssl)) GTEST_SKIP() << "openssl is not installed (scripts/install-deps installs it)";

    const ScratchFolder tls;
    Launch makeCertificate;
    makeCertificate.program = openssl;
    makeCertificate.arguments = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                 "-keyout", (tls / "key.pem").string(), "-out", (tls / "cert.pem").string()};
    makeCertificate.standardError = tls / "req-stderr.txt";
    ASSERT_EQ(runToEnd(makeCertificate, 30s), 0) << readFileText(tls / "req-stderr.txt");

    const std::uint16_t port = DAYBRIM_HTTPS_DRILL_PORT;
    Launch serveTls;
    serveTls.program = openssl;
    serveTls.arguments = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                          "-cert", (tls / "cert.pem").string(), "-key", (tls / "key.pem").string(), "-www"};
    serveTls.environment = {"PATH=/usr/bin:/bin", "LANG=C"};
    serveTls.standardOutput = tls / "server-stdout.txt";
    serveTls.standardError = tls / "server-stderr.txt";
    const ChildProcess server(serveTls);  // killed by its pid when the test ends
    ASSERT_TRUE(acceptsConnections(port, 10s)) << "openssl s_server is not listening at port " << port << ":\n"
                                               << readFileText(serveTls.standardError);

    RunOptions options;
    options.binary = *binary;
    const ToolRun run = runTool(options);
    SCOPED_TRACE(run.transcript());

    // No log entry: had the certificate been accepted, s_server's status page would have reached
    // the parser, which would have logged its error.
    expectEndedLeavingAllAsItWas(run, endedInReply, 0);
    EXPECT_EQ(run.requests, Lines{}) << "the plain http service must not be asked";
    EXPECT_TRUE(eventuallyHolds(serveTls.standardError, "unknown ca", 5s))
        << "the tool should have reached the TLS server and rejected its certificate; s_server wrote:\n"
        << readFileText(serveTls.standardError);
}

// 5. A reply of white space as large as the tool reads (1 MiB): the parser's error is logged
// once, and short, even where the parser quotes everything it read.
struct BlankReply {
    std::string name;
    std::string blanks;  // repeated to fill the largest reply
    std::string tail;    // after them
};

void PrintTo(const BlankReply& reply, std::ostream* out) { *out << reply.name; }

class HugeBlankReplyTest : public FaultDrillTest, public ::testing::WithParamInterface<BlankReply> {};

TEST_P(HugeBlankReplyTest, LogsOneShortEntryAndEndsTheRun)
{
    const BlankReply& blank = GetParam();
    constexpr std::size_t largestReply = 1024 * 1024;
    std::string reply;
    reply.reserve(largestReply);
    while (reply.size() + blank.blanks.size() + blank.tail.size() <= largestReply) reply += blank.blanks;
    reply += blank.tail;
    serveReply(reply);

    const ToolRun run = runTool();
    SCOPED_TRACE(run.transcript());

    expectEndedLeavingAllAsItWas(run, endedInReply, 1);
    ASSERT_FALSE(run.err.empty());
    EXPECT_LE(run.err.front().size(), 512U) << "the log entry should be a readable line";
}

INSTANTIATE_TEST_SUITE_P(
    Reply, HugeBlankReplyTest,
    ::testing::Values(BlankReply{"WhiteSpaceOnly", " \t\r\n", ""},
                      // The parser's message quotes the token it failed on together with all the
                      // white space before it: a megabyte.
                      BlankReply{"WhiteSpaceThenAStrayLetter", " ", "x"}),
    [](const auto& info) { return info.param.name; });

// 6. A 100-MB picture for a Pictures folder on a 20-MB file system: the write fails part-way.
TEST_F(FaultDrillTest, APictureLargerThanTheRoomLeftLeavesNoPartOfItBehind)
{
    ScopedTmpfs small(picturesFolder(), "size=20m,mode=0755");
    if (small.error() == EPERM) GTEST_SKIP() << "mounting a tmpfs needs root in the tests' mount namespace";
    ASSERT_EQ(small.error(), 0) << "cannot mount a tmpfs at " << picturesFolder() << ": "
                                << std::strerror(small.error());
    placeEarlierPicture();
    serveReply(noonReply);
    serve(noonAtScreenSize, {Response::ok(largePicture(100 * 1024 * 1024, 44))});

    const ToolRun run = runTool();
    SCOPED_TRACE(run.transcript());

    expectEndedLeavingAllAsItWas(run, endedInSaving, 1);
    ASSERT_FALSE(run.err.empty());
    EXPECT_NE(run.err.front().find(todaysPicturePath()), std::string::npos) << "the log entry names the file";
    EXPECT_NE(run.err.front().find(std::strerror(ENOSPC)), std::string::npos) << "the log entry names the reason";
    EXPECT_TRUE(small.unmount()) << "the small file system could not be unmounted";
}

// 7. Two runs at the same moment, served by the same service: each takes whole responses, the
// day's picture is one of them whole, and no temporary file or journal is left behind.
TEST_F(FaultDrillTest, TwoRunsAtOnceBothCompleteAndLeaveOneWholePicture)
{
    std::vector<std::string> pictures;
    std::vector<Response> responses;
    for (unsigned seed = 50; seed < 54; ++seed) {
        pictures.push_back(largePicture(4 * 1024 * 1024 + seed, seed));
        responses.push_back(Response::ok(pictures.back()));
    }
    serveReply(noonReply);
    serve(noonAtScreenSize, responses);

    const std::vector<ToolRun> runs = runToolsTogether(2);

    // No busy handler is set, so the update of the run that meets the other's lock fails at
    // once, reported in SQLite's words, and that run leaves the Dock alone.
    bool updated = false;
    for (const ToolRun& run : runs) {
        SCOPED_TRACE(run.transcript());
        EXPECT_EQ(run.exitStatus, 0);
        if (run.out == completedLines) {
            updated = true;
        } else {
            Lines locked = completedLines;
            locked.push_back("database is locked");
            EXPECT_EQ(run.out, locked);
        }
    }
    const std::string path = todaysPicturePath();
    EXPECT_TRUE(updated) << "at least one run's update of the Dock database should have gone through";
    EXPECT_EQ(filesUnder(picturesFolder()), Lines{path}) << "no temporary file may be left behind";
    const std::string saved = readFileText(path);
    EXPECT_NE(std::find(pictures.begin(), pictures.end(), saved), pictures.end())
        << "the day's picture is not one whole served picture (" << saved.size() << " bytes)";
    for (const Row& row : queryRows(dockDatabase(), "SELECT VALUE FROM DATA")) EXPECT_EQ(row.at(0), path);
    EXPECT_EQ(filesUnder(dockDatabase().parent_path()), Lines{dockDatabase().string()}) << "no journal left";
    EXPECT_TRUE(dockEnded(5s));
}

// 8. A hostile service. Transfer codings that libcurl would inflate by itself (a few kilobytes
// on the wire, gigabytes in memory), bodies that never end, a reply beyond any real size, and a
// reply that drips a byte a second: each ends the run within seconds, storing nothing.

// The text in gzip format, as a service would send it under "Transfer-Encoding: gzip".
std::string gzipOf(const std::string& text)
{
    z_stream stream{};
    constexpr int gzipWindow = 15 + 16;  // zlib: 16 added to the window bits asks for a gzip wrapper
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzipWindow, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string packed(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    const int result = deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    std::ignore = deflateEnd(&stream);  // only frees the stream's state
    if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return packed;
}

// 64 MiB of the byte, gzipped to about 64 KB.
Response inflatingBomb(char byte)
{
    auto response = Response::ok(gzipOf(std::string(std::size_t{64} << 20, byte)));
    response.sendContentLength = false;
    response.headers.emplace_back("Transfer-Encoding", "gzip");
    return response;
}

Response endless(B framing)
{
    return withBehaviour(Response::ok(std::string(64 * 1024, ' ')), framing);
}

// A reply that parses, and would name a picture, but is larger than any real one.
std::string oversizedReply()
{
    return R"({"images":[{"urlbase":"/drill/noon","title":")" + std::string(std::size_t{2} << 20, 'x') + R"("}]})";
}

struct HostileService {
    std::string name;
    std::vector<Response> reply;    // the responses to the image-archive request, in turn
    std::vector<Response> picture;  // the responses at the picture of the screen's size, in turn
    Lines out;
    std::size_t logEntries;
    const char* variant = nullptr;  // the environment variable naming the binary, or the tool itself
    std::chrono::seconds within = 30s;  // how soon the run must end
};

void PrintTo(const HostileService& service, std::ostream* out) { *out << service.name; }

std::vector<HostileService> hostileServices()
{
    const Response noon = Response::ok(noonReply);
    const Response small = Response::ok(samplePicture(50));
    return {
        {"ReplyInflatedByItsTransferCoding", {inflatingBomb('[')}, {small}, endedInReply, 0},
        {"PictureInflatedByItsTransferCoding", {noon}, {small, inflatingBomb('\0')}, endedInDownload, 0},
        {"ReplyThatNeverEnds", {endless(B::endlessChunkedBody)}, {small}, endedInReply, 0},
        {"ReplyLargerThanAnyRealOne", {Response::ok(oversizedReply())}, {small}, endedInReply, 0},
        {"PictureThatNeverEnds", {noon}, {small, endless(B::endlessChunkedBody)}, endedInDownload, 0},
        // The probe's body is dropped, but counted: at the limit its transfer fails (one log
        // entry), its status 200 still answers, and the download then meets the same body.
        {"ProbeAndPictureThatNeverEnd", {noon}, {endless(B::endlessBody)}, endedInDownload, 1},
        // The variant's low-speed time is 2 s and its total limit 15 s: the first must end it.
        {"ReplyThatDripsAByteASecond", {Response::drip(noonReply, 1, 1s)}, {small}, endedInReply, 0,
         "DAYBRIM_SHORT_IDLE_BINARY", 10s},
    };
}

class HostileServiceTest : public FaultDrillTest, public ::testing::WithParamInterface<HostileService> {};

TEST_P(HostileServiceTest, EndsTheRunWithinSecondsStoringNothing)
{
    const HostileService& service = GetParam();
    RunOptions options;
    if (service.variant != nullptr) {
        const auto binary = variantBinary(service.variant);
        ASSERT_TRUE(binary) << service.variant << " must name the variant's binary";
        options.binary = *binary;
    }
    serve(replyTarget, service.reply);
    serve(noonAtScreenSize, service.picture);

    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = runTool(options);
    const auto took = std::chrono::steady_clock::now() - start;
    SCOPED_TRACE(run.transcript());

    expectEndedLeavingAllAsItWas(run, service.out, service.logEntries);
    EXPECT_LT(took, service.within);
}

INSTANTIATE_TEST_SUITE_P(Attack, HostileServiceTest, ::testing::ValuesIn(hostileServices()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace daybrim::test::e2e
