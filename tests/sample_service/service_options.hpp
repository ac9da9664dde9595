// The sample service's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace daybrim::test {

inline constexpr char sampleServiceUsage[] =
    "usage: daybrim-sample-service [--port P] [--picture-bytes N] [--size WxH]...\n"
    "  --port P           listen on 127.0.0.1:P (default 18080; 0: any free port)\n"
    "  --picture-bytes N  serve N incompressible bytes as the picture instead of a small JPEG\n"
    "  --size WxH         prepare the picture for that size too (1920x1080 always is); other\n"
    "                     sizes are served from a fresh copy per request\n";

struct ServiceOptions {
    std::uint16_t port = 18080;
    std::optional<std::size_t> pictureBytes;  // none: the sample JPEG
    std::vector<std::string> sizes = {"1920x1080"};
};

// The options, or none when the arguments do not fit the usage.
std::optional<ServiceOptions> parseServiceOptions(const std::vector<std::string>& arguments);

}  // namespace daybrim::test
