#include "archive/image_archive_reply.hpp"

#include "archive/image_archive_service.hpp"
#include "archive/run_ended.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/output.hpp"
#include "platform/url.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace daybrim {

namespace {

platform::Bytes readReply()
{
    const auto url = platform::urlFromText(imageArchiveRequestAddress());
    if (!url) throw RunEnded("the image-archive request address is not a well-formed URL");
    auto bytes = platform::contentsOfUrl(*url, largestReply);
    if (!bytes) throw RunEnded("the image-archive reply could not be read from the service");
    return std::move(*bytes);
}

bool isUtf8ContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The parser's description quotes the text it read last, which a hostile reply can make megabytes
// long; the quote is shortened so a log entry stays a readable line. The parser quotes the
// reply's UTF-8 as it is, so the cut moves back to the start of a character, never leaving the
// log a partial one; a character is at most four bytes.
std::string describeParseError(const nlohmann::json::exception& error)
{
    constexpr std::size_t longest = 512;
    const std::string_view whole = error.what();
    if (whole.size() <= longest) return std::string(whole);
    std::size_t cut = longest - 3;
    for (int back = 0; back < 3 && isUtf8ContinuationByte(whole[cut]); ++back) --cut;
    return std::string(whole.substr(0, cut)) + "...";
}

// Parses the reply. Only an object or an array counts as a JSON text here: a bare text, number,
// true, false or null at the top level fails like any other parse error.
nlohmann::json parseReply(const platform::Bytes& bytes)
{
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& error) {
        // Covers every error the library raises (parse, type, range), not only syntax errors.
        platform::logError(describeParseError(error));
        throw RunEnded("the image-archive reply is not valid JSON");
    }
    if (!value.is_object() && !value.is_array()) {
        platform::logError(std::string("The reply's top-level JSON value is a ") + value.type_name() +
                           ", not an object or an array.");
        throw RunEnded("the image-archive reply is not valid JSON");
    }
    return value;
}

}  // namespace

nlohmann::json fetchImageArchive()
{
    platform::writeLine("Downloading JSON...");
    nlohmann::json reply = parseReply(readReply());
    if (!reply.is_object()) throw RunEnded("the image-archive reply is not a JSON object");
    return reply;
}

}  // namespace daybrim
