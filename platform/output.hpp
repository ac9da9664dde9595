// The process's standard output and standard error.
#pragma once

#include <string_view>

namespace daybrim::platform {

// Writes the line and a line feed to standard output and flushes at once.
void writeLine(std::string_view line);

// Writes the line and a line feed to standard error.
void writeErrorLine(std::string_view line);

}  // namespace daybrim::platform
