// The local clock and the Gregorian calendar.
#pragma once

#include <cstdint>

namespace daybrim::platform {

// A reading of the clock as a local date in the Gregorian calendar.
struct LocalDate {
    std::int64_t year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};

// Whether a Gregorian calendar can be had.
bool gregorianCalendarAvailable();

// Reads the clock now and gives the local date.
LocalDate readClock();

}  // namespace daybrim::platform
