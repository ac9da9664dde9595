// Replies that once broke, or could break, the path from reply bytes to the picture base address:
// inputs kept from fuzzing and oversized replies. Each must end the run cleanly or give a result.
#include "archive/image_archive_service.hpp"
#include "archive/picture_base_address.hpp"
#include "archive/run_ended.hpp"
#include "tests/fake/fake_platform.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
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

// Whether the text is a sequence of whole UTF-8 characters (RFC 3629).
bool isValidUtf8(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                                 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || at + length > text.size()) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
        }
        at += length;
    }
    return true;
}

struct QuotedCharacter {
    const char* name;
    std::string character;  // one UTF-8 character
};

class ReplyParseErrorLogCut : public ::testing::TestWithParam<QuotedCharacter> {};

// The parser quotes an unterminated text whole; past the log entry's length limit the cut must
// not split a character of it, wherever the limit falls within one.
TEST_P(ReplyParseErrorLogCut, KeepsWholeCharactersOnly)
{
    constexpr std::size_t longest = 512;
    constexpr std::size_t kept = longest - 3;  // room for "..."
    const std::string& character = GetParam().character;
    const std::size_t width = character.size();
    std::set<std::size_t> cutOffsets;
    for (std::size_t padding = 0; padding < 2 * width; ++padding) {
        SCOPED_TRACE("padding " + std::to_string(padding));
        const std::string reply = R"({"images":")" + std::string(padding, 'a') + repeated(character, 600 / width);
        std::string whole;
        try {
            std::ignore = nlohmann::json::parse(reply);
        } catch (const nlohmann::json::exception& error) {
            whole = error.what();
        }
        ASSERT_GT(whole.size(), longest);
        // How far into a character the limit falls: 0 at its first byte.
        std::size_t offset = 0;
        while ((static_cast<unsigned char>(whole[kept - offset]) & 0xC0) == 0x80) ++offset;
        cutOffsets.insert(offset);

        expectOutcome(reply, endsRun(true));
        ASSERT_EQ(fake::state().logEntries.size(), 1U);
        const std::string& entry = fake::state().logEntries[0];
        EXPECT_TRUE(isValidUtf8(entry)) << entry;
        EXPECT_LE(entry.size(), longest);
        EXPECT_EQ(entry, whole.substr(0, kept - offset) + "...");
    }
    std::set<std::size_t> everyOffset;
    for (std::size_t offset = 0; offset < width; ++offset) everyOffset.insert(offset);
    EXPECT_EQ(cutOffsets, everyOffset) << "the limit did not fall at every byte of the character";
}

INSTANTIATE_TEST_SUITE_P(Characters, ReplyParseErrorLogCut,
                         ::testing::Values(QuotedCharacter{"TwoBytes", "\xc3\xa9"},
                                           QuotedCharacter{"ThreeBytes", "\xe2\x82\xac"},
                                           QuotedCharacter{"FourBytes", "\xf0\x9f\x98\x80"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace daybrim
