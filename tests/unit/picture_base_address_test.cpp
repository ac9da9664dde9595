// The reply's fetch and parse, and the picture base address taken from it.
#include "archive/image_archive_service.hpp"
#include "archive/picture_base_address.hpp"
#include "archive/run_ended.hpp"
#include "tests/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace daybrim {
namespace {

using Strings = std::vector<std::string>;

// Copies each char into one byte, so the fake serves a text reply byte for byte.
platform::Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

class PictureBaseAddress : public ::testing::Test {
protected:
    // Each test starts from a cleared fake, so served contents, recorded events and log entries
    // from an earlier test cannot leak in.
    void SetUp() override { fake::reset(); }

    // Stores the reply under the request address; an absent reply is kept as nullopt, which stands
    // for nothing having been read, as in the NothingRead case below.
    static void serveReply(std::optional<std::string> reply)
    {
        fake::state().contents[imageArchiveRequestAddress()] =
            reply ? std::optional(bytesOf(*reply)) : std::nullopt;
    }
};

TEST_F(PictureBaseAddress, AsksTheServiceOnceWithTheFixedRequestAndPrintsFirst)
{
    serveReply(R"({"images":[{"urlbase":"/pictures/sample-1"}]})");
    // The urlbase is appended to the base address as served, with no separator added or removed.
    EXPECT_EQ(imageBaseUrl(), serviceBaseAddress() + "/pictures/sample-1");
    // The progress line comes before the address check and the request. The request address is the
    // base address followed by the fixed query, and exactly one get is sent.
    EXPECT_EQ(fake::state().events,
              (Strings{"stdout: Downloading JSON...",
                       "url: " + serviceBaseAddress() + "HPImageArchive.aspx?format=js&idx=0&n=1&mkt=en-US",
                       "get: " + serviceBaseAddress() + "HPImageArchive.aspx?format=js&idx=0&n=1&mkt=en-US"}));
    // The fake records the size limit used for each request, keyed by address; 1 << 20 is
    // 1,048,576 bytes.
    EXPECT_EQ(fake::state().sizeLimits.at(imageArchiveRequestAddress()), std::size_t{1} << 20)
        << "a reply may be 1 MiB at most";
}

// A reply that must succeed; name becomes the test-name suffix through the lambda in the
// instantiation below.
struct GoodReply {
    const char* name;
    std::string reply;
    std::string urlbase;  // what follows the base address
};

class PictureBaseAddressFromReply : public PictureBaseAddress,
                                    public ::testing::WithParamInterface<GoodReply> {};

// Besides the address, a successful reply must leave the log empty.
TEST_P(PictureBaseAddressFromReply, AppendsTheFirstRecordsUrlbaseUnchanged)
{
    serveReply(GetParam().reply);
    EXPECT_EQ(imageBaseUrl(), serviceBaseAddress() + GetParam().urlbase);
    EXPECT_TRUE(fake::state().logEntries.empty());
}

// Worked cases: in LaterRecordsIgnoredEvenMalformed only element 0 of images is read, so the null
// and 7 after it do not end the run. Blanks and a tab inside urlbase are kept as served. JSON
// escapes come back decoded to UTF-8. White space around the object is accepted.
INSTANTIATE_TEST_SUITE_P(
    Replies, PictureBaseAddressFromReply,
    ::testing::Values(
        GoodReply{"LeadingSlashGivesTwoSlashes", R"({"images":[{"urlbase":"/a/b"}]})", "/a/b"},
        GoodReply{"NoLeadingSlash", R"({"images":[{"urlbase":"a/b"}]})", "a/b"},
        GoodReply{"EmptyUrlbaseGivesTheBaseAlone", R"({"images":[{"urlbase":""}]})", ""},
        GoodReply{"LaterRecordsIgnoredEvenMalformed",
                  R"({"images":[{"urlbase":"/first"},{"urlbase":"/second"},null,7]})", "/first"},
        GoodReply{"OtherMembersIgnored",
                  R"({"extra":{"x":1},"images":[{"title":"Sample","urlbase":"/u","note":null}]})",
                  "/u"},
        GoodReply{"BlanksAcceptedUnchanged", R"({"images":[{"urlbase":" /a b\t"}]})", " /a b\t"},
        GoodReply{"EscapesDecodedByTheParser", R"({"images":[{"urlbase":"\/caf\u00e9"}]})", "/caf\xc3\xa9"},
        GoodReply{"SurroundingWhiteSpace", " \n\t{\"images\":[{\"urlbase\":\"/w\"}]}\r\n ", "/w"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply that must end the run; logged separates replies the parser rejects from replies that
// parse but lack the expected shape, and from nothing read.
struct EarlyEnd {
    const char* name;
    std::optional<std::string> reply;  // nullopt: nothing could be read
    bool logged;                       // one log entry for a parse failure, none otherwise
};

class PictureBaseAddressEndsRun : public PictureBaseAddress,
                                  public ::testing::WithParamInterface<EarlyEnd> {};

// After the progress line nothing more is printed, and each failing reply came from exactly one
// get, with no retry.
TEST_P(PictureBaseAddressEndsRun, AfterTheProgressLineOnly)
{
    serveReply(GetParam().reply);
    EXPECT_THROW(imageBaseUrl(), RunEnded);
    EXPECT_EQ(fake::state().stdoutLines, Strings{"Downloading JSON..."});
    EXPECT_EQ(fake::state().logEntries.size(), GetParam().logged ? 1U : 0U);
    EXPECT_EQ(fake::eventsStartingWith("get: ").size(), 1U);
}

// Empty text, white space, and top-level text, numbers, true, false and null are logged as parse
// failures here. A top-level "[]" parses and is then refused for its shape without a log entry.
INSTANTIATE_TEST_SUITE_P(
    Replies, PictureBaseAddressEndsRun,
    ::testing::Values(
        EarlyEnd{"NothingRead", std::nullopt, false},
        EarlyEnd{"WebPage", "<html><body>Service unavailable</body></html>", true},
        EarlyEnd{"Empty", "", true},
        EarlyEnd{"WhiteSpaceOnly", " \r\n\t ", true},
        EarlyEnd{"TopLevelText", R"("images")", true},
        EarlyEnd{"TopLevelNumber", "42", true},
        EarlyEnd{"TopLevelTrue", "true", true},
        EarlyEnd{"TopLevelFalse", "false", true},
        EarlyEnd{"TopLevelNull", "null", true},
        EarlyEnd{"TruncatedObject", R"({"images":[{"urlbase":"/a")", true},
        EarlyEnd{"TrailingGarbage", R"({"images":[{"urlbase":"/a"}]} x)", true},
        EarlyEnd{"InvalidUtf8", "{\"images\":[{\"urlbase\":\"\xff\"}]}", true},
        EarlyEnd{"TopLevelEmptyArray", "[]", false},
        EarlyEnd{"TopLevelArray", R"([{"images":[{"urlbase":"/a"}]}])", false},
        EarlyEnd{"EmptyObject", "{}", false},
        EarlyEnd{"ImagesMissing", R"({"urlbase":"/a"})", false},
        EarlyEnd{"ImagesLetterCase", R"({"Images":[{"urlbase":"/a"}]})", false},
        EarlyEnd{"ImagesNull", R"({"images":null})", false},
        EarlyEnd{"ImagesObject", R"({"images":{"urlbase":"/a"}})", false},
        EarlyEnd{"ImagesObjectOfRecords", R"({"images":{"0":{"urlbase":"/a"}}})", false},
        EarlyEnd{"ImagesText", R"({"images":"/a"})", false},
        EarlyEnd{"ImagesEmpty", R"({"images":[]})", false},
        EarlyEnd{"FirstRecordNull", R"({"images":[null,{"urlbase":"/a"}]})", false},
        EarlyEnd{"FirstRecordText", R"({"images":["/a"]})", false},
        EarlyEnd{"FirstRecordArray", R"({"images":[["urlbase","/a"]]})", false},
        EarlyEnd{"UrlbaseMissing", R"({"images":[{"link":"/a"}]})", false},
        EarlyEnd{"UrlbaseLetterCase", R"({"images":[{"urlBase":"/a"}]})", false},
        EarlyEnd{"UrlbaseNull", R"({"images":[{"urlbase":null}]})", false},
        EarlyEnd{"UrlbaseNumber", R"({"images":[{"urlbase":7}]})", false},
        EarlyEnd{"UrlbaseArray", R"({"images":[{"urlbase":["/a"]}]})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A malformed request address ends the run before any get is sent, and nothing is logged.
TEST_F(PictureBaseAddress, MalformedRequestAddressEndsRunBeforeAnyRequest)
{
    fake::state().malformedUrls.insert(imageArchiveRequestAddress());
    EXPECT_THROW(imageBaseUrl(), RunEnded);
    EXPECT_TRUE(fake::eventsStartingWith("get: ").empty());
    EXPECT_TRUE(fake::state().logEntries.empty());
}

// Each of the three replies nests a million arrays. The run must end rather than the process
// failing, and the unclosed reply must log once like other parse failures.
TEST_F(PictureBaseAddress, DeeplyNestedReplyEndsRunWithoutExhaustingTheStack)
{
    serveReply(std::string(1'000'000, '[') + std::string(1'000'000, ']'));
    EXPECT_THROW(imageBaseUrl(), RunEnded);

    // Reset so that the log count checked after the third reply covers that reply alone.
    fake::reset();
    // Here the deep nesting sits inside images, so the first record is an array.
    serveReply(R"({"images":[)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "]}");
    EXPECT_THROW(imageBaseUrl(), RunEnded);

    fake::reset();
    serveReply(std::string(1'000'000, '['));  // never closed
    EXPECT_THROW(imageBaseUrl(), RunEnded);
    EXPECT_EQ(fake::state().logEntries.size(), 1U);
}

}  // namespace
}  // namespace daybrim
