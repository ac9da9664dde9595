// Standard output and standard error through C stdio, the same streams that the shell
// command's flush in shell_posix.cpp empties, so lines keep their order with a child's output.

#include "platform/output.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>

namespace daybrim::platform {
namespace {

void writeWholeLine(std::FILE* stream, std::string_view line)
{
    std::string text(line);
    text += '\n';
    // A standard stream that can no longer be written has nobody left to tell.
    std::ignore = std::fwrite(text.data(), 1, text.size(), stream);
    std::ignore = std::fflush(stream);
}

}  // namespace

void writeLine(std::string_view line)
{
    // A pipe or file makes stdout fully buffered; the flush shows progress as it happens.
    writeWholeLine(stdout, line);
}

void writeErrorLine(std::string_view line)
{
    writeWholeLine(stderr, line);
}

}  // namespace daybrim::platform
