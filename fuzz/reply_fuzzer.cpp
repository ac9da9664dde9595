// Feeds arbitrary reply bytes through the picture base address step, with the recording fake as
// the platform. RunEnded is a clean end; any other exception escapes and aborts, which libFuzzer
// reports as a crash, as it does for a broken invariant or a sanitizer report.
#include "archive/image_archive_service.hpp"
#include "archive/picture_base_address.hpp"
#include "archive/run_ended.hpp"
#include "tests/fake/fake_platform.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using daybrim::fake::state;

void require(bool holds, const char* invariant)
{
    if (holds) return;
    std::fprintf(stderr, "reply_fuzzer: invariant broken: %s\n", invariant);
    std::abort();
}

// Whether fetchImageArchive's parse fails, worked out on the side: the parser refuses the bytes,
// or accepts a bare scalar, which the tool does not take as a JSON text. Once the parser accepts,
// the first byte after JSON white space tells the top-level kind; the parser skips a UTF-8 byte
// order mark, but only as the very first bytes.
bool parseFails(const std::uint8_t* data, std::size_t size)
{
    if (!nlohmann::json::accept(data, data + size)) return true;
    std::size_t at = 0;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) at = 3;
    while (at < size && (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' || data[at] == '\r')) ++at;
    return at == size || (data[at] != '{' && data[at] != '[');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    daybrim::fake::reset();
    state().contents[daybrim::imageArchiveRequestAddress()] = daybrim::platform::Bytes(data, data + size);

    bool ended = false;
    std::string address;
    try {
        address = daybrim::imageBaseUrl();
    } catch (const daybrim::RunEnded&) {
        ended = true;
    }

    const bool failedParse = parseFails(data, size);
    require(state().stdoutLines == std::vector<std::string>{"Downloading JSON..."},
            "the progress line is the only output");
    require(daybrim::fake::eventsStartingWith("get: ").size() == 1, "the reply is read exactly once");
    require(state().logEntries.size() == (failedParse ? 1U : 0U), "one log entry exactly when the parse fails");
    require(state().stderrLines.empty(), "nothing on standard error");
    if (!ended) {
        require(!failedParse, "a result only from a parsed reply");
        require(address.starts_with(daybrim::serviceBaseAddress()), "the result starts with the base address");
    }
    return 0;
}
