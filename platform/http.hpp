// HTTP requests over one process-wide connection cache.
#pragma once

#include "platform/url.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace daybrim::platform {

using Bytes = std::vector<std::uint8_t>;

// The whole content at the URL, or none when it cannot be read (no connection, a transfer
// that fails, an HTTP status of 400 or above, or content beyond largestContent bytes, which
// ends the transfer as soon as it arrives).
std::optional<Bytes> contentsOfUrl(const Url& url, std::size_t largestContent);

// What one plain GET brought back. The body is dropped as it arrives.
struct ProbeResult {
    // The transport's description of the failure, when the transfer did not complete.
    std::optional<std::string> failure;
    // The HTTP status, when a response arrived (even one whose transfer then failed).
    std::optional<long> status;
};

// A body beyond largestBody bytes fails the transfer as it arrives.
ProbeResult sendProbe(const Url& url, std::size_t largestBody);

}  // namespace daybrim::platform
