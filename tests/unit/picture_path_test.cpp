/*
 * Checks how picturePath builds the picture's location: the first standard pictures folder, a
 * fixed backgrounds subfolder, a year folder taken from one clock reading, and a month-day-year
 * file name taken from a second reading. The steps run in a fixed order, folders, calendar check,
 * clock, folder creation, clock, and every call repeats them all. A missing pictures folder or a
 * non-Gregorian calendar ends the run early. A failed folder creation is only logged, and the path
 * is still returned. Each test resets the fake and scripts its folders and clock readings.
 */
#include "desktop/picture_path.hpp"

#include "archive/run_ended.hpp"
#include "tests/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace daybrim {
namespace {

using platform::LocalDate;
using platform::StandardFolder;

// The fake's only pictures folder unless a test replaces the list.
const std::string pictures = "/home/ann/Pictures";
const std::string backgrounds = pictures + "/Daybrim Backgrounds";

class PicturePathTest : public testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::state().folders[StandardFolder::pictures] = {pictures};
    }

    // Each clock event takes the next reading in order, so every picturePath call uses two of
    // them.
    static void scriptClock(std::vector<LocalDate> readings)
    {
        fake::state().clockReadings.assign(readings.begin(), readings.end());
    }
};

struct DatedCase {
    const char* name;
    LocalDate firstReading;
    LocalDate secondReading;
    std::string yearFolder;
    std::string fileName;
};

// Makes GoogleTest print the case name rather than the struct's raw bytes when a case fails.
void PrintTo(const DatedCase& c, std::ostream* out) { *out << c.name; }

class PicturePathDates : public PicturePathTest, public testing::WithParamInterface<DatedCase> {};

// createdFolders must hold exactly one entry, the year folder's full path.
TEST_P(PicturePathDates, NamesFolderAfterFirstReadingAndFileAfterSecond)
{
    const DatedCase& c = GetParam();
    scriptClock({c.firstReading, c.secondReading});

    EXPECT_EQ(picturePath(), backgrounds + "/" + c.yearFolder + "/" + c.fileName);
    EXPECT_EQ(fake::state().createdFolders, std::vector<std::string>{backgrounds + "/" + c.yearFolder});
    EXPECT_TRUE(fake::state().logEntries.empty());
}

// Year 999 gives the folder "999" but the file "3-4-0999.jpg", and 12345 keeps all five digits. In
// the midnight case the two readings differ, so the folder carries the first year and the file
// name the second.
INSTANTIATE_TEST_SUITE_P(
    Dates, PicturePathDates,
    testing::Values(
        DatedCase{"NoLeadingZeros", {2017, 1, 5}, {2017, 1, 5}, "2017", "1-5-2017.jpg"},
        DatedCase{"TwoDigitMonthAndDay", {2016, 12, 25}, {2016, 12, 25}, "2016", "12-25-2016.jpg"},
        DatedCase{"FileYearPaddedToFourDigitsFolderYearNot", {999, 3, 4}, {999, 3, 4}, "999", "3-4-0999.jpg"},
        DatedCase{"YearBeyondFourDigitsKeepsAllDigits", {12345, 6, 7}, {12345, 6, 7}, "12345", "6-7-12345.jpg"},
        DatedCase{"MidnightAtNewYearBetweenReadings", {2016, 12, 31}, {2017, 1, 1}, "2016", "1-1-2017.jpg"}),
    [](const testing::TestParamInfo<DatedCase>& info) { return info.param.name; });

// Only the order of recorded events is checked here, not the returned path.
TEST_F(PicturePathTest, AsksFoldersThenCalendarThenClockBeforeAndAfterCreatingTheFolder)
{
    scriptClock({{2017, 1, 5}, {2017, 1, 5}});

    std::ignore = picturePath();  // only the order of the calls matters here

    EXPECT_EQ(fake::state().events, (std::vector<std::string>{
                                        "folders: 19",
                                        "calendar",
                                        "clock",
                                        "mkdir: " + backgrounds + "/2017",
                                        "clock",
                                    }));
}

// The trailing slash of "/data/my pictures/" is kept, so the path contains "//", and the second
// folder is never used.
TEST_F(PicturePathTest, TakesFirstPicturesFolderAsItComesWithoutNormalising)
{
    fake::state().folders[StandardFolder::pictures] = {"/data/my pictures/", "/elsewhere"};
    scriptClock({{2017, 1, 5}, {2017, 1, 5}});

    EXPECT_EQ(picturePath(), "/data/my pictures//Daybrim Backgrounds/2017/1-5-2017.jpg");
}

// An empty folder list ends the run right after the folder query.
TEST_F(PicturePathTest, NoPicturesFolderEndsRunBeforeAnythingElse)
{
    fake::state().folders[StandardFolder::pictures] = {};

    EXPECT_THROW(picturePath(), RunEnded);
    EXPECT_EQ(fake::state().events, std::vector<std::string>{"folders: 19"});
}

// The calendar check fails, so neither the clock nor mkdir is reached.
TEST_F(PicturePathTest, NoGregorianCalendarEndsRunWithoutReadingClockOrCreatingFolder)
{
    fake::state().gregorian = false;

    EXPECT_THROW(picturePath(), RunEnded);
    EXPECT_EQ(fake::state().events, (std::vector<std::string>{"folders: 19", "calendar"}));
}

// The creation failure is logged once, the path is still returned, and the clock is still read
// both times.
TEST_F(PicturePathTest, FailedFolderCreationIsLoggedOnceAndPathStillReturned)
{
    const std::string yearFolder = backgrounds + "/2017";
    fake::state().folderFailures[yearFolder] = "cannot create \"" + yearFolder + "\": Not a directory";
    scriptClock({{2017, 1, 5}, {2017, 1, 5}});

    EXPECT_EQ(picturePath(), yearFolder + "/1-5-2017.jpg");
    EXPECT_EQ(fake::state().logEntries, std::vector<std::string>{fake::state().folderFailures[yearFolder]});
    EXPECT_EQ(fake::eventsStartingWith("clock").size(), 2u);
}

// The second call takes readings three and four, so its file name follows the fourth reading's
// day. The year folder is created again on each call.
TEST_F(PicturePathTest, EveryCallCreatesTheFolderAgainAndWorksTheDateOutAnew)
{
    scriptClock({{2017, 1, 5}, {2017, 1, 5}, {2017, 1, 5}, {2017, 1, 6}});

    EXPECT_EQ(picturePath(), backgrounds + "/2017/1-5-2017.jpg");
    EXPECT_EQ(picturePath(), backgrounds + "/2017/1-6-2017.jpg");
    EXPECT_EQ(fake::eventsStartingWith("mkdir: "),
              std::vector<std::string>(2, "mkdir: " + backgrounds + "/2017"));
}

}  // namespace
}  // namespace daybrim
