// The main screen.
#pragma once

#include <optional>

namespace daybrim::platform {

struct Rect {
    double x;
    double y;
    double width;
    double height;
};

struct Screen {
    // The usable part of the screen (without panels and docks), in points.
    Rect visibleFrame;
    // Pixels per point.
    double backingScaleFactor;
};

// The main screen, or none when there is no display.
std::optional<Screen> mainScreen();

}  // namespace daybrim::platform
