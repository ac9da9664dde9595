// Turning a measured screen length into the integer of a picture size.
#pragma once

#include <cstdint>
#include <optional>

namespace daybrim {

// The length truncated toward zero, or none when it is not a finite number within
// [-2^63, 2^63 - 1024], the doubles that fit a signed 64-bit integer.
std::optional<std::int64_t> truncatedScreenLength(double measured);

// Twice the length, or none when that leaves the signed 64-bit range.
std::optional<std::int64_t> doubledScreenLength(std::int64_t length);

}  // namespace daybrim
