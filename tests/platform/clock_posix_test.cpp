/*
 * Checks that platform::readClock gives the local calendar date for whatever TZ the process holds
 * at the moment of reading, including after TZ changes between readings. The expected date comes
 * from tzset and localtime_r at instants taken just before and just after each reading, so a
 * reading that straddles midnight still passes. A final pair of readings in zones 25 hours apart
 * must give different dates.
 */
#include "platform/clock.hpp"

#include "tests/support/scoped_environment.hpp"

#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace daybrim {
namespace {

platform::LocalDate localDateAt(std::time_t instant)
{
    // localtime_r need not re-read TZ itself, so without tzset it could keep the zone from an
    // earlier call.
    tzset();
    std::tm local{};
    localtime_r(&instant, &local);
    // tm_year counts from 1900 and tm_mon from 0: tm_year 117, tm_mon 0 gives 2017, month 1.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

bool operator==(const platform::LocalDate& a, const platform::LocalDate& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::string text(const platform::LocalDate& date)
{
    return std::to_string(date.year) + "-" + std::to_string(date.month) + "-" + std::to_string(date.day);
}

// The reading equals the local date just before or just after it (a day may turn in between).
void expectLocalDateOfNow(const platform::LocalDate& reading, std::time_t before, std::time_t after)
{
    EXPECT_TRUE(reading == localDateAt(before) || reading == localDateAt(after))
        << "read " << text(reading) << ", local date " << text(localDateAt(before));
}

// UTC+14 and UTC-11 are 25 hours apart: at any instant their dates differ.
TEST(ClockPosix, FollowsTzChangedBetweenReadingsOnBothSidesOfTheDateLine)
{
    // Both zones are checked before TZ is touched, so a skip leaves the environment unchanged.
    for (const char* zone : {"Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
        if (!std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone)) {
            GTEST_SKIP() << "time zone data for " << zone << " is not installed (package tzdata)";
        }
    }
    test::ScopedEnvironment environment;
    // UTC comes first and last, so a reading that kept any earlier zone would disagree with its
    // expected date.
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago", "UTC"}) {
        SCOPED_TRACE(zone);
        environment.set("TZ", zone);
        const std::time_t before = std::time(nullptr);
        const platform::LocalDate reading = platform::readClock();
        expectLocalDateOfNow(reading, before, std::time(nullptr));
    }

    environment.set("TZ", "Pacific/Kiritimati");
    const platform::LocalDate east = platform::readClock();
    environment.set("TZ", "Pacific/Pago_Pago");
    const platform::LocalDate west = platform::readClock();
    EXPECT_FALSE(east == west) << "both " << text(east);
}

}  // namespace
}  // namespace daybrim
