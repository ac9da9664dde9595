// A stand-in for the Dock's desktop-picture database, made and read with the SQLite C API.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace daybrim::test::e2e {

enum class DockTables {
    dataAndPictures,  // DATA(key, VALUE) with a few rows, and a table the tool must not touch
    picturesOnly,     // the other table alone: the tool's update has no DATA to change
};

// Creates the database file (and its folder) with the tables and their starting rows.
void createDockDatabase(const std::filesystem::path& file, DockTables tables);

// A row as text; a NULL column is none.
using Row = std::vector<std::optional<std::string>>;

// Runs the query on the database, opened read-only, and yields every row.
std::vector<Row> queryRows(const std::filesystem::path& file, const std::string& query);

}  // namespace daybrim::test::e2e
