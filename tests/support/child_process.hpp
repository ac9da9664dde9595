// Child processes of the tests, in two kinds:
// - a program started as a child (Launch, ChildProcess): the tool under test, Xvfb and its
//   clients, the sample service, openssl, the stand-in Dock; owned until it has been reaped;
// - test code run in a forked copy of this process (runForked), for code that writes to the
//   process's own standard streams or must not leave its changes in the test process.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace daybrim::test {

// The network the child sees. The isolated kinds give it a network namespace of its own, where
// nothing listens: without loopback, 127.0.0.1 has no route; with loopback, connections to it
// are refused.
enum class Network {
    shared,
    isolatedWithoutLoopback,
    isolatedWithLoopback,
};

struct Launch {
    std::filesystem::path program;         // a bare name is looked up on this process's PATH
    std::vector<std::string> arguments;    // argv, argv[0] included
    std::vector<std::string> environment;  // the whole environment, "NAME=value"
    std::filesystem::path standardInput = "/dev/null";
    std::filesystem::path standardOutput = "/dev/null";  // created or truncated
    std::filesystem::path standardError = "/dev/null";   // created or truncated
    // Descriptors of this process that the child keeps under the same numbers (e.g. the pipe
    // for Xvfb's -displayfd); every other one beyond the standard streams is closed on exec.
    std::vector<int> keptDescriptors;
    Network network = Network::shared;
    // What ends the child when its owner goes first. SIGTERM lets a server clean up after itself.
    int stopSignal = SIGKILL;
};

class ChildProcess {
public:
    // Starts the program; throws, naming the program and the reason, when it cannot be started.
    explicit ChildProcess(const Launch& launch);
    // Ends the child with the launch's stop signal when it is still running, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits up to the limit for the child to end; its wait status once it has ended.
    std::optional<int> waitFor(std::chrono::milliseconds limit);
    // Waits for the child to end; its wait status.
    int wait();

    // Ends it now with SIGKILL and reaps it (nothing happens when it has already ended).
    void kill();

private:
    void stopWith(int signal);

    pid_t pid_ = -1;
    int stopSignal_ = SIGKILL;
    std::optional<int> status_;
};

// What a wait status says, e.g. "exited with 1" or "was killed by signal 9".
std::string describeWaitStatus(int status);

// The environment of this process, "NAME=value" each, to hand on to a child.
std::vector<std::string> currentEnvironment();

// Where the program is found on this process's PATH, as the shell would find it.
std::optional<std::filesystem::path> findOnPath(const std::string& program);

// What the forked copy wrote to its standard output and error, and how it ended.
struct ForkedRun {
    std::string standardOutput;
    std::string standardError;
    int exitCode = -1;  // -1 when the copy did not exit normally
};

// Runs the body in a forked copy of this process whose standard output and error are pipes.
// The body's return value is the copy's exit code; an exception escaping the body is written to
// standard error and gives the exit code 99. The copy ends with _exit, so stdio buffers that the
// code under test left unflushed are lost, as they would be if the process were killed.
ForkedRun runForked(const std::function<int()>& body);

}  // namespace daybrim::test
