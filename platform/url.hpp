// Turning address text into a URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace daybrim::platform {

// A well-formed absolute http or https URL, exactly as it was given.
struct Url {
    std::string text;
};

// The text as a URL, taken unchanged (nothing escaped, trimmed or added), or none when it is
// not a well-formed absolute http(s) URL.
std::optional<Url> urlFromText(std::string_view text);

}  // namespace daybrim::platform
