#include "platform/screen.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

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
    {"WorkAreaOffScreenLeavesNothing", "", {{3000, 0, 1000, 1000}}, 0, {3000, 0, 0, 1000}, 1.0},
};

INSTANTIATE_TEST_SUITE_P(Xvfb, SessionProperties, ::testing::ValuesIn(sessionCases),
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
