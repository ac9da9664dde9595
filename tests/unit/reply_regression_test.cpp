// Replies that once broke, or could break, the path from reply bytes to the picture base address:
// inputs kept from fuzzing and oversized replies. Each must end the run cleanly or give a result.
#include "app/run_ended.hpp"
#include "archive/image_archive_service.hpp"
#include "archive/picture_base_address.hpp"
#include "tests/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace daybrim {
namespace {

using namespace std::string_literals;

// What a reply must lead to: the base address followed by `urlbase`, or, without one, a clean
// end of the run with one log entry when the parse failed and none otherwise.
struct Outcome {
    std::optional<std::string> urlbase;
    bool logged = false;
};

Outcome result(std::string urlbase) { return {std::move(urlbase), false}; }
Outcome endsRun(bool logged) { return {std::nullopt, logged}; }

void expectOutcome(const std::string& reply, const Outcome& expected)
{
    fake::reset();
    fake::state().contents[imageArchiveRequestAddress()] = platform::Bytes(reply.begin(), reply.end());
    if (expected.urlbase) {
        EXPECT_EQ(imageBaseUrl(), serviceBaseAddress() + *expected.urlbase);
    } else {
        EXPECT_THROW(imageBaseUrl(), RunEnded);
    }
    EXPECT_EQ(fake::state().logEntries.size(), expected.logged ? 1U : 0U);
    EXPECT_EQ(fake::state().stdoutLines, std::vector<std::string>{"Downloading JSON..."});
}

struct Case {
    const char* name;
    std::string reply;
    Outcome expected;
};

class ReplyRegression : public ::testing::TestWithParam<Case> {};

TEST_P(ReplyRegression, EndsTheRunCleanlyOrGivesTheAddress)
{
    expectOutcome(GetParam().reply, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyRegression,
    ::testing::Values(
        // A number out of the double range fails the whole parse, even in a member that is ignored.
        Case{"NumberOverflowInIgnoredMemberFailsTheParse",
             R"({"x":1e400,"images":[{"urlbase":"/a"}]})", endsRun(true)},
        Case{"IntegerBeyond64BitsIsStillANumber",
             R"({"x":-18446744073709551617,"y":18446744073709551616,"images":[{"urlbase":"/a"}]})",
             result("/a")},
        Case{"LoneSurrogateEscapeFailsTheParse", R"({"images":[{"urlbase":"\ud800"}]})", endsRun(true)},
        Case{"SurrogatePairDecodesToFourBytes", R"({"images":[{"urlbase":"\ud83d\ude00"}]})",
             result("\xf0\x9f\x98\x80")},
        Case{"EscapedNulKeptInsideTheText", R"({"images":[{"urlbase":"a\u0000b"}]})", result("a\0b"s)},
        Case{"RawNulByteFailsTheParse", "{\"images\":[{\"urlbase\":\"a\0b\"}]}"s, endsRun(true)},
        Case{"RawControlByteInTextFailsTheParse", "{\"images\":[{\"urlbase\":\"a\nb\"}]}", endsRun(true)},
        Case{"OverlongUtf8FailsTheParse", "{\"images\":[{\"urlbase\":\"\xc0\xaf\"}]}", endsRun(true)},
        Case{"ByteOrderMarkSkipped", "\xef\xbb\xbf{\"images\":[{\"urlbase\":\"/b\"}]}", result("/b")},
        Case{"ByteOrderMarkAloneFailsTheParse", "\xef\xbb\xbf", endsRun(true)},
        // Found by fuzzing: a byte order mark before an object that has no "images".
        Case{"ByteOrderMarkBeforeObjectWithoutImages", "\xef\xbb\xbf{\":\":\"\"}", endsRun(false)},
        Case{"ByteOrderMarkAfterWhiteSpaceFailsTheParse", " \xef\xbb\xbf{\"images\":[{\"urlbase\":\"/b\"}]}",
             endsRun(true)},
        Case{"LaterRecordDeeplyNestedIsIgnored",
             R"({"images":[{"urlbase":"/c"},)" + std::string(10'000, '[') + std::string(10'000, ']') + "]}",
             result("/c")}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies far larger or deeper than any real one. They are made on demand, not held for the
// whole run of the test binary.
struct LargeCase {
    const char* name;
    std::string (*reply)();
    Outcome expected;
};

constexpr std::size_t levels = 1'000'000;

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

class LargeReply : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeReply, EndsTheRunCleanlyOrGivesTheAddress)
{
    expectOutcome(GetParam().reply(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LargeReply,
    ::testing::Values(
        LargeCase{"MillionOpenArraysFailTheParse", [] { return std::string(levels, '['); }, endsRun(true)},
        LargeCase{"MillionOpenObjectsFailTheParse", [] { return repeated(R"({"a":)", levels); }, endsRun(true)},
        // Parsed in full: the million-deep value is built and then released without recursion.
        LargeCase{"MillionNestedObjectsBesideTheImagesAreIgnored",
                  [] {
                      return R"({"images":[{"urlbase":"/deep"}],"x":)" + repeated(R"({"a":)", levels) + "1" +
                             std::string(levels + 1, '}');
                  },
                  result("/deep")},
        LargeCase{"TwentyMegabytesOfSpacesFailTheParse", [] { return std::string(20 << 20, ' '); },
                  endsRun(true)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyParseErrorLog, StaysOneShortLineWhenTheParserQuotesAHugeRead)
{
    const std::string reply = std::string(1 << 20, '\n') + "x";
    expectOutcome(reply, endsRun(true));
    ASSERT_EQ(fake::state().logEntries.size(), 1U);
    EXPECT_LE(fake::state().logEntries[0].size(), 512U);
    EXPECT_TRUE(fake::state().logEntries[0].starts_with("[json.exception.parse_error"));
}

}  // namespace
}  // namespace daybrim
