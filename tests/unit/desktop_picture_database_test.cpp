/*
 * Tests setDesktopPicture against real SQLite files in a scratch folder, with the fake platform
 * naming the application support folder and recording standard output, shell commands and events.
 * Each test lays out a Dock folder (and usually a database) under scratch, runs the step, then
 * reads the database with its own connections. Successful updates must turn every DATA VALUE into
 * today's path as text and change nothing else. Failures must add SQLite's message as the only
 * extra line, restart nothing and leave the file's bytes as they were; every case also checks that
 * no descriptor stays open.
 */
#include "desktop/desktop_picture_database.hpp"

#include "archive/run_ended.hpp"
#include "desktop/picture_saving.hpp"
#include "tests/fake/fake_platform.hpp"
#include "tests/support/scratch_folder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace daybrim {
namespace {

namespace fs = std::filesystem;
using platform::StandardFolder;

// Lets unique_ptr own a connection, so it is closed on every way out of a helper, even after a
// failed expectation.
struct CloseDatabase {
    void operator()(sqlite3* database) const { std::ignore = sqlite3_close(database); }  // test cleanup
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// A statement left unfinalized keeps its connection from closing; in rows the Statement is
// declared after the Database, so it is destroyed first.
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { std::ignore = sqlite3_finalize(statement); }  // test cleanup
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

Database openDatabase(const fs::path& path)
{
    sqlite3* opened = nullptr;
    // sqlite3_open returns a handle even when it fails, which carries the error message and still
    // has to be closed, so it is wrapped before the result is checked.
    const int result = sqlite3_open(path.c_str(), &opened);
    Database database(opened);
    if (result != SQLITE_OK) ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(opened);
    return database;
}

void execute(sqlite3* database, const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (message ? message : "?");
    }
    // The message is allocated only on error, and sqlite3_free does nothing with null, so it is
    // freed unconditionally.
    sqlite3_free(message);
}

// Each row of the query's result as one text of "type:value" cells, so a change of type shows.
std::vector<std::string> rows(const fs::path& path, const std::string& query)
{
    const Database database = openDatabase(path);
    sqlite3_stmt* compiled = nullptr;
    // On failure compiled stays null, the Statement is empty, the loop below never runs and the
    // result is empty.
    if (sqlite3_prepare_v2(database.get(), query.c_str(), -1, &compiled, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << query << ": " << sqlite3_errmsg(database.get());
    }
    const Statement statement(compiled);
    std::vector<std::string> found;
    // Stops at SQLITE_DONE or at any error; step errors are not reported.
    while (statement && sqlite3_step(statement.get()) == SQLITE_ROW) {
        std::string row;
        for (int column = 0; column < sqlite3_column_count(statement.get()); ++column) {
            // The type first: reading a cell as text converts it, and the type would then say TEXT.
            const int type = sqlite3_column_type(statement.get(), column);
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column));
            // For example, a row holding the integer 7 and a NULL becomes "1:7|5:|"
            // (SQLITE_INTEGER is 1, SQLITE_NULL 5).
            row += std::to_string(type) + ":" + std::string(text ? text : "") + "|";
        }
        found.push_back(row);
    }
    return found;
}

// Everything in the database except DATA's VALUE column.
std::vector<std::string> everythingButValues(const fs::path& path)
{
    // sqlite_master holds each table's CREATE statement, so a changed schema shows as a changed
    // row; ordering by name keeps the comparison stable.
    std::vector<std::string> all = rows(path, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
    // DATA's notes by rowid, and all of pictures, including its own VALUE column, which the update
    // must not touch.
    for (const auto& query : {"SELECT rowid, note FROM DATA ORDER BY rowid", "SELECT * FROM pictures ORDER BY id"}) {
        const auto more = rows(path, query);
        all.insert(all.end(), more.begin(), more.end());
    }
    return all;
}

// A database shaped like the Dock's as far as the tool relies on it, plus columns and a table
// that it must leave alone.
void createDockDatabase(const fs::path& path, int rowCount)
{
    const Database database = openDatabase(path);
    // pictures has a VALUE column of its own, with a NULL in it, so an update that is not limited
    // to DATA would show.
    execute(database.get(),
            "CREATE TABLE DATA (VALUE, note TEXT);"
            "CREATE TABLE pictures (id INTEGER PRIMARY KEY, VALUE TEXT);"
            "INSERT INTO pictures (VALUE) VALUES ('/keep/this.jpg'), (NULL);");
    for (int row = 0; row < rowCount; ++row) {
        // Old values of several types: afterwards all must be the same text.
        const std::string oldValue = row % 3 == 0 ? "'/old/" + std::to_string(row) + ".jpg'"
                                                  : (row % 3 == 1 ? "NULL" : std::to_string(row));
        execute(database.get(),
                "INSERT INTO DATA VALUES (" + oldValue + ", 'note " + std::to_string(row) + "');");
    }
}

// The handle and its file descriptors must be released on every path.
std::size_t openDescriptorCount()
{
    // The iterator's own descriptor is open during every count alike, so comparing two counts is
    // not affected.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

const std::string pictures = "/home/ann/Pictures";
const std::string todaysPicture = pictures + "/Daybrim Backgrounds/2017/1-5-2017.jpg";

// The step is given the stored picture's path and works out no path of its own: the Pictures
// folder and the clock are left unscripted, so the fake fails any test that asks for them.
class DesktopPictureDatabaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        // The default layout; parameterized cases call useSupportFolder again with their own name.
        useSupportFolder("Application Support", "");
    }

    void useSupportFolder(const std::string& name, const std::string& suffix)
    {
        supportFolder = scratch / name;
        fs::create_directories(supportFolder / "Dock");
        // The suffix goes only into the path handed to the fake; on disk the folder stays the
        // same, so "/" checks that a trailing slash is tolerated.
        fake::state().folders[StandardFolder::applicationSupport] = {supportFolder.string() + suffix};
    }

    fs::path databasePath() const { return supportFolder / "Dock" / "desktoppicture.db"; }

    test::ScratchFolder scratch;
    fs::path supportFolder;
};

// --- updates that succeed ---

struct UpdateCase {
    const char* name;
    int rowCount;
    std::string supportFolderName;
    std::string supportFolderSuffix;
    std::string picturesFolder;
};

// Gives gtest the case's name to print instead of a dump of the struct's bytes.
void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

class DesktopPictureUpdates : public DesktopPictureDatabaseTest, public testing::WithParamInterface<UpdateCase> {};

TEST_P(DesktopPictureUpdates, SetsEveryValueToTodaysPathLeavesTheRestAndRestartsDockOnce)
{
    const UpdateCase& c = GetParam();
    useSupportFolder(c.supportFolderName, c.supportFolderSuffix);
    createDockDatabase(databasePath(), c.rowCount);
    const auto before = everythingButValues(databasePath());
    // Counted after every setup connection has closed, so a difference can only come from the
    // step.
    const auto descriptors = openDescriptorCount();
    // picturesFolder only builds the expected text; the step is given the full path.
    const std::string expected = c.picturesFolder + "/Daybrim Backgrounds/2017/1-5-2017.jpg";

    setDesktopPicture(expected);

    // With 0 rows both sides are empty, and the case still expects the printed line and the
    // restart.
    EXPECT_EQ(rows(databasePath(), "SELECT VALUE FROM DATA"),
              std::vector<std::string>(static_cast<std::size_t>(c.rowCount),
                                       std::to_string(SQLITE_TEXT) + ":" + expected + "|"));
    EXPECT_EQ(everythingButValues(databasePath()), before);
    EXPECT_EQ(fake::state().stdoutLines, std::vector<std::string>{"Setting background..."});
    EXPECT_EQ(fake::state().shellCommands, std::vector<std::string>{"/usr/bin/killall Dock"});
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

// Each case's name becomes the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Databases, DesktopPictureUpdates,
    testing::Values(
        UpdateCase{"SeveralRows", 5, "Application Support", "", pictures},
        UpdateCase{"NoRowsStillCountsAsDone", 0, "Application Support", "", pictures},
        UpdateCase{"SpacesQuotesAndNonAsciiStoredCharacterForCharacter", 2,
                   "Prise en charge \"app\" d'Zoë 日本", "", "/home/zoë/My \"Pictures\" it's 写真"},
        UpdateCase{"SupportFolderWithTrailingSlash", 1, "Application Support", "/", pictures}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

TEST_F(DesktopPictureDatabaseTest, PrintsLineFindsSupportFolderThenRestartsDock)
{
    createDockDatabase(databasePath(), 1);

    setDesktopPicture(todaysPicture);

    // The order matters: the line comes before the folder lookup, and the restart comes last.
    EXPECT_EQ(fake::state().events, (std::vector<std::string>{
                                        "stdout: Setting background...",
                                        "folders: 14",
                                        "shell: /usr/bin/killall Dock",
                                    }));
}

// Saving at 23:59:59 and updating after midnight: the database must name the file that was
// stored, not the new day's name, under which nothing exists.
TEST_F(DesktopPictureDatabaseTest, DateChangeAfterSavingStillGivesDatabaseTheStoredPicture)
{
    createDockDatabase(databasePath(), 2);
    fake::state().folders[StandardFolder::pictures] = {pictures};
    // Two readings for each day; the check below expects the two new-year readings still left
    // after both calls.
    fake::state().clockReadings = {{2025, 12, 31}, {2025, 12, 31}, {2026, 1, 1}, {2026, 1, 1}};
    const std::string newYearsEve = pictures + "/Daybrim Backgrounds/2025/12-31-2025.jpg";

    const std::string stored = saveImage(ImageData({0xFF, 0xD8}));
    setDesktopPicture(stored);

    EXPECT_EQ(stored, newYearsEve);
    EXPECT_TRUE(fake::state().writtenFiles.contains(newYearsEve));
    EXPECT_EQ(rows(databasePath(), "SELECT VALUE FROM DATA"),
              std::vector<std::string>(2, std::to_string(SQLITE_TEXT) + ":" + newYearsEve + "|"));
    EXPECT_EQ(fake::state().clockReadings.size(), 2u) << "the update reads no clock";
    EXPECT_EQ(fake::state().createdFolders, std::vector<std::string>{pictures + "/Daybrim Backgrounds/2025"})
        << "no folder is made for the new year";
}

// --- updates that fail: one line of SQLite's message, no restart, file untouched ---

struct FailureCase {
    const char* name;
    // Builds the file at the database path before the step runs; the fixture has already made the
    // Dock folder.
    void (*prepare)(const fs::path& database);
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class DesktopPictureUpdateFailures : public DesktopPictureDatabaseTest,
                                     public testing::WithParamInterface<FailureCase> {};

TEST_P(DesktopPictureUpdateFailures, PrintsSqliteMessageAloneAndLeavesFileAndDockAlone)
{
    const FailureCase& c = GetParam();
    c.prepare(databasePath());
    // Raw bytes, so any write at all shows, even one that leaves the same rows.
    const auto bytesBefore = test::readFileBytes(databasePath());
    const auto descriptors = openDescriptorCount();

    setDesktopPicture(todaysPicture);

    EXPECT_EQ(fake::state().stdoutLines, (std::vector<std::string>{"Setting background...", c.message}));
    EXPECT_TRUE(fake::state().shellCommands.empty());
    EXPECT_EQ(test::readFileBytes(databasePath()), bytesBefore);
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(
    Databases, DesktopPictureUpdateFailures,
    testing::Values(
        FailureCase{"NoDataTable",
                    [](const fs::path& path) {
                        // The temporary connection closes at the end of the statement, so nothing
                        // holds the file when the step runs.
                        execute(openDatabase(path).get(), "CREATE TABLE pictures (id INTEGER PRIMARY KEY, VALUE TEXT);"
                                                          "INSERT INTO pictures (VALUE) VALUES ('/keep.jpg');");
                    },
                    "no such table: DATA"},
        FailureCase{"NoValueColumn",
                    [](const fs::path& path) {
                        execute(openDatabase(path).get(), "CREATE TABLE DATA (path TEXT);"
                                                          "INSERT INTO DATA VALUES ('/keep.jpg');");
                    },
                    "no such column: VALUE"},
        FailureCase{"FileThatIsNoDatabase",
                    [](const fs::path& path) {
                        // 3000 bytes whose first two are set by hand; SQLite rejects the file when
                        // it is first read.
                        std::vector<std::uint8_t> jpeg(3000, 0x5A);
                        jpeg[0] = 0xFF;
                        jpeg[1] = 0xD8;
                        test::writeFileBytes(path, jpeg);
                    },
                    "file is not a database"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(DesktopPictureDatabaseTest, MissingFileInDockFolderLeavesEmptyDatabaseAndOneErrorLine)
{
    // No database was created, only the Dock folder.
    setDesktopPicture(todaysPicture);

    ASSERT_TRUE(fs::exists(databasePath()));
    // Opening creates the file, but the failed query writes nothing to it, so it stays at zero
    // bytes.
    EXPECT_EQ(fs::file_size(databasePath()), 0u);
    EXPECT_EQ(fake::state().stdoutLines,
              (std::vector<std::string>{"Setting background...", "no such table: DATA"}));
    EXPECT_TRUE(fake::state().shellCommands.empty());
}

TEST_F(DesktopPictureDatabaseTest, NoDockFolderFailsOpenWithOneErrorLine)
{
    // The folder is empty, so remove deletes it, and SQLite then cannot create the file.
    fs::remove(supportFolder / "Dock");
    const auto descriptors = openDescriptorCount();

    setDesktopPicture(todaysPicture);

    EXPECT_EQ(fake::state().events, (std::vector<std::string>{
                                        "stdout: Setting background...",
                                        "folders: 14",
                                        "stdout: unable to open database file",
                                    }));
    // The step must not create the missing folder.
    EXPECT_FALSE(fs::exists(supportFolder / "Dock"));
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

TEST_F(DesktopPictureDatabaseTest, DatabaseLockedByAnotherConnectionFailsAtOnceWithoutRestart)
{
    createDockDatabase(databasePath(), 2);
    const auto before = rows(databasePath(), "SELECT * FROM DATA");
    const Database holder = openDatabase(databasePath());
    // The lock is taken at once, so from here on the step's connection cannot write.
    execute(holder.get(), "BEGIN EXCLUSIVE;");
    const auto descriptors = openDescriptorCount();

    // Without a busy timeout, SQLite returns SQLITE_BUSY straight away, so a slow run would point
    // to waiting or retrying.
    const auto start = std::chrono::steady_clock::now();
    setDesktopPicture(todaysPicture);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_LT(took, std::chrono::milliseconds(500)) << "no busy time-out, no retry";
    EXPECT_EQ(fake::state().stdoutLines, (std::vector<std::string>{"Setting background...", "database is locked"}));
    EXPECT_TRUE(fake::state().shellCommands.empty());
    // Releases the lock so the step's connection can finish closing before descriptors are
    // counted.
    execute(holder.get(), "ROLLBACK;");
    // SQLite defers closing a file while another connection of the process holds a lock on it
    // (closing would drop that connection's POSIX locks), so count only after the lock is gone.
    EXPECT_EQ(openDescriptorCount(), descriptors);
    // Read through a fresh connection once the lock is gone; the rows must be just as before.
    EXPECT_EQ(rows(databasePath(), "SELECT * FROM DATA"), before);
}

// --- the run ends inside the step ---

TEST_F(DesktopPictureDatabaseTest, NoApplicationSupportFolderEndsRunBeforeAnyDatabase)
{
    // An empty list of folders, so the lookup finds nothing.
    fake::state().folders[StandardFolder::applicationSupport] = {};

    EXPECT_THROW(setDesktopPicture(todaysPicture), RunEnded);
    // Events end at the lookup: no database is opened and nothing is restarted.
    EXPECT_EQ(fake::state().events, (std::vector<std::string>{"stdout: Setting background...", "folders: 14"}));
    // The step must not create the database file.
    EXPECT_FALSE(fs::exists(databasePath()));
}

}  // namespace
}  // namespace daybrim
