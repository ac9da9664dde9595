// The local clock; the C library's broken-down time is always Gregorian.

#include "platform/clock.hpp"

#include <ctime>
#include <stdexcept>

namespace daybrim::platform {

bool gregorianCalendarAvailable()
{
    return true;
}

LocalDate readClock()
{
    // localtime_r need not look at TZ again (glibc's does not); tzset makes it follow a TZ
    // changed since the last reading.
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        throw std::runtime_error("the local time of the clock cannot be represented");
    }
    return LocalDate{
        .year = static_cast<std::int64_t>(local.tm_year) + 1900,
        .month = local.tm_mon + 1,
        .day = local.tm_mday,
    };
}

}  // namespace daybrim::platform
