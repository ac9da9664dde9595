// Ending a run early.
#pragma once

#include <stdexcept>
#include <string>

namespace daybrim {

// Thrown where a step cannot deliver what the next step needs. Nothing later runs and nothing
// done is undone; main catches it once, reports the reason on standard error and exits with 1.
class RunEnded : public std::runtime_error {
public:
    explicit RunEnded(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace daybrim
