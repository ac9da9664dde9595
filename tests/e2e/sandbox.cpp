/*
 * Decides whether the end-to-end tests may run the tool: it refuses unless this process is PID 1
 * of its own namespace and the network namespace, read from /proc/net/dev, holds loopback alone.
 */
#include "tests/e2e/sandbox.hpp"

#include <fstream>
#include <unistd.h>
#include <vector>

namespace daybrim::test::e2e {

namespace {

// The interfaces of this process's network namespace. /proc/net follows the namespace of the
// reader, while /sys/class/net shows the namespace that mounted sysfs.
std::optional<std::vector<std::string>> networkInterfaces()
{
    std::ifstream in("/proc/net/dev");
    if (!in) return std::nullopt;
    std::vector<std::string> names;
    std::string line;
    // The loop body is empty because only the reads matter: they consume the two header lines of
    // /proc/net/dev before the interface rows.
    for (int header = 0; header < 2 && std::getline(in, line); ++header) {
    }
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Interface names are padded with leading spaces, so a row such as "    lo: 1234 ..."
        // yields "lo".
        const auto start = line.find_first_not_of(' ');
        names.push_back(line.substr(start, colon - start));
    }
    return names;
}

}  // namespace

std::optional<std::string> sandboxRefusal()
{
    if (getpid() != 1) {
        return "this process is not the first process of its own PID namespace, so the tool's "
               "\"killall Dock\" could reach processes that the tests did not start";
    }
    const auto interfaces = networkInterfaces();
    if (!interfaces) return "cannot read /proc/net/dev to check the network namespace";
    // The comparison is exact and ordered, so an empty list or "lo" listed twice is also refused.
    if (*interfaces != std::vector<std::string>{"lo"}) {
        std::string names;
        // Joins the names with ", ", so {"lo", "eth0"} becomes "lo, eth0".
        for (const auto& name : *interfaces) names += (names.empty() ? "" : ", ") + name;
        return "the network namespace has interfaces other than loopback (" + names +
               "), so the tool could reach a network beyond this machine";
    }
    return std::nullopt;
}

}  // namespace daybrim::test::e2e
