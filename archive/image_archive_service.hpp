// The image-archive service's fixed addresses.
#pragma once

#include <string>

namespace daybrim {

// The service's base address (scheme and host, ending in "/"), fixed when the tool is built.
const std::string& serviceBaseAddress();

// The image-archive request: the base address followed by the fixed path and query.
std::string imageArchiveRequestAddress();

}  // namespace daybrim
