// Runs a command line through /bin/sh and waits for it.

#include "platform/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

namespace daybrim::platform {

void runShellCommand(const std::string& commandLine)
{
    // The child writes to the same stdout: whatever stdio still holds must come out before it.
    std::ignore = std::fflush(stdout);  // a stdout that cannot be written has nobody to tell
    // The command's outcome is not reported: a failed Dock restart leaves the run complete.
    std::ignore = std::system(commandLine.c_str());
}

}  // namespace daybrim::platform
