// Runs test code in a forked child whose standard output and standard error are pipes, and
// hands back what the child wrote there. The child ends with _exit, so stdio buffers that the
// code under test left unflushed are lost, as they would be if the process were killed.
#pragma once

#include <functional>
#include <string>

namespace daybrim::test {

struct ChildOutput {
    std::string standardOutput;
    std::string standardError;
    int exitCode = -1;  // -1 when the child did not exit normally
};

// The body's return value is the child's exit code. An exception escaping the body is written
// to standard error and gives the exit code 99.
ChildOutput runInChild(const std::function<int()>& body);

}  // namespace daybrim::test
