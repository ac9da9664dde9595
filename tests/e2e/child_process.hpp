// Starting a program as a child process and owning it until it has been reaped.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace daybrim::test::e2e {

// The network the child sees. The isolated kinds give it a network namespace of its own, where
// nothing listens: without loopback, 127.0.0.1 has no route; with loopback, connections to it
// are refused.
enum class Network {
    shared,
    isolatedWithoutLoopback,
    isolatedWithLoopback,
};

struct Launch {
    std::filesystem::path program;
    std::vector<std::string> arguments;    // argv, argv[0] included
    std::vector<std::string> environment;  // the whole environment, "NAME=value"
    std::filesystem::path standardOutput = "/dev/null";
    std::filesystem::path standardError = "/dev/null";
    Network network = Network::shared;
};

class ChildProcess {
public:
    // Starts the program; throws when it cannot be started.
    explicit ChildProcess(const Launch& launch);
    // Kills the child by its pid when it is still running, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits up to the limit for the child to end; its wait status once it has ended.
    std::optional<int> waitFor(std::chrono::milliseconds limit);

    // Ends it now with SIGKILL and reaps it (nothing happens when it has already ended).
    void kill();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace daybrim::test::e2e
