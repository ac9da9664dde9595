// The image-archive service's fixed addresses.
#pragma once

#include <cstddef>
#include <string>

namespace daybrim {

// The service's base address (scheme and host, ending in "/"), fixed when the tool is built.
const std::string& serviceBaseAddress();

// The image-archive request: the base address followed by the fixed path and query.
std::string imageArchiveRequestAddress();

// The most the service may send: a real reply is a few kilobytes, a picture a few megabytes.
// Anything larger is taken for a fault of the service, not read on, and counts as nothing read.
inline constexpr std::size_t largestReply = std::size_t{1} << 20;
inline constexpr std::size_t largestPicture = std::size_t{256} << 20;

}  // namespace daybrim
