/*
 * Makes close-on-exec pipes and reads several read ends at once with poll, appending what arrives
 * on each to its own string. In readPipes the poll set holds one entry per pipe, in the same order
 * as the pipes, so the index of a ready entry also picks the text to append to.
 */
#include "tests/support/pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace daybrim::test {

Pipe makePipe()
{
    std::array<int, 2> ends{};
    // pipe2 sets O_CLOEXEC on both ends in the same call that creates them.
    if (pipe2(ends.data(), O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

bool readPipes(const std::vector<PipeReading>& pipes, std::optional<std::chrono::steady_clock::time_point> deadline,
               const std::function<bool()>& enough)
{
    std::vector<pollfd> watched;
    for (const PipeReading& pipe : pipes) watched.push_back({pipe.readEnd, POLLIN, 0});
    std::size_t open = watched.size();
    while (open > 0 && !(enough && enough())) {
        int timeout = -1;
        if (deadline) {
            // Rounded up, so 0.4 ms left gives poll 1 ms rather than 0, which would return at once
            // and spin until the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            timeout = static_cast<int>(left.count());
        }
        const int polled = poll(watched.data(), watched.size(), timeout);
        // An interrupted poll starts the round again, and the time left is worked out anew from
        // the deadline.
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) throw std::system_error(errno, std::generic_category(), "poll");
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            std::array<char, 4096> buffer{};
            const ssize_t got = read(watched[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                pipes[i].text->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                watched[i].fd = -1;  // poll passes over negative descriptors
                --open;
            }
        }
    }
    return true;
}

}  // namespace daybrim::test
