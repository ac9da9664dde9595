/*
 * Chooses the picture size suffix from the main screen. The lengths are truncated to integers and
 * doubled when the scale factor exceeds 1.0, then that size is probed once at the service, with
 * 1920x1080 as the unprobed fallback. The two helpers turn screen_length's empty results into a
 * RunEnded naming the dimension.
 */
#include "archive/picture_size_choice.hpp"

#include "archive/picture_existence_probe.hpp"
#include "archive/run_ended.hpp"
#include "archive/screen_length.hpp"
#include "platform/output.hpp"
#include "platform/screen.hpp"

#include <cstdint>
#include <string>

namespace daybrim {

namespace {

std::int64_t truncatedLength(double measured, const char* what)
{
    const auto length = truncatedScreenLength(measured);
    if (!length) throw RunEnded(std::string("the main screen's ") + what + " is not a finite number within range");
    return *length;
}

std::int64_t doubledLength(std::int64_t length, const char* what)
{
    const auto doubled = doubledScreenLength(length);
    if (!doubled) throw RunEnded(std::string("the main screen's ") + what + " is out of range when doubled");
    return *doubled;
}

}  // namespace

std::string resolutionSuffix(const std::string& pictureBaseAddress)
{
    const auto screen = platform::mainScreen();
    if (!screen) throw RunEnded("there is no main screen (no X display could be opened)");

    // A visible frame of 1439.5 by 900.0 truncates to 1439 and 900; at a factor of 2.0 these
    // become 2878 and 1800, giving "_2878x1800.jpg".
    std::int64_t width = truncatedLength(screen->visibleFrame.width, "width");
    std::int64_t height = truncatedLength(screen->visibleFrame.height, "height");
    // Only whether the factor exceeds 1.0 counts: a factor of 3.0 doubles too, and NaN does not.
    if (1.0 < screen->backingScaleFactor) {
        width = doubledLength(width, "width");
        height = doubledLength(height, "height");
    }

    const std::string resolution = std::to_string(width) + "x" + std::to_string(height);
    const std::string sizeSuffix = "_" + resolution + ".jpg";
    // Any status other than 200 picks the fallback, which is returned without a probe of its own.
    if (urlExists(pictureBaseAddress + sizeSuffix)) {
        platform::writeLine("Background for " + resolution + " found.");
        return sizeSuffix;
    }
    platform::writeLine("No background for " + resolution + " was found.");
    platform::writeLine("Using 1920x1080 instead.");
    return "_1920x1080.jpg";
}

}  // namespace daybrim
