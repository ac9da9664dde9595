#include "archive/screen_length.hpp"
#include "platform/screen.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace daybrim {
namespace {

using platform::mainScreen;
using platform::Rect;
using test::ScopedEnvironment;
using test::WorkArea;
using test::Xvfb;

void expectScreen(const std::optional<platform::Screen>& screen, Rect frame, double scale)
{
    ASSERT_TRUE(screen.has_value());
    EXPECT_DOUBLE_EQ(screen->visibleFrame.x, frame.x);
    EXPECT_DOUBLE_EQ(screen->visibleFrame.y, frame.y);
    EXPECT_DOUBLE_EQ(screen->visibleFrame.width, frame.width);
    EXPECT_DOUBLE_EQ(screen->visibleFrame.height, frame.height);
    EXPECT_DOUBLE_EQ(screen->backingScaleFactor, scale);
}

class XvfbScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::xvfbAvailable()) GTEST_SKIP() << "Xvfb, xrdb, xprop or xrandr is not installed";
    }
};

TEST_F(XvfbScreen, PlainScreenIsWholeScreenAtScaleOne)
{
    const Xvfb server(1920, 1080);
    ScopedEnvironment environment;
    environment.set("DISPLAY", server.display());
    expectScreen(mainScreen(), {0, 0, 1920, 1080}, 1.0);
}

// Root window properties as a desktop session would publish them, on a 2880x1800 screen.
struct SessionCase {
    const char* name;
    std::string resources;  // merged with xrdb when not empty
    std::vector<WorkArea> workAreas;  // _NET_WORKAREA, when not empty
    std::optional<long> currentDesktop;
    Rect frame;
    double scale;
};

void PrintTo(const SessionCase& session, std::ostream* out) { *out << session.name; }

class SessionProperties : public XvfbScreen, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionProperties, GiveVisibleFrameInPointsAndScaleFactor)
{
    const auto& session = GetParam();
    const Xvfb server(2880, 1800);
    if (!session.resources.empty()) server.mergeResources(session.resources);
    if (!session.workAreas.empty()) server.setWorkAreas(session.workAreas);
    if (session.currentDesktop) server.setCurrentDesktop(*session.currentDesktop);
    ScopedEnvironment environment;
    environment.set("DISPLAY", server.display());
    expectScreen(mainScreen(), session.frame, session.scale);
}

const SessionCase sessionCases[] = {
    // (1800 - 46) / 2 = 877 points: the panel's pixels are taken off before the division.
    {"PanelAtBottomAtDoubleDpi", "Xft.dpi: 192", {{0, 0, 2880, 1754}}, 0, {0, 0, 1440, 877}, 2.0},
    {"PanelAtTopAtDoubleDpi", "Xft.dpi: 192", {{0, 46, 2880, 1754}}, 0, {0, 23, 1440, 877}, 2.0},
    {"Dpi144IsScaleOneAndHalf", "Xft.dpi: 144", {}, std::nullopt, {0, 0, 1920, 1200}, 1.5},
    {"DpiAmongOtherResources", "Xft.antialias: 1\nXft.dpi: 192\nXcursor.size: 48", {}, std::nullopt,
     {0, 0, 1440, 900}, 2.0},
    {"OtherResourcesOnlyAreScaleOne", "Xft.antialias: 1\nXcursor.size: 48", {}, std::nullopt,
     {0, 0, 2880, 1800}, 1.0},
    {"ZeroDpiIsScaleOne", "Xft.dpi: 0", {}, std::nullopt, {0, 0, 2880, 1800}, 1.0},
    {"NegativeDpiIsScaleOne", "Xft.dpi: -192", {}, std::nullopt, {0, 0, 2880, 1800}, 1.0},
    {"WordDpiIsScaleOne", "Xft.dpi: large", {}, std::nullopt, {0, 0, 2880, 1800}, 1.0},
    {"DpiWithTrailingTextIsScaleOne", "Xft.dpi: 192dpi", {}, std::nullopt, {0, 0, 2880, 1800}, 1.0},
    {"CurrentDesktopChoosesItsWorkArea", "", {{0, 0, 2880, 1800}, {0, 46, 2880, 1754}}, 1, {0, 46, 2880, 1754},
     1.0},
    {"NoCurrentDesktopMeansTheFirst", "", {{0, 46, 2880, 1754}, {0, 0, 100, 100}}, std::nullopt,
     {0, 46, 2880, 1754}, 1.0},
    {"CurrentDesktopWithoutWorkAreaKeepsWholeScreen", "", {{0, 46, 2880, 1754}}, 1, {0, 0, 2880, 1800}, 1.0},
    // Window managers publish one work area across all monitors; only the main screen's part counts.
    {"WorkAreaAcrossMonitorsIsCutToScreen", "", {{0, 0, 5760, 1754}}, 0, {0, 0, 2880, 1754}, 1.0},
    {"WorkAreaOffScreenIsIgnored", "", {{3000, 0, 1000, 1000}}, 0, {0, 0, 2880, 1800}, 1.0},
};

INSTANTIATE_TEST_SUITE_P(Xvfb, SessionProperties, ::testing::ValuesIn(sessionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the tool asks the service for: the visible frame's size truncated toward zero, doubled
// when the scale factor exceeds 1.0 (as the picture size choice does).
struct AskedSize {
    std::int64_t width;
    std::int64_t height;
    bool operator==(const AskedSize&) const = default;
};

void PrintTo(const AskedSize& size, std::ostream* out) { *out << size.width << "x" << size.height; }

AskedSize askedSize(const platform::Screen& screen)
{
    const auto length = [&screen](double points) {
        const auto truncated = truncatedScreenLength(points).value();
        return 1.0 < screen.backingScaleFactor ? doubledScreenLength(truncated).value() : truncated;
    };
    return {length(screen.visibleFrame.width), length(screen.visibleFrame.height)};
}

// A whole screen at an Xft.dpi, and the size asked for, worked out by hand as
// truncate(pixels x 96 / dpi), doubled above 96 dpi.
struct DpiCase {
    int width;
    int height;
    int dpi;
    AskedSize asked;
};

void PrintTo(const DpiCase& dpiCase, std::ostream* out)
{
    *out << dpiCase.width << "x" << dpiCase.height << " at " << dpiCase.dpi << " dpi";
}

class ScreenAtDpi : public XvfbScreen, public ::testing::WithParamInterface<DpiCase> {};

// A size that is a whole number of points must not come out a hair below it: the tool truncates,
// so 1439.9999 points would ask for 2878 pixels instead of 2880.
TEST_P(ScreenAtDpi, AsksForTheSizeOfWholePoints)
{
    const auto& dpiCase = GetParam();
    const Xvfb server(dpiCase.width, dpiCase.height);
    server.mergeResources("Xft.dpi: " + std::to_string(dpiCase.dpi));
    ScopedEnvironment environment;
    environment.set("DISPLAY", server.display());

    const auto screen = mainScreen();
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(askedSize(*screen), dpiCase.asked);
    EXPECT_DOUBLE_EQ(screen->backingScaleFactor, dpiCase.dpi / 96.0);
    EXPECT_EQ(screen->visibleFrame.x, 0.0);
    EXPECT_EQ(screen->visibleFrame.y, 0.0);
}

const DpiCase dpiCases[] = {
    // Even sizes, where many lengths are whole numbers of points (1680x1050 at 112 dpi is 1440x900).
    {1680, 1050, 96, {1680, 1050}},
    {1680, 1050, 100, {3224, 2016}},
    {1680, 1050, 112, {2880, 1800}},
    {1680, 1050, 120, {2688, 1680}},
    {1680, 1050, 144, {2240, 1400}},
    {1680, 1050, 168, {1920, 1200}},
    {1680, 1050, 192, {1680, 1050}},
    {1680, 1050, 200, {1612, 1008}},
    {3200, 1800, 96, {3200, 1800}},
    {3200, 1800, 100, {6144, 3456}},
    {3200, 1800, 112, {5484, 3084}},
    {3200, 1800, 120, {5120, 2880}},
    {3200, 1800, 144, {4266, 2400}},
    {3200, 1800, 168, {3656, 2056}},
    {3200, 1800, 192, {3200, 1800}},
    {3200, 1800, 200, {3072, 1728}},
    // Odd sizes, mostly fractions of a point that truncate (1681x1051 at 112 dpi is 1440.86x900.86).
    {1681, 1051, 96, {1681, 1051}},
    {1681, 1051, 100, {3226, 2016}},
    {1681, 1051, 112, {2880, 1800}},
    {1681, 1051, 120, {2688, 1680}},
    {1681, 1051, 144, {2240, 1400}},
    {1681, 1051, 168, {1920, 1200}},
    {1681, 1051, 192, {1680, 1050}},
    {1681, 1051, 200, {1612, 1008}},
    {2879, 1799, 96, {2879, 1799}},
    {2879, 1799, 100, {5526, 3454}},
    {2879, 1799, 112, {4934, 3084}},
    {2879, 1799, 120, {4606, 2878}},
    {2879, 1799, 144, {3838, 2398}},
    {2879, 1799, 168, {3290, 2056}},
    {2879, 1799, 192, {2878, 1798}},
    {2879, 1799, 200, {2762, 1726}},
};

INSTANTIATE_TEST_SUITE_P(Xvfb, ScreenAtDpi, ::testing::ValuesIn(dpiCases), [](const auto& info) {
    const auto& dpiCase = info.param;
    return std::to_string(dpiCase.width) + "x" + std::to_string(dpiCase.height) + "At" + std::to_string(dpiCase.dpi) +
           "Dpi";
});

// A work area on a 1920x1080 screen: it trims the screen only where the two share some area.
struct WorkAreaCase {
    const char* name;
    WorkArea area;
    Rect frame;
};

void PrintTo(const WorkAreaCase& workAreaCase, std::ostream* out) { *out << workAreaCase.name; }

class WorkAreaOnScreen : public XvfbScreen, public ::testing::WithParamInterface<WorkAreaCase> {};

TEST_P(WorkAreaOnScreen, TrimsTheScreenOnlyWhereItOverlaps)
{
    const Xvfb server(1920, 1080);
    const auto& area = GetParam().area;
    server.setWorkArea(area.x, area.y, area.width, area.height);
    ScopedEnvironment environment;
    environment.set("DISPLAY", server.display());
    expectScreen(mainScreen(), GetParam().frame, 1.0);
}

const WorkAreaCase workAreaCases[] = {
    {"OffToTheRightIsIgnored", {3000, 0, 1000, 1000}, {0, 0, 1920, 1080}},
    {"BelowIsIgnored", {0, 2000, 1000, 1000}, {0, 0, 1920, 1080}},
    {"OffBothAxesIsIgnored", {3000, 2000, 1000, 1000}, {0, 0, 1920, 1080}},
    {"TouchingTheRightEdgeIsIgnored", {1920, 0, 100, 100}, {0, 0, 1920, 1080}},
    {"TouchingTheBottomEdgeIsIgnored", {0, 1080, 1920, 40}, {0, 0, 1920, 1080}},
    {"TouchingTheCornerIsIgnored", {1920, 1080, 100, 100}, {0, 0, 1920, 1080}},
    {"WithoutAreaIsIgnored", {100, 100, 0, 0}, {0, 0, 1920, 1080}},
    {"OverlappingTheCornerTrims", {1800, 1000, 500, 500}, {1800, 1000, 120, 80}},
    {"OnePixelInsideTrims", {1919, 0, 100, 1080}, {1919, 0, 1, 1080}},
    {"InsideTrims", {100, 40, 1720, 1000}, {100, 40, 1720, 1000}},
};

INSTANTIATE_TEST_SUITE_P(Xvfb, WorkAreaOnScreen, ::testing::ValuesIn(workAreaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Root window properties that no window manager should publish; each is passed over without an X error.
struct MalformedCase {
    const char* name;
    std::vector<std::vector<std::string>> commands;
    Rect frame;
};

void PrintTo(const MalformedCase& malformed, std::ostream* out) { *out << malformed.name; }

class MalformedProperties : public XvfbScreen, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedProperties, AreIgnored)
{
    const Xvfb server(2880, 1800);
    for (const auto& command : GetParam().commands) server.runClient(command);
    ScopedEnvironment environment;
    environment.set("DISPLAY", server.display());
    expectScreen(mainScreen(), GetParam().frame, 1.0);
}

std::vector<std::string> setRootProperty(const char* name, const char* format, const char* value)
{
    return {"xprop", "-root", "-f", name, format, "-set", name, value};
}

const MalformedCase malformedCases[] = {
    {"WorkAreaAsText", {setRootProperty("_NET_WORKAREA", "8s", "0, 46, 2880, 1754")}, {0, 0, 2880, 1800}},
    {"WorkAreaOf16BitItems", {setRootProperty("_NET_WORKAREA", "16c", "0, 46, 2880, 1754")}, {0, 0, 2880, 1800}},
    {"WorkAreaOfThreeItems", {setRootProperty("_NET_WORKAREA", "32c", "0, 46, 2880")}, {0, 0, 2880, 1800}},
    {"CurrentDesktopAsText",
     {setRootProperty("_NET_WORKAREA", "32c", "0, 46, 2880, 1754, 0, 0, 2880, 1800"),
      setRootProperty("_NET_CURRENT_DESKTOP", "8s", "1")},
     {0, 46, 2880, 1754}},
    {"CurrentDesktopAtLargestCardinal",
     {setRootProperty("_NET_WORKAREA", "32c", "0, 46, 2880, 1754"),
      setRootProperty("_NET_CURRENT_DESKTOP", "32c", "4294967295")},
     {0, 0, 2880, 1800}},
};

INSTANTIATE_TEST_SUITE_P(Xvfb, MalformedProperties, ::testing::ValuesIn(malformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Xvfb has one output, "screen"; its CRTC can show a mode smaller than the X screen.
void showSmallerMode(const Xvfb& server)
{
    server.runClient({"xrandr", "--newmode", "small", "0", "1920", "0", "0", "0", "1080", "0", "0", "0"});
    server.runClient({"xrandr", "--addmode", "screen", "small"});
    server.runClient({"xrandr", "--fb", "2880x1800", "--output", "screen", "--mode", "small"});
}

TEST_F(XvfbScreen, FrameIsTheCrtcNotTheWholeXScreen)
{
    const Xvfb server(2880, 1800);
    showSmallerMode(server);
    ScopedEnvironment environment;
    environment.set("DISPLAY", server.display());
    expectScreen(mainScreen(), {0, 0, 1920, 1080}, 1.0);
}

TEST_F(XvfbScreen, FrameIsThePrimaryOutputsCrtcCutByWorkArea)
{
    const Xvfb server(2880, 1800);
    showSmallerMode(server);
    server.runClient({"xrandr", "--output", "screen", "--primary"});
    server.setWorkArea(0, 0, 2880, 1754);
    server.mergeResources("Xft.dpi: 192");
    ScopedEnvironment environment;
    environment.set("DISPLAY", server.display());
    expectScreen(mainScreen(), {0, 0, 960, 540}, 2.0);
}

// The work area is measured against the main screen, not the X screen around it.
TEST_F(XvfbScreen, WorkAreaBesideTheCrtcIsIgnored)
{
    const Xvfb server(2880, 1800);
    showSmallerMode(server);
    server.setWorkArea(1920, 0, 960, 1800);
    ScopedEnvironment environment;
    environment.set("DISPLAY", server.display());
    expectScreen(mainScreen(), {0, 0, 1920, 1080}, 1.0);
}

TEST_F(XvfbScreen, WithoutActiveCrtcFrameIsWholeXScreen)
{
    const Xvfb server(2880, 1800);
    server.runClient({"xrandr", "--output", "screen", "--off", "--fb", "1600x900"});
    ScopedEnvironment environment;
    environment.set("DISPLAY", server.display());
    expectScreen(mainScreen(), {0, 0, 1600, 900}, 1.0);
}

TEST(MainScreen, NoneWithoutDisplayVariable)
{
    ScopedEnvironment environment;
    environment.unset("DISPLAY");
    EXPECT_FALSE(mainScreen().has_value());
}

TEST(MainScreen, NoneWithEmptyDisplayVariable)
{
    ScopedEnvironment environment;
    environment.set("DISPLAY", "");
    EXPECT_FALSE(mainScreen().has_value());
}

TEST(MainScreen, NoneWhenDisplayCannotBeOpened)
{
    // Xvfb -displayfd takes the lowest free numbers, so one this high is free unless its lock says otherwise.
    int number = 59999;
    while (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) ++number;
    ScopedEnvironment environment;
    environment.set("DISPLAY", std::string(":").append(std::to_string(number)));
    EXPECT_FALSE(mainScreen().has_value());
}

}  // namespace
}  // namespace daybrim
