// Runs of the real tool that end early: exit status 1 with a "daybrim: " line on standard error,
// standard output stopping at the step that met the condition, and nothing changed on disk.

#include "tests/e2e/tool_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <utility>

namespace daybrim::test::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char goodReply[] = R"({"images":[{"urlbase":"/e2e/dusk","title":"Dusk"}]})";
constexpr char duskAtScreenSize[] = "//e2e/dusk_2880x1754.jpg";
constexpr char duskAtFallbackSize[] = "//e2e/dusk_1920x1080.jpg";

struct EarlyEnd {
    std::string name;
    std::optional<Response> reply;  // none: the reply target is not served (404)
    std::vector<std::pair<std::string, std::vector<Response>>> pictures;
    Lines out;
    bool logged;                    // whether a log entry precedes the "daybrim: " line
    std::optional<Lines> requests;  // none: not checked
    Network network = Network::shared;
    bool display = true;
};

void PrintTo(const EarlyEnd& end, std::ostream* out) { *out << end.name; }

EarlyEnd replyEnd(std::string name, const std::string& body, bool logged)
{
    return {std::move(name), Response::ok(body), {}, endedInReply, logged, Lines{replyTarget}};
}

std::vector<EarlyEnd> earlyEnds()
{
    using B = Response::Behaviour;
    return {
        // The service cannot be reached.
        {"NoRouteToTheService", Response::ok(goodReply), {}, endedInReply, false, Lines{},
         Network::isolatedWithoutLoopback},
        {"NothingListensAtTheService", Response::ok(goodReply), {}, endedInReply, false, Lines{},
         Network::isolatedWithLoopback},
        {"ConnectionClosedBeforeTheReply", withBehaviour(Response::ok(goodReply), B::closeWithoutResponse), {},
         endedInReply, false, Lines{replyTarget}},
        {"ReplyNotFound", std::nullopt, {}, endedInReply, false, Lines{replyTarget}},
        {"ReplyServerError", Response::withStatus(500, goodReply), {}, endedInReply, false, Lines{replyTarget}},

        // The reply does not parse as a JSON object: the parser's error is logged.
        replyEnd("ReplyNotJson", "<html><body>Archive</body></html>", true),
        replyEnd("ReplyEmpty", "", true),
        replyEnd("ReplyWhiteSpaceOnly", " \r\n\t ", true),
        replyEnd("ReplyTopLevelText", R"("images")", true),
        replyEnd("ReplyTopLevelNumber", "42", true),
        replyEnd("ReplyTopLevelNull", "null", true),
        replyEnd("ReplyTruncatedObject", R"({"images":[{"urlbase":"/e2e/dusk")", true),

        // The reply parses but lacks what the picture address needs: nothing is logged.
        replyEnd("ReplyTopLevelArray", R"([{"urlbase":"/e2e/dusk"}])", false),
        replyEnd("ReplyEmptyArray", "[]", false),
        replyEnd("ImagesMissing", R"({"pictures":[{"urlbase":"/e2e/dusk"}]})", false),
        replyEnd("ImagesInOtherLetterCase", R"({"Images":[{"urlbase":"/e2e/dusk"}]})", false),
        replyEnd("ImagesNotAnArray", R"({"images":{"urlbase":"/e2e/dusk"}})", false),
        replyEnd("ImagesNull", R"({"images":null})", false),
        replyEnd("ImagesEmpty", R"({"images":[]})", false),
        replyEnd("FirstImageNotAnObject", R"({"images":["/e2e/dusk"]})", false),
        replyEnd("FirstImageNull", R"({"images":[null,{"urlbase":"/e2e/dusk"}]})", false),
        replyEnd("UrlbaseMissing", R"({"images":[{"link":"/e2e/dusk"}]})", false),
        replyEnd("UrlbaseInOtherLetterCase", R"({"images":[{"urlBase":"/e2e/dusk"}]})", false),
        replyEnd("UrlbaseNumber", R"({"images":[{"urlbase":42}]})", false),
        replyEnd("UrlbaseNull", R"({"images":[{"urlbase":null}]})", false),
        replyEnd("UrlbaseArray", R"({"images":[{"urlbase":["/e2e/dusk"]}]})", false),
        // The probe address is not a well-formed URL, so nothing is sent for it.
        replyEnd("UrlbaseWithASpace", R"({"images":[{"urlbase":"/e2e/du sk"}]})", false),

        // The size cannot be measured without a main screen; nothing is asked for it.
        {"NoDisplay", Response::ok(goodReply), {}, endedInReply, false, Lines{replyTarget}, Network::shared, false},

        // The probe gets no response at all: its failure is logged and the fallback is not taken.
        // curl may resend a request once on a kept-alive connection that closes unanswered, so
        // the requests are not checked.
        {"ProbeWithoutResponse",
         Response::ok(goodReply),
         {{duskAtScreenSize, {withBehaviour(Response::ok("x"), B::closeWithoutResponse)}}},
         endedInReply,
         true,
         std::nullopt},

        // The download reads nothing.
        {"FallbackPictureNotFound",
         Response::ok(goodReply),
         {{duskAtScreenSize, {Response::withStatus(404)}}, {duskAtFallbackSize, {Response::withStatus(404)}}},
         endedInFallbackDownload,
         false,
         Lines{replyTarget, duskAtScreenSize, duskAtFallbackSize}},
        {"DownloadClosedMidBody",
         Response::ok(goodReply),
         {{duskAtScreenSize,
           {Response::ok(samplePicture(11)), withBehaviour(Response::ok(samplePicture(11)), B::closeMidBody)}}},
         endedInDownload,
         false,
         Lines{replyTarget, duskAtScreenSize, duskAtScreenSize}},
    };
}

// A regular file where the year folder belongs: the folder's creation is logged, then the failed
// write; a picture that was not stored never becomes the desktop picture, so the run ends there.
using StoringFailureTest = ToolTest;

TEST_F(StoringFailureTest, AFileInPlaceOfTheYearFolderEndsTheRunBeforeTheDockDatabase)
{
    fs::create_directories(yearFolder().parent_path());
    writeFileText(yearFolder(), "not a folder");
    serveReply(goodReply);
    serve(duskAtScreenSize, {Response::ok(samplePicture(12))});

    const ToolRun run = runTool();
    SCOPED_TRACE(run.transcript());

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, endedInSaving);
    ASSERT_EQ(run.err.size(), 3U) << "the folder's log entry, the write's log entry, the reason";
    EXPECT_NE(run.err[0].find(yearFolder().string()), std::string::npos) << "names the year folder";
    EXPECT_FALSE(run.err[1].starts_with("daybrim: ")) << "the write's log entry";
    EXPECT_TRUE(run.err[2].starts_with("daybrim: "));
    EXPECT_EQ(readFileText(yearFolder()), "not a folder");
    expectDockLeftAlone();
}

class EarlyEndTest : public ToolTest, public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(EarlyEndTest, ExitsWithOneAndChangesNothing)
{
    const EarlyEnd& end = GetParam();
    if (end.reply) serve(replyTarget, {*end.reply});
    for (const auto& [target, responses] : end.pictures) serve(target, responses);

    RunOptions options;
    options.network = end.network;
    options.display = end.display;
    const ToolRun run = runTool(options);
    SCOPED_TRACE(run.transcript());

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, end.out);
    ASSERT_FALSE(run.err.empty());
    EXPECT_TRUE(run.err.back().starts_with("daybrim: ")) << "the last line on standard error gives the reason";
    if (end.logged) {
        EXPECT_GE(run.err.size(), 2U) << "a log entry before the reason";
    } else {
        EXPECT_EQ(run.err.size(), 1U) << "nothing logged, only the reason";
    }
    if (end.requests) {
        EXPECT_EQ(run.requests, *end.requests);
    }
    EXPECT_FALSE(fs::exists(picturesFolder())) << "no picture folder before the save";
    expectDockLeftAlone();
}

INSTANTIATE_TEST_SUITE_P(Run, EarlyEndTest, ::testing::ValuesIn(earlyEnds()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace daybrim::test::e2e
