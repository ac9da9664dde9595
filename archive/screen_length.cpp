#include "archive/screen_length.hpp"

#include <limits>

namespace daybrim {

std::optional<std::int64_t> truncatedScreenLength(double measured)
{
    // Converting a double outside int64's range is undefined behaviour, so the range is tested
    // first; NaN fails both comparisons.
    constexpr double largest = 9223372036854774784.0;  // the largest double below 2^63
    constexpr double smallest = -9223372036854775808.0;
    if (!(measured <= largest && measured >= smallest)) return std::nullopt;
    return static_cast<std::int64_t>(measured);
}

std::optional<std::int64_t> doubledScreenLength(std::int64_t length)
{
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 2 + 1;  // 2^62
    if (length >= limit || length < -limit) return std::nullopt;
    return length + length;
}

}  // namespace daybrim
