// Choosing the picture's size from the main screen, and the one probe that decides it.
#include "archive/picture_size_choice.hpp"
#include "archive/run_ended.hpp"
#include "archive/screen_length.hpp"
#include "tests/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace daybrim {
namespace {

using Strings = std::vector<std::string>;

// Every probe address is this base plus a suffix, so probe() scripts a reply only for the exact
// address that resolutionSuffix asks about with the same base.
const std::string base = "http://archive.test/pictures/sample-1";

class PictureSizeChoice : public ::testing::Test {
protected:
    // Clears the fake's shared state so that scripted screens, probe replies, printed lines and
    // log entries don't carry over from one test to the next.
    void SetUp() override { fake::reset(); }

    // Marks the screen as scripted so the fake reports this frame, placed at the origin, with the
    // given width, height and scale factor.
    static void screen(double width, double height, double factor)
    {
        fake::state().screenScripted = true;
        fake::state().screen = platform::Screen{{0, 0, width, height}, factor};
    }
    // Scripts the status the fake returns when base plus this suffix is probed.
    static void probe(const std::string& suffix, long status)
    {
        fake::state().probes[base + suffix] = platform::ProbeResult{std::nullopt, status};
    }
};

// A 2.0 factor doubles 1440x877 to 2880x1754, and a 200 status keeps that size, prints one line
// and makes exactly one probe.
TEST_F(PictureSizeChoice, FoundSizeIsKeptAndAnnounced)
{
    screen(1440, 877, 2.0);
    probe("_2880x1754.jpg", 200);
    EXPECT_EQ(resolutionSuffix(base), "_2880x1754.jpg");
    EXPECT_EQ(fake::state().stdoutLines, Strings{"Background for 2880x1754 found."});
    EXPECT_EQ(fake::eventsStartingWith("probe: "), Strings{"probe: " + base + "_2880x1754.jpg"});
}

// After a 404 the suffix falls back to 1920x1080, which is used without a second probe, and a
// plain miss writes no log entry.
TEST_F(PictureSizeChoice, MissingSizeFallsBackWithoutProbingTheFallback)
{
    screen(1440, 877, 2.0);
    probe("_2880x1754.jpg", 404);
    EXPECT_EQ(resolutionSuffix(base), "_1920x1080.jpg");
    EXPECT_EQ(fake::state().stdoutLines,
              (Strings{"No background for 2880x1754 was found.", "Using 1920x1080 instead."}));
    EXPECT_EQ(fake::eventsStartingWith("probe: ").size(), 1U);
    EXPECT_TRUE(fake::state().logEntries.empty());
}

struct Measure {
    const char* name;
    double width;
    double height;
    double factor;
    std::string resolution;
};

class PictureSizeChoiceMeasures : public PictureSizeChoice, public ::testing::WithParamInterface<Measure> {};

// Each case scripts 200 for its expected size, so the returned suffix and the announced line both
// show which size was computed.
TEST_P(PictureSizeChoiceMeasures, AsksForTheTruncatedAndPossiblyDoubledSize)
{
    const Measure& m = GetParam();
    screen(m.width, m.height, m.factor);
    probe("_" + m.resolution + ".jpg", 200);
    EXPECT_EQ(resolutionSuffix(base), "_" + m.resolution + ".jpg");
    EXPECT_EQ(fake::state().stdoutLines, Strings{"Background for " + m.resolution + " found."});
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Traced: 1439.75x876.5 truncates to 1439x876 and then doubles to 2878x1752. A factor of 3 still
// only doubles, so 1000 becomes 2000. A NaN factor, like any factor at or below one, leaves the
// size undoubled. 4611686018427387392 doubles to 9223372036854774784, the largest double below
// 2^63, which passes on its own.
INSTANTIATE_TEST_SUITE_P(
    Screens, PictureSizeChoiceMeasures,
    ::testing::Values(
        Measure{"TruncatesBeforeDoubling", 1439.75, 876.5, 2.0, "2878x1752"},
        Measure{"FactorOneKeepsTheSize", 1920, 1080, 1.0, "1920x1080"},
        Measure{"FactorJustAboveOneDoubles", 1920, 1080, 1.0000001, "3840x2160"},
        Measure{"FactorThreeDoublesNeverTriples", 1000, 500, 3.0, "2000x1000"},
        Measure{"FactorBelowOneKeepsTheSize", 1000, 500, 0.5, "1000x500"},
        Measure{"NanFactorKeepsTheSize", 1000, 500, nan, "1000x500"},
        Measure{"ZeroIsNotSpecial", 0, 0, 2.0, "0x0"},
        Measure{"NegativeTruncatesTowardZero", -10.9, 5.9, 1.0, "-10x5"},
        Measure{"UpperBoundPasses", 9223372036854774784.0, 1, 1.0, "9223372036854774784x1"},
        Measure{"LowerBoundPasses", -9223372036854775808.0, 1, 1.0, "-9223372036854775808x1"},
        Measure{"LargestDoublableDouble", 4611686018427387392.0, 1, 2.0, "9223372036854774784x2"},
        Measure{"SmallestDoublable", -4611686018427387904.0, -1, 2.0, "-9223372036854775808x-2"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadMeasure {
    const char* name;
    double width;
    double height;
    double factor;
};

class PictureSizeChoiceEndsRun : public PictureSizeChoice, public ::testing::WithParamInterface<BadMeasure> {};

// A bad measure must throw RunEnded before any probe is made or any line is printed.
TEST_P(PictureSizeChoiceEndsRun, BeforeAnyProbeOrLine)
{
    const BadMeasure& m = GetParam();
    screen(m.width, m.height, m.factor);
    EXPECT_THROW(resolutionSuffix(base), RunEnded);
    EXPECT_TRUE(fake::eventsStartingWith("probe: ").empty());
    EXPECT_TRUE(fake::state().stdoutLines.empty());
}

constexpr double inf = std::numeric_limits<double>::infinity();

// 2^63 itself and the next double below -2^63 are rejected, and doubling 2^62 would exceed the
// signed 64-bit maximum.
INSTANTIATE_TEST_SUITE_P(
    Screens, PictureSizeChoiceEndsRun,
    ::testing::Values(
        BadMeasure{"NanWidth", nan, 1080, 1.0},
        BadMeasure{"NanHeight", 1920, nan, 1.0},
        BadMeasure{"InfiniteWidth", inf, 1080, 1.0},
        BadMeasure{"NegativeInfiniteHeight", 1920, -inf, 1.0},
        BadMeasure{"PastUpperBound", 9223372036854775808.0, 1080, 1.0},
        BadMeasure{"PastLowerBound", -9223372036854777856.0, 1080, 1.0},
        BadMeasure{"DoubledWidthOverflows", 4611686018427387904.0, 1080, 2.0},
        BadMeasure{"DoubledHeightUnderflows", 1920, -4611686018427388928.0, 2.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A scripted absence of a main screen ends the run the same way a bad measure does.
TEST_F(PictureSizeChoice, NoMainScreenEndsRunBeforeAnyRequest)
{
    fake::state().screenScripted = true;
    fake::state().screen = std::nullopt;
    EXPECT_THROW(resolutionSuffix(base), RunEnded);
    EXPECT_TRUE(fake::eventsStartingWith("probe: ").empty());
    EXPECT_TRUE(fake::state().stdoutLines.empty());
}

// The doubling is checked on the integer: 2^62-1 doubles to 2^63-2, 2^62 gives no result, -2^62
// reaches exactly the minimum, and one less than that gives no result.
TEST(ScreenLength, DoublingStaysWithinTheSigned64BitRange)
{
    EXPECT_EQ(doubledScreenLength(4611686018427387903), 9223372036854775806);
    EXPECT_EQ(doubledScreenLength(4611686018427387904), std::nullopt);
    EXPECT_EQ(doubledScreenLength(-4611686018427387904), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(doubledScreenLength(-4611686018427387905), std::nullopt);
}

}  // namespace
}  // namespace daybrim
