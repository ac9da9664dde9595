/*
 * Reads the sample service's arguments as name-value pairs into ServiceOptions, starting from its
 * defaults. A single argument that does not fit makes the whole result none. Numbers are read
 * whole by parseNumber, sizes are checked against a pattern, and a repeated --port or
 * --picture-bytes overwrites the earlier value. Each --size is appended after the 1920x1080 that
 * is always there.
 */
#include "tests/sample_service/service_options.hpp"

#include <charconv>
#include <regex>
#include <string_view>

namespace daybrim::test {
namespace {

template <typename Number>
std::optional<Number> parseNumber(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign for an unsigned type, no spaces and no leading plus. Requiring the
    // whole text means "18080x" fails, and a value out of the type's range, such as 65536 for
    // std::uint16_t, fails as well.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ServiceOptions> parseServiceOptions(const std::vector<std::string>& arguments)
{
    if (arguments.size() % 2 != 0) return std::nullopt;  // an option without its value
    ServiceOptions options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        const std::string& value = arguments[i + 1];
        if (name == "--port") {
            const auto port = parseNumber<std::uint16_t>(value);
            if (!port) return std::nullopt;
            options.port = *port;
        } else if (name == "--picture-bytes") {
            const auto bytes = parseNumber<std::size_t>(value);
            if (!bytes) return std::nullopt;
            options.pictureBytes = *bytes;
        } else if (name == "--size") {
            static const std::regex size("[1-9][0-9]*x[1-9][0-9]*");
            if (!std::regex_match(value, size)) return std::nullopt;
            // Only digits with no leading zero on either side pass, so "1920" and "0x1080" are
            // refused.
            options.sizes.push_back(value);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace daybrim::test
