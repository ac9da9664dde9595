#include "desktop/picture_path.hpp"

#include "archive/run_ended.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/log.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace daybrim {

namespace {

// The year as the pattern "yyyy" writes it: at least four digits, so 999 is "0999".
std::string yearOfAtLeastFourDigits(std::int64_t year)
{
    std::string digits = std::to_string(year);
    const std::size_t signWidth = year < 0 ? 1 : 0;
    const std::size_t width = 4 + signWidth;
    if (digits.size() < width) digits.insert(signWidth, width - digits.size(), '0');
    return digits;
}

// The date in the pattern "M-d-yyyy": month and day without leading zeros.
std::string dateText(const platform::LocalDate& date)
{
    return std::to_string(date.month) + "-" + std::to_string(date.day) + "-" +
           yearOfAtLeastFourDigits(date.year);
}

}  // namespace

std::string picturePath()
{
    const std::vector<std::string> picturesFolders = platform::userFolders(platform::StandardFolder::pictures);
    if (picturesFolders.empty()) throw RunEnded("the user has no Pictures folder");

    // The folder's year comes from its own clock reading, taken before the folder is made; the
    // file name reads the clock again afterwards, so the two can straddle midnight.
    std::optional<std::int64_t> year;
    if (platform::gregorianCalendarAvailable()) year = platform::readClock().year;

    std::string folder = picturesFolders.front() + "/Daybrim Backgrounds";
    if (!year) throw RunEnded("no Gregorian calendar is available to name the picture's year folder");
    folder += '/';
    folder += std::to_string(*year);

    // A folder that cannot be made is only logged: the write into it then fails on its own.
    if (const auto failure = platform::createFolderWithIntermediates(folder)) platform::logError(*failure);

    return folder + "/" + dateText(platform::readClock()) + ".jpg";
}

}  // namespace daybrim
