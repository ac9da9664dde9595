#include "tests/support/child_process.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace daybrim::test {
namespace {

struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
};

Pipe makePipe()
{
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) throw std::runtime_error("pipe failed");
    return {ends[0], ends[1]};
}

[[noreturn]] void runChild(const std::function<int()>& body, const Pipe& out, const Pipe& err)
{
    dup2(out.writeEnd, STDOUT_FILENO);
    dup2(err.writeEnd, STDERR_FILENO);
    for (const int descriptor : {out.readEnd, out.writeEnd, err.readEnd, err.writeEnd}) close(descriptor);
    // Standard output to a pipe is fully buffered in a fresh process; the parent's stream may
    // already have settled on line buffering for a terminal.
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    int code = 99;
    try {
        code = body();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception in child: %s\n", error.what());
        std::fflush(stderr);
    }
    _exit(code);
}

// Reads both pipes until both are closed, so neither child stream can fill up and block.
void readUntilClosed(int outDescriptor, int errDescriptor, ChildOutput& output)
{
    std::array<pollfd, 2> watched{{{outDescriptor, POLLIN, 0}, {errDescriptor, POLLIN, 0}}};
    std::array<std::string*, 2> targets{&output.standardOutput, &output.standardError};
    int open = 2;
    while (open > 0) {
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            std::array<char, 4096> buffer{};
            const ssize_t got = read(watched[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                targets[i]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(watched[i].fd);
                watched[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

ChildOutput runInChild(const std::function<int()>& body)
{
    // Whatever the test process still buffers must not be written a second time by the child.
    std::cout.flush();
    std::fflush(nullptr);
    const Pipe out = makePipe();
    const Pipe err = makePipe();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) runChild(body, out, err);
    close(out.writeEnd);
    close(err.writeEnd);
    ChildOutput output;
    readUntilClosed(out.readEnd, err.readEnd, output);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    if (WIFEXITED(status)) output.exitCode = WEXITSTATUS(status);
    return output;
}

}  // namespace daybrim::test
