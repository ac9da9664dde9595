// Running a command through the shell.
#pragma once

#include <string>

namespace daybrim::platform {

// Flushes standard output, then runs the command line through the shell and waits for it to end.
// Its result is not reported.
void runShellCommand(const std::string& commandLine);

}  // namespace daybrim::platform
