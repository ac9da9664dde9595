/*
 * Implements the end-to-end fixture: a GoogleTest environment keeps one HTTP test server and one
 * Xvfb per screen kind, each created lazily on first use and released after the last test. Each
 * SetUp checks that the tool was built for a loopback address, points the shared server's fallback
 * at this test's route table, builds a scratch home with a Dock database and starts a renamed
 * sleep as the Dock. runToolsTogether launches the tool with a fixed environment, waits for every
 * child under one shared deadline and attaches the requests the server saw since the launch.
 * registerSharedServices must run before any test, since the shared accessors dereference
 * sharedServices without checking.
 */
#include "tests/e2e/tool_fixture.hpp"

#include "tests/e2e/dock_database.hpp"
#include "tests/support/xvfb.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <sys/wait.h>

namespace daybrim::test::e2e {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tool's runs are quick on loopback; this only stops a hung run from hanging the suite.
constexpr auto toolTimeLimit = 60s;

// The service and X servers live from first use to the end of the binary: starting an X server
// per test would cost more than the tests, and the service's port is fixed by the build.
class SharedServices : public ::testing::Environment {
public:
    // Runs once after the last test; the server is dropped before the X servers.
    void TearDown() override
    {
        server.reset();
        displays.clear();
    }

    std::unique_ptr<HttpTestServer> server;
    std::map<ScreenKind, std::unique_ptr<Xvfb>> displays;
};

// Null until registerSharedServices runs; sharedServer, sharedDisplay and runToolsTogether
// dereference it unchecked.
SharedServices* sharedServices = nullptr;  // owned by GoogleTest once registered

HttpTestServer& sharedServer(std::uint16_t port)
{
    // The port matters only on the first call; later calls return the existing server whatever
    // port they pass.
    if (!sharedServices->server) sharedServices->server = std::make_unique<HttpTestServer>(port);
    return *sharedServices->server;
}

const Xvfb& sharedDisplay(ScreenKind kind)
{
    // operator[] inserts an empty pointer for a kind not seen yet, so the null check below builds
    // each display only once.
    auto& display = sharedServices->displays[kind];
    if (!display) {
        if (kind == ScreenKind::retina) {
            // The work area is 46 pixels shorter than the screen (1800 - 1754), which gives the
            // 2880x1754 size the tool asks for on this screen.
            display = std::make_unique<Xvfb>(2880, 1800);
            display->mergeResources("Xft.dpi: 192");
            display->setWorkArea(0, 0, 2880, 1754);
        } else {
            display = std::make_unique<Xvfb>(1920, 1080);
        }
    }
    return *display;
}

// The port of a service address of the form "http://127.0.0.1:<port>/".
std::optional<std::uint16_t> loopbackPort(const std::string& address)
{
    static const std::regex loopback(R"(http://127\.0\.0\.1:([0-9]{1,5})/)");
    std::smatch match;
    if (!std::regex_match(address, match, loopback)) return std::nullopt;
    const int port = std::stoi(match[1].str());
    // Five digits can still fall outside the port range, e.g. 99999, and 0 is refused as well.
    if (port < 1 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

Lines splitLines(const std::string& text)
{
    Lines lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::tm utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // gmtime_r gives UTC, which matches the TZ=UTC that launchFor hands the tool.
    gmtime_r(&now, &parts);
    return parts;
}

}  // namespace

// Shared by the fixture and the server's fallback lambda; the mutex orders serve() against the
// fallback's lookups.
struct ToolTest::Routes {
    std::mutex mutex;
    std::map<std::string, std::deque<Response>> responses;
};

void registerSharedServices()
{
    sharedServices = new SharedServices;
    ::testing::AddGlobalTestEnvironment(sharedServices);
}

std::string samplePicture(unsigned seed)
{
    // The length is 96 KiB plus the seed, so different seeds also give different sizes: seed 3
    // gives 98307 bytes.
    std::string bytes(96 * 1024 + seed, '\0');
    // A linear congruential generator; the top byte of each successive state becomes one output
    // byte.
    std::uint32_t state = 2166136261U ^ seed;
    for (auto& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

::testing::AssertionResult fileHolds(const fs::path& file, const std::string& bytes)
{
    if (!fs::is_regular_file(file)) return ::testing::AssertionFailure() << file << " is not a file";
    const std::string held = readFileText(file);
    if (held == bytes) return ::testing::AssertionSuccess();
    // mismatch stops at the end of the shorter range, so when one file is a prefix of the other,
    // the reported offset is the prefix's length.
    const auto [differs, unused] = std::mismatch(held.begin(), held.end(), bytes.begin(), bytes.end());
    return ::testing::AssertionFailure() << file << " holds " << held.size() << " bytes instead of " << bytes.size()
                                         << ", first differing at byte " << (differs - held.begin());
}

std::string ToolRun::transcript() const
{
    std::string text = "exit status " + std::to_string(exitStatus) + "\n--- standard output:\n";
    for (const auto& line : out) text += line + "\n";
    text += "--- standard error:\n";
    for (const auto& line : err) text += line + "\n";
    text += "--- requests:\n";
    for (const auto& line : requests) text += line + "\n";
    return text;
}

void ToolTest::SetUp()
{
    // GTEST_SKIP and ASSERT_NE return from SetUp, so nothing after a failed check runs.
    const std::optional<std::uint16_t> port = loopbackPort(DAYBRIM_SERVICE_URL);
    if (!port) {
        GTEST_SKIP() << "the tool was built for the service address \"" DAYBRIM_SERVICE_URL
                        "\", not for a loopback one (http://127.0.0.1:<port>/); configure with "
                        "-DDAYBRIM_SERVICE_URL=http://127.0.0.1:18080/ to run these tests";
    }
    const char* binary = std::getenv("DAYBRIM_BINARY");
    ASSERT_NE(binary, nullptr) << "DAYBRIM_BINARY must name the daybrim binary under test";
    binary_ = binary;
    if (!xvfbAvailable()) GTEST_SKIP() << "Xvfb, xrdb or xprop is not installed (scripts/install-deps installs them)";

    routes_ = std::make_shared<Routes>();
    // The lambda holds its own shared_ptr to the routes, so a fallback left on the server after
    // this test still points at live data until the next SetUp replaces it.
    sharedServer(*port).setFallback([routes = routes_](const std::string& target) -> std::optional<Response> {
        const std::lock_guard lock(routes->mutex);
        const auto found = routes->responses.find(target);
        if (found == routes->responses.end()) return std::nullopt;
        auto& queue = found->second;
        Response response = queue.front();
        // The last response is never popped and so repeats: serving {A, B} answers A, then B, B,
        // and so on.
        if (queue.size() > 1) queue.pop_front();
        return response;
    });
    // Only the display name is copied; the Xvfb itself stays owned by the shared environment.
    display_ = sharedDisplay(screen_).display();

    scratch_ = std::make_unique<ScratchFolder>();
    home_ = scratch_->path() / "home";
    fs::create_directories(home_);
    createDockDatabase(dockDatabase(), DockTables::dataAndPictures);
    // This snapshot is what expectDockLeftAlone compares the database against.
    databaseAtStart_ = readFileText(dockDatabase());

    // killall finds the Dock by its process name, which comes from the file name.
    const fs::path dock = scratch_->path() / "Dock";
    fs::copy_file("/bin/sleep", dock);
    Launch dockLaunch;
    dockLaunch.program = dock;
    dockLaunch.arguments = {"Dock", "600"};
    dock_ = std::make_unique<ChildProcess>(dockLaunch);
}

void ToolTest::TearDown()
{
    dock_.reset();
    scratch_.reset();
}

void ToolTest::serve(const std::string& target, std::vector<Response> responses)
{
    const std::lock_guard lock(routes_->mutex);
    routes_->responses[target] = std::deque<Response>(responses.begin(), responses.end());
}

Launch ToolTest::launchFor(const RunOptions& options, const std::string& outputName) const
{
    Launch launch;
    launch.program = options.binary.empty() ? fs::path(binary_) : options.binary;
    launch.network = options.network;
    // argv[0] is the full program path, ahead of the caller's arguments.
    launch.arguments.push_back(launch.program.string());
    launch.arguments.insert(launch.arguments.end(), options.arguments.begin(), options.arguments.end());
    // The tool sees only these variables plus any sanitizer options present here; nothing else
    // from the test's environment reaches it.
    launch.environment = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "TZ=UTC", "LANG=C"};
    if (options.display) launch.environment.push_back("DISPLAY=" + display_);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) launch.environment.push_back(std::string(name) + "=" + value);
    }
    launch.standardOutput = scratch_->path() / (outputName + "-stdout.txt");
    launch.standardError = scratch_->path() / (outputName + "-stderr.txt");
    return launch;
}

ToolRun ToolTest::runTool(const RunOptions& options)
{
    return runToolsTogether(1, options).front();
}

std::vector<ToolRun> ToolTest::runToolsTogether(std::size_t count, const RunOptions& options)
{
    std::vector<Launch> launches;
    for (std::size_t index = 0; index < count; ++index) {
        launches.push_back(launchFor(options, "run" + std::to_string(index)));
    }

    HttpTestServer& server = *sharedServices->server;
    // Counted before launching, so requests made by earlier tests are left out of these runs.
    const std::size_t requestsBefore = server.requests().size();

    // Every child is started before the first is waited for, so the runs overlap.
    std::vector<std::unique_ptr<ChildProcess>> tools;
    for (const Launch& launch : launches) tools.push_back(std::make_unique<ChildProcess>(launch));

    using Clock = std::chrono::steady_clock;
    // All runs share one deadline, and each wait gets only what remains: if the first run takes 50
    // s, the second is given at most 10 s.
    const auto deadline = Clock::now() + toolTimeLimit;
    std::vector<ToolRun> runs(count);
    for (std::size_t index = 0; index < count; ++index) {
        ChildProcess& tool = *tools[index];
        ToolRun& run = runs[index];
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // std::max turns a spent deadline into a zero wait, which only checks whether the child
        // has already ended.
        const std::optional<int> status = tool.waitFor(std::max(left, 0ms));
        if (!status) {
            // exitStatus stays -1 for a run that had to be killed.
            tool.kill();
            ADD_FAILURE() << "the tool was still running after " << toolTimeLimit.count() << " s and was killed";
        } else if (WIFEXITED(*status)) {
            run.exitStatus = WEXITSTATUS(*status);
        } else if (WIFSIGNALED(*status)) {
            // Follows the shell convention of 128 plus the signal number, so SIGKILL (9) gives
            // 137.
            run.exitStatus = 128 + WTERMSIG(*status);
            ADD_FAILURE() << "the tool was ended by signal " << WTERMSIG(*status);
        }
        run.out = splitLines(readFileText(launches[index].standardOutput));
        run.err = splitLines(readFileText(launches[index].standardError));
    }
    const Lines requests = server.requests();
    for (ToolRun& run : runs) {
        // Every run gets the same list, because requests from overlapping runs cannot be told
        // apart.
        run.requests.assign(requests.begin() + static_cast<std::ptrdiff_t>(requestsBefore), requests.end());
    }
    return runs;
}

std::string ToolTest::todaysPicturePath() const
{
    const std::tm today = utcNow();
    const std::string year = std::to_string(today.tm_year + 1900);
    // Month and day are not zero-padded: month 3, day 5 of year Y gives ".../Y/3-5-Y.jpg".
    return picturesFolder().string() + "/Daybrim Backgrounds/" + year + "/" + std::to_string(today.tm_mon + 1) +
           "-" + std::to_string(today.tm_mday) + "-" + year + ".jpg";
}

bool ToolTest::dockEnded(std::chrono::milliseconds limit) { return dock_->waitFor(limit).has_value(); }

void ToolTest::expectDockLeftAlone()
{
    EXPECT_TRUE(fileHolds(dockDatabase(), databaseAtStart_)) << "the Dock database changed";
    // A 300 ms wait that runs out means the Dock is still running, which is the expected outcome
    // here.
    EXPECT_FALSE(dockEnded(std::chrono::milliseconds(300))) << "the Dock must not be restarted";
}

}  // namespace daybrim::test::e2e
