// Runs of the real tool that complete: exit status 0 whatever the Dock database step met.

#include "tests/e2e/dock_database.hpp"
#include "tests/e2e/tool_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <tuple>

namespace daybrim::test::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The picture targets below are this urlbase with "_<width>x<height>.jpg" appended after the base
// address's closing "/", which is why each begins with "//".
constexpr char dawnReply[] = R"({"images":[{"note":"first of the day","urlbase":"/e2e/dawn","title":"Dawn"}],
                                 "extra":{"caption":"Sunrise"}})";
// The target for the default fixture's screen; the fallback size is the one asked for after a 404
// here, and the one a FullHdScreenTest screen asks for directly.
constexpr char dawnAtScreenSize[] = "//e2e/dawn_2880x1754.jpg";
constexpr char dawnAtFallbackSize[] = "//e2e/dawn_1920x1080.jpg";


// Rows come back in insertion order, so expectations list the keys as createDockDatabase inserted
// them: 1, 7, 3.
std::vector<Row> dataRows(const fs::path& database)
{
    return queryRows(database, "SELECT key, VALUE FROM DATA ORDER BY rowid");
}

// The table the tool must leave alone; tests read it before and after a run and compare.
std::vector<Row> otherTableRows(const fs::path& database)
{
    return queryRows(database, "SELECT * FROM pictures ORDER BY rowid");
}

using CompletedRunTest = ToolTest;

TEST_F(CompletedRunTest, SavesThePictureOfTheScreensSizeAndPointsEveryDockEntryAtIt)
{
    const std::string picture = samplePicture(1);
    serveReply(dawnReply);
    serve(dawnAtScreenSize, {Response::ok(picture)});
    const auto otherRowsBefore = otherTableRows(dockDatabase());

    const ToolRun run = runTool();
    SCOPED_TRACE(run.transcript());

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, completedLines);
    EXPECT_EQ(run.err, Lines{});
    // The screen-size target is requested twice: once as a probe that finds it exists, then for
    // the download itself.
    EXPECT_EQ(run.requests, (Lines{replyTarget, dawnAtScreenSize, dawnAtScreenSize}))
        << "the reply, the probe, then the download";
    const std::string path = todaysPicturePath();
    EXPECT_TRUE(fileHolds(path, picture)) << "the saved picture must be the served bytes";
    // Every DATA row now holds the saved path, including key 3, whose VALUE started as NULL, and
    // key 7, whose old text held quotes and non-ASCII letters.
    EXPECT_EQ(dataRows(dockDatabase()), (std::vector<Row>{{"1", path}, {"7", path}, {"3", path}}));
    EXPECT_EQ(otherTableRows(dockDatabase()), otherRowsBefore);
    EXPECT_TRUE(dockEnded(5s)) << "the restart command should have ended the running Dock";
}

TEST_F(CompletedRunTest, FallsBackToTheFullHdPictureWhenTheScreensSizeIsMissing)
{
    const std::string picture = samplePicture(2);
    serveReply(dawnReply);
    // A 404 for the screen's size makes the tool print the miss and fall back, and the fallback
    // target is then fetched once, with no probe.
    serve(dawnAtScreenSize, {Response::withStatus(404, "no such size")});
    serve(dawnAtFallbackSize, {Response::ok(picture)});

    const ToolRun run = runTool();
    SCOPED_TRACE(run.transcript());

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, (Lines{"Downloading JSON...", "No background for 2880x1754 was found.",
                              "Using 1920x1080 instead.", "Downloading background...", "Saving background...",
                              "Setting background..."}));
    EXPECT_EQ(run.err, Lines{});
    EXPECT_EQ(run.requests, (Lines{replyTarget, dawnAtScreenSize, dawnAtFallbackSize}))
        << "the fallback picture is downloaded without a probe";
    EXPECT_TRUE(fileHolds(todaysPicturePath(), picture));
    EXPECT_EQ(dataRows(dockDatabase()).front().at(1), todaysPicturePath());
    EXPECT_TRUE(dockEnded(5s));
}

TEST_F(CompletedRunTest, ASecondRunOnTheSameDayReplacesTheDaysPicture)
{
    serveReply(dawnReply);
    serve(dawnAtScreenSize, {Response::ok(samplePicture(3))});
    // ASSERT rather than EXPECT: without a completed first run the second has nothing to replace.
    const ToolRun first = runTool();
    ASSERT_EQ(first.exitStatus, 0) << first.transcript();

    const std::string secondPicture = samplePicture(4);
    serve(dawnAtScreenSize, {Response::ok(secondPicture)});
    const ToolRun second = runTool();
    SCOPED_TRACE(second.transcript());

    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_TRUE(fileHolds(todaysPicturePath(), secondPicture));
    // Exactly one entry in the year folder: the second picture overwrote the day's file, and no
    // temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(yearFolder()), fs::directory_iterator()), 1)
        << "one file per day, and no temporary left behind";
}

// The Dock database step reports SQLite's message on standard output, leaves the Dock running
// and still completes the run.
struct DatabaseFailure {
    std::string name;
    // A plain function pointer; the captureless lambdas in the instantiation below convert to it.
    void (*breakDatabase)(const fs::path& database);
    // Expected as the last line of standard output, after the usual completed lines.
    std::string sqliteMessage;
};

// Google Test prints parameters through this in failure output, so a failing case shows its name.
void PrintTo(const DatabaseFailure& failure, std::ostream* out) { *out << failure.name; }

class DatabaseFailureTest : public ToolTest, public ::testing::WithParamInterface<DatabaseFailure> {};

TEST_P(DatabaseFailureTest, PrintsSqlitesMessageAndLeavesTheDockRunning)
{
    const DatabaseFailure& failure = GetParam();
    failure.breakDatabase(dockDatabase());
    // NoDockFolder removes the folder, so the file may be gone; its bytes are only captured and
    // compared when it exists.
    const bool databaseExists = fs::exists(dockDatabase());
    const std::string databaseBefore = databaseExists ? readFileText(dockDatabase()) : "";
    const std::string picture = samplePicture(6);
    serveReply(dawnReply);
    serve(dawnAtScreenSize, {Response::ok(picture)});

    const ToolRun run = runTool();
    SCOPED_TRACE(run.transcript());

    EXPECT_EQ(run.exitStatus, 0);
    Lines expected = completedLines;
    expected.push_back(failure.sqliteMessage);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, Lines{});
    EXPECT_TRUE(fileHolds(todaysPicturePath(), picture)) << "the picture is saved before the database step";
    // The failed step must neither create a missing database nor remove an existing one.
    EXPECT_EQ(fs::exists(dockDatabase()), databaseExists);
    if (databaseExists) {
        EXPECT_TRUE(fileHolds(dockDatabase(), databaseBefore)) << "the database changed";
    }
    // A short wait is enough here because the Dock is expected to keep running; a true result
    // means the restart command ran anyway.
    EXPECT_FALSE(dockEnded(300ms)) << "the Dock is restarted only after a successful update";
}

// The name generator makes each case read as
// Dock/DatabaseFailureTest.PrintsSqlitesMessageAndLeavesTheDockRunning/NoDataTable and so on.
INSTANTIATE_TEST_SUITE_P(
    Dock, DatabaseFailureTest,
    ::testing::Values(
        DatabaseFailure{"NoDataTable",
                        [](const fs::path& database) {
                            // The file is rebuilt with the pictures table alone, so the tool's
                            // update meets "no such table: DATA".
                            fs::remove(database);
                            createDockDatabase(database, DockTables::picturesOnly);
                        },
                        "no such table: DATA"},
        DatabaseFailure{"NoDockFolder",
                        [](const fs::path& database) { fs::remove_all(database.parent_path()); },
                        "unable to open database file"}),
    [](const auto& info) { return info.param.name; });

class ArgumentsTest : public ToolTest, public ::testing::WithParamInterface<Lines> {};

TEST_P(ArgumentsTest, AreIgnored)
{
    const std::string picture = samplePicture(7);
    serveReply(dawnReply);
    serve(dawnAtScreenSize, {Response::ok(picture)});

    RunOptions options;
    options.arguments = GetParam();
    const ToolRun run = runTool(options);
    SCOPED_TRACE(run.transcript());

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, completedLines);
    EXPECT_EQ(run.err, Lines{});
    // Same requests and output as a run without arguments, so none of them changed what the tool
    // did.
    EXPECT_EQ(run.requests, (Lines{replyTarget, dawnAtScreenSize, dawnAtScreenSize}));
    EXPECT_TRUE(fileHolds(todaysPicturePath(), picture));
    EXPECT_TRUE(dockEnded(5s));
}

// Includes an empty argument and a lone "-", besides options that often print help or a version.
INSTANTIATE_TEST_SUITE_P(CommandLine, ArgumentsTest,
                         ::testing::Values(Lines{"--help"}, Lines{"x", "y", "z"}, Lines{"", "--version", "-"}));

// The "urlbase" text follows the base address's closing "/" unchanged: no slash added or removed.
struct UrlbaseJoin {
    std::string name;
    std::string urlbase;
    std::string pictureTarget;
};

// Quotes the urlbase so the Empty case shows as "" in failure output.
void PrintTo(const UrlbaseJoin& join, std::ostream* out) { *out << "urlbase \"" << join.urlbase << '"'; }

class UrlbaseJoinTest : public ToolTest, public ::testing::WithParamInterface<UrlbaseJoin> {};

TEST_P(UrlbaseJoinTest, FollowsTheBaseAddressUnchanged)
{
    const UrlbaseJoin& join = GetParam();
    // A second image with a non-string urlbase follows; the expected requests show the run uses
    // the first image only.
    serveReply(R"({"images":[{"urlbase":")" + join.urlbase + R"("},{"urlbase":42}]})");
    serve(join.pictureTarget, {Response::ok(samplePicture(8))});

    const ToolRun run = runTool();
    SCOPED_TRACE(run.transcript());

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.requests, (Lines{replyTarget, join.pictureTarget, join.pictureTarget}));
    EXPECT_TRUE(fs::is_regular_file(todaysPicturePath())) << todaysPicturePath();
}

// Each target is the base "/" plus urlbase plus "_2880x1754.jpg": "/e2e/noon" gives
// "//e2e/noon_2880x1754.jpg", "e2e/noon" gives "/e2e/noon_2880x1754.jpg", and "" gives
// "/_2880x1754.jpg".
INSTANTIATE_TEST_SUITE_P(Addresses, UrlbaseJoinTest,
                         ::testing::Values(UrlbaseJoin{"LeadingSlash", "/e2e/noon", "//e2e/noon_2880x1754.jpg"},
                                           UrlbaseJoin{"NoLeadingSlash", "e2e/noon", "/e2e/noon_2880x1754.jpg"},
                                           UrlbaseJoin{"Empty", "", "/_2880x1754.jpg"}),
                         [](const auto& info) { return info.param.name; });

// A plain 1920x1080 screen at the default dpi, with no work area published: the whole screen
// is the visible frame and nothing is doubled.
class FullHdScreenTest : public ToolTest {
protected:
    FullHdScreenTest() : ToolTest(ScreenKind::fullHd) {}
};

TEST_F(FullHdScreenTest, AsksForThePictureOfTheWholeScreen)
{
    const std::string picture = samplePicture(9);
    serveReply(dawnReply);
    serve(dawnAtFallbackSize, {Response::ok(picture)});

    const ToolRun run = runTool();
    SCOPED_TRACE(run.transcript());

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, (Lines{"Downloading JSON...", "Background for 1920x1080 found.", "Downloading background...",
                              "Saving background...", "Setting background..."}));
    // The full-HD size is probed and then downloaded, just as the screen size is in the default
    // fixture.
    EXPECT_EQ(run.requests, (Lines{replyTarget, dawnAtFallbackSize, dawnAtFallbackSize}));
    EXPECT_TRUE(fileHolds(todaysPicturePath(), picture));
    EXPECT_TRUE(dockEnded(5s));
}

// The restart command is the only program that the run starts; it must inherit none of the
// run's descriptors (the connection to the service stays open in libcurl's cache until the end).
// A stand-in bound over the command's path in this test's mount namespace lists what it got.
TEST_F(CompletedRunTest, TheRestartCommandInheritsOnlyTheStandardStreams)
{
    const char* lister = std::getenv("DAYBRIM_DESCRIPTOR_LISTER");
    ASSERT_NE(lister, nullptr) << "DAYBRIM_DESCRIPTOR_LISTER must name the daybrim-descriptor-lister binary";
    const fs::path command = "/usr/bin/killall";
    ASSERT_TRUE(fs::exists(command)) << "psmisc provides " << command << " (scripts/install-deps installs it)";
    // The bind mount is made over the real command path, so the tool runs the lister under that
    // name and its output lands in the run's standard output.
    ASSERT_EQ(mount(lister, command.c_str(), nullptr, MS_BIND, nullptr), 0)
        << "cannot bind the stand-in over " << command << ": " << std::strerror(errno);
    struct Unbind {
        const fs::path& path;
        // MNT_DETACH unmounts lazily, so the unbind succeeds even when the path is still in use.
        ~Unbind() { std::ignore = umount2(path.c_str(), MNT_DETACH); }  // the namespace ends with the tests anyway
    } unbind{command};

    serveReply(dawnReply);
    serve(dawnAtScreenSize, {Response::ok(samplePicture(6))});
    const ToolRun run = runTool();
    SCOPED_TRACE(run.transcript());

    EXPECT_EQ(run.exitStatus, 0);
    Lines inherited;
    for (const auto& line : run.out) {
        // Text from " ->" on is cut off, so only descriptor numbers are compared, not what each
        // points to.
        if (line.starts_with("inherited descriptor ")) inherited.push_back(line.substr(0, line.find(" ->")));
    }
    EXPECT_EQ(inherited, (Lines{"inherited descriptor 0", "inherited descriptor 1", "inherited descriptor 2"}));
}

}  // namespace
}  // namespace daybrim::test::e2e
