#include "desktop/desktop_picture_database.hpp"

#include "archive/run_ended.hpp"
#include "platform/folders.hpp"
#include "platform/output.hpp"
#include "platform/shell.hpp"

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace daybrim {

namespace {

struct CloseDatabase {
    void operator()(sqlite3* database) const
    {
        std::ignore = sqlite3_close(database);  // nothing is left to do about a failed close
    }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const
    {
        std::ignore = sqlite3_finalize(statement);  // a failed step has been reported already
    }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Joins as a path component: exactly one "/" between the folder and the component.
std::string appendingPathComponent(const std::string& folder, const std::string& component)
{
    if (folder.empty()) return component;
    const auto lastKept = folder.find_last_not_of('/');
    const std::string base = lastKept == std::string::npos ? "" : folder.substr(0, lastKept + 1);
    return base + "/" + component;
}

// Sets VALUE of every row of DATA to the picture path. Yields SQLite's message on failure. The
// statement is finalized before returning, so the handle can be closed after the restart. No
// busy handler is set: a database that another connection holds locked fails at once.
std::optional<std::string> pointEveryEntryAt(sqlite3* database, const std::string& picture)
{
    sqlite3_stmt* compiled = nullptr;
    const int prepared = sqlite3_prepare_v2(database, "UPDATE DATA SET VALUE = ?", -1, &compiled, nullptr);
    const Statement statement(compiled);
    if (prepared != SQLITE_OK) return sqlite3_errmsg(database);

    if (sqlite3_bind_text64(statement.get(), 1, picture.data(), picture.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK) {
        return sqlite3_errmsg(database);
    }
    if (sqlite3_step(statement.get()) != SQLITE_DONE) return sqlite3_errmsg(database);
    return std::nullopt;
}

}  // namespace

void setDesktopPicture(const std::string& storedPicture)
{
    platform::writeLine("Setting background...");
    const std::vector<std::string> supportFolders =
        platform::userFolders(platform::StandardFolder::applicationSupport);
    if (supportFolders.empty()) throw RunEnded("the user has no Application Support folder");
    const std::string databasePath = appendingPathComponent(supportFolders.front(), "Dock/desktoppicture.db");

    // sqlite3_open hands back a handle even when the open fails; it carries the message and
    // must be closed all the same.
    sqlite3* opened = nullptr;
    const int openResult = sqlite3_open(databasePath.c_str(), &opened);
    const Database database(opened);
    if (openResult != SQLITE_OK) {
        platform::writeLine(sqlite3_errmsg(database.get()));
        return;
    }

    // The path that the save wrote, not one worked out anew: past midnight that would name a
    // file that this run never stored.
    if (const auto failure = pointEveryEntryAt(database.get(), storedPicture)) {
        platform::writeLine(*failure);
        return;
    }
    platform::runShellCommand("/usr/bin/killall Dock");
}

}  // namespace daybrim
