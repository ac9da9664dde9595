// Pipes between a test process and the children it starts: a pair of owned ends, and reading
// what arrives on several of them at once.
#pragma once

#include "tests/support/unique_fd.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace daybrim::test {

// Both ends are close-on-exec, so a child gets one only where it is handed over on purpose.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

Pipe makePipe();

// A read end and the text that what arrives there is appended to.
struct PipeReading {
    int readEnd;
    std::string* text;
};

// Reads from every pipe until each has reached its end (all writers closed it), `enough` says
// so, or the deadline passes; whether it stopped before the deadline. Reading them together
// keeps a child that writes much to one of them from blocking on the other.
bool readPipes(const std::vector<PipeReading>& pipes,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
               const std::function<bool()>& enough = {});

}  // namespace daybrim::test
