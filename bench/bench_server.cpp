// The benchmark's loopback image-archive service: one reply and one picture of a chosen size,
// served over keep-alive HTTP/1.1, with a count of the TCP connections it accepted.
//
//   daybrim-bench-server [--port P] [--picture-bytes N] [--size WxH]...
//
// Prints "listening on P" once it accepts connections and serves until SIGTERM or SIGINT.
// GET /stats answers "connections C requests R" (the /stats request itself counted in both).

#include "tests/support/http_test_server.hpp"
#include "tests/support/stop_signals.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view archiveTarget = "/HPImageArchive.aspx?format=js&idx=0&n=1&mkt=en-US";
// Put right behind the service's base address, which ends in "/".
constexpr std::string_view urlbase = "bench/picture";

struct Options {
    std::uint16_t port = 18080;
    std::size_t pictureBytes = 200 * 1024;
    // Sizes served from a prepared response; the fallback size is always among them.
    std::vector<std::string> sizes = {"1920x1080"};
};

template <typename Number>
std::optional<Number> parseNumber(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::string_view value = argv[i + 1];
        if (name == "--port") {
            const auto port = parseNumber<std::uint16_t>(value);
            if (!port) return std::nullopt;
            options.port = *port;
        } else if (name == "--picture-bytes") {
            const auto bytes = parseNumber<std::size_t>(value);
            if (!bytes) return std::nullopt;
            options.pictureBytes = *bytes;
        } else if (name == "--size") {
            options.sizes.emplace_back(value);
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0) return std::nullopt;  // an option without its value
    return options;
}

// Bytes that no compression on the way could shrink, the same on every start.
std::string pseudoRandomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::size_t i = 0; i < count; i += 8) {
        // splitmix64
        state += 0x9e3779b97f4a7c15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        z ^= z >> 31;
        std::memcpy(bytes.data() + i, &z, std::min<std::size_t>(8, count - i));
    }
    return bytes;
}

daybrim::test::Response pictureResponse(std::string bytes)
{
    auto response = daybrim::test::Response::ok(std::move(bytes));
    response.headers.emplace_back("Content-Type", "image/jpeg");
    return response;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: daybrim-bench-server [--port P] [--picture-bytes N] [--size WxH]...\n");
        return 2;
    }

    const sigset_t stopSignals = daybrim::test::blockStopSignals();  // before the server's threads

    try {
        // Declared before the server, so they outlive its connection threads.
        const std::string picture = pseudoRandomBytes(options->pictureBytes);
        const std::string pictureBase = "/" + std::string(urlbase);
        daybrim::test::HttpTestServer server(options->port);

        auto reply = daybrim::test::Response::ok(R"({"images":[{"urlbase":")" + std::string(urlbase)
                                                 + R"(","title":"Benchmark"}]})");
        reply.headers.emplace_back("Content-Type", "application/json");
        server.route(std::string(archiveTarget), std::move(reply));
        // A route holds its response once; every request for it sends that one copy.
        for (const auto& size : options->sizes) {
            server.route(pictureBase + "_" + size + ".jpg", pictureResponse(picture));
        }
        server.setFallback([&server, &picture, &pictureBase](const std::string& target)
                               -> std::optional<daybrim::test::Response> {
            if (target == "/stats") {
                return daybrim::test::Response::ok("connections " + std::to_string(server.connectionsAccepted())
                                                   + " requests " + std::to_string(server.requests().size())
                                                   + "\n");
            }
            if (target.starts_with(pictureBase + "_") && target.ends_with(".jpg")) {
                // Copies the picture for each request: the run's timing then includes the copy.
                std::fprintf(stderr, "daybrim-bench-server: unprepared size %s (pass --size)\n", target.c_str());
                return pictureResponse(picture);
            }
            return std::nullopt;
        });

        std::printf("listening on %u\n", static_cast<unsigned>(server.port()));
        std::fflush(stdout);
        daybrim::test::waitForStopSignal(stopSignals);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "daybrim-bench-server: %s\n", failure.what());
        return 1;
    }
}
