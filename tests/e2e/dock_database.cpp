/*
 * Builds and reads the tests' Dock database through the SQLite C API. createDockDatabase makes the
 * folder, opens the file with create rights and runs one script that adds the pictures table and,
 * for dataAndPictures, the DATA table with its starting rows. queryRows opens the file read-only,
 * prepares the query, steps through each row and turns every column into optional text.
 * Connections and statements live in unique_ptr wrappers, so they are closed or finalized on every
 * throw path as well.
 */
#include "tests/e2e/dock_database.hpp"

#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <tuple>

namespace daybrim::test::e2e {

namespace {

struct DatabaseCloser {
    void operator()(sqlite3* handle) const { std::ignore = sqlite3_close(handle); }  // nothing to do on failure
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const
    {
        std::ignore = sqlite3_finalize(statement);  // repeats the last step's error, already handled
    }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Database openDatabase(const std::filesystem::path& file, int flags)
{
    sqlite3* handle = nullptr;
    const int result = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
    // Wrapped before the result is checked: sqlite3_open_v2 can hand back a handle even on
    // failure, and that handle supplies the error message and still has to be closed.
    Database database(handle);
    if (result != SQLITE_OK) {
        throw std::runtime_error("cannot open " + file.string() + ": " + sqlite3_errmsg(handle));
    }
    return database;
}

constexpr char pictureTable[] = R"sql(
    CREATE TABLE pictures (space_id INTEGER, display_id INTEGER, VALUE TEXT);
    INSERT INTO pictures VALUES (1, 1, 'left alone'), (2, NULL, 'also left alone');
)sql";

constexpr char dataTable[] = R"sql(
    CREATE TABLE DATA (key INTEGER, VALUE TEXT);
    INSERT INTO DATA VALUES (1, '/Library/Desktop Pictures/Old.jpg'),
                            (7, 'Ürsprünglich "alt".jpg'),
                            (3, NULL);
)sql";

}  // namespace

void createDockDatabase(const std::filesystem::path& file, DockTables tables)
{
    std::filesystem::create_directories(file.parent_path());
    const Database database = openDatabase(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    std::string script = pictureTable;
    // With picturesOnly the script makes the pictures table alone, so DATA does not exist.
    if (tables == DockTables::dataAndPictures) script += dataTable;
    char* message = nullptr;
    if (sqlite3_exec(database.get(), script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string reason = message != nullptr ? message : "unknown error";
        // sqlite3_free does nothing when given a null pointer, so this is fine when no message was
        // set.
        sqlite3_free(message);
        throw std::runtime_error("cannot fill " + file.string() + ": " + reason);
    }
}

std::vector<Row> queryRows(const std::filesystem::path& file, const std::string& query)
{
    const Database database = openDatabase(file, SQLITE_OPEN_READONLY);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(database.get(), query.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        throw std::runtime_error("cannot prepare \"" + query + "\": " + sqlite3_errmsg(database.get()));
    }
    const Statement statement(raw);
    std::vector<Row> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        Row row;
        for (int column = 0; column < sqlite3_column_count(statement.get()); ++column) {
            // A NULL column gives a null pointer here and becomes none; any other value is read as
            // text.
            const auto* text = sqlite3_column_text(statement.get(), column);
            row.push_back(text == nullptr ? std::nullopt
                                          : std::optional<std::string>(reinterpret_cast<const char*>(text)));
        }
        rows.push_back(std::move(row));
    }
    // The loop also stops on an error step; any result other than SQLITE_DONE means the rows are
    // incomplete.
    if (step != SQLITE_DONE) {
        throw std::runtime_error("cannot run \"" + query + "\": " + sqlite3_errmsg(database.get()));
    }
    return rows;
}

}  // namespace daybrim::test::e2e
