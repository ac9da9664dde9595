#include "tests/support/child_process.hpp"

#include "tests/support/pipe.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>

extern char** environ;

namespace daybrim::test {

namespace {

// What the child reports through a close-on-exec pipe when it cannot become the program. A
// successful exec closes the pipe without a word.
struct StartFailure {
    enum class Step { network, standardInput, standardOutput, standardError, keptDescriptors, exec } step;
    int error;
};

[[noreturn]] void reportStartFailure(int pipe, StartFailure::Step step)
{
    const StartFailure failure{step, errno};
    std::ignore = write(pipe, &failure, sizeof failure);  // the parent then sees only the exit status
    _exit(127);
}

bool bringUpLoopback()
{
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) return false;
    ifreq request{};
    std::memcpy(request.ifr_name, "lo", 3);
    bool up = ioctl(control, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(control, SIOCSIFFLAGS, &request) == 0;
    close(control);
    return up;
}

// Opens the file as the standard stream `target`. dup2 leaves the copy open across exec.
bool openAs(const char* path, int flags, int target)
{
    const int opened = open(path, flags | O_CLOEXEC, 0644);
    if (opened < 0) return false;
    if (opened == target) return fcntl(opened, F_SETFD, 0) == 0;
    return dup2(opened, target) == target;
}

struct ChildStart {
    const Launch& launch;
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* in;
    const char* out;
    const char* err;
};

// Runs between fork and exec in a process that has other threads (the test server's), so only
// async-signal-safe calls are allowed here.
[[noreturn]] void becomeProgram(const ChildStart& start, int failurePipe)
{
    using Step = StartFailure::Step;
    if (start.launch.network != Network::shared) {
        if (unshare(CLONE_NEWNET) != 0) reportStartFailure(failurePipe, Step::network);
        if (start.launch.network == Network::isolatedWithLoopback && !bringUpLoopback()) {
            reportStartFailure(failurePipe, Step::network);
        }
    }
    if (!openAs(start.in, O_RDONLY, STDIN_FILENO)) reportStartFailure(failurePipe, Step::standardInput);
    if (!openAs(start.out, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO)) {
        reportStartFailure(failurePipe, Step::standardOutput);
    }
    if (!openAs(start.err, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO)) {
        reportStartFailure(failurePipe, Step::standardError);
    }
    // The program starts with the standard streams and the kept descriptors alone, whatever the
    // test runner and this process hold open, so a test can tell what the program itself opened.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) reportStartFailure(failurePipe, Step::keptDescriptors);
    for (const int kept : start.launch.keptDescriptors) {
        if (fcntl(kept, F_SETFD, 0) != 0) reportStartFailure(failurePipe, Step::keptDescriptors);
    }
    execve(start.program, start.argv, start.envp);
    reportStartFailure(failurePipe, Step::exec);
}

std::string describe(const StartFailure& failure, const Launch& launch)
{
    using Step = StartFailure::Step;
    std::string step;
    switch (failure.step) {
    case Step::network: step = "cannot give it a network namespace of its own"; break;
    case Step::standardInput: step = "cannot open " + launch.standardInput.string(); break;
    case Step::standardOutput: step = "cannot open " + launch.standardOutput.string(); break;
    case Step::standardError: step = "cannot open " + launch.standardError.string(); break;
    case Step::keptDescriptors: step = "cannot hand on its descriptors"; break;
    case Step::exec: step = "cannot execute it"; break;
    }
    return "cannot start " + launch.program.string() + ": " + step + ": " + std::strerror(failure.error);
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Reaps the child, waiting for it to end unless the options hold WNOHANG; its wait status, or
// none while it is still running.
std::optional<int> reap(pid_t pid, int options)
{
    int status = 0;
    for (;;) {
        const pid_t reaped = waitpid(pid, &status, options);
        if (reaped == pid) return status;
        if (reaped == 0) return std::nullopt;
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
}

}  // namespace

ChildProcess::ChildProcess(const Launch& launch) : stopSignal_(launch.stopSignal)
{
    std::filesystem::path program = launch.program;
    if (program.string().find('/') == std::string::npos) {
        const auto found = findOnPath(program.string());
        if (!found) throw std::runtime_error("cannot start " + program.string() + ": it is not on PATH");
        program = *found;
    }
    // Everything the child needs is made before the fork.
    std::vector<std::string> arguments = launch.arguments;
    std::vector<std::string> environment = launch.environment;
    const std::vector<char*> argv = pointers(arguments);
    const std::vector<char*> envp = pointers(environment);
    const std::string programPath = program.string();
    const std::string in = launch.standardInput.string();
    const std::string out = launch.standardOutput.string();
    const std::string err = launch.standardError.string();
    const ChildStart start{launch, programPath.c_str(), argv.data(), envp.data(), in.c_str(), out.c_str(), err.c_str()};
    Pipe failurePipe = makePipe();

    pid_ = fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) becomeProgram(start, failurePipe.writeEnd.get());
    failurePipe.writeEnd.reset();

    StartFailure failure{};
    ssize_t got = 0;
    do {
        got = read(failurePipe.readEnd.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        status_ = reap(pid_, 0);
        throw std::runtime_error(describe(failure, launch));
    }
}

ChildProcess::~ChildProcess() { stopWith(stopSignal_); }

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        status_ = reap(pid_, WNOHANG);
        if (status_ || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

int ChildProcess::wait()
{
    if (!status_) status_ = reap(pid_, 0);
    return *status_;
}

void ChildProcess::kill() { stopWith(SIGKILL); }

void ChildProcess::stopWith(int signal)
{
    if (status_ || pid_ <= 0) return;
    std::ignore = ::kill(pid_, signal);  // it may have ended on its own meanwhile; the wait reaps it either way
    status_ = reap(pid_, 0);
}

std::string describeWaitStatus(int status)
{
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with status " + std::to_string(status);
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::optional<std::filesystem::path> findOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view folder = colon == 0 || rest.empty() ? std::string_view(".") : rest.substr(0, colon);
        const std::filesystem::path candidate = std::filesystem::path(folder) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

namespace {

[[noreturn]] void runBody(const std::function<int()>& body, const Pipe& out, const Pipe& err)
{
    // dup2 leaves the copies open across an exec that the body may do (std::system does).
    dup2(out.writeEnd.get(), STDOUT_FILENO);
    dup2(err.writeEnd.get(), STDERR_FILENO);
    for (const UniqueFd* end : {&out.readEnd, &out.writeEnd, &err.readEnd, &err.writeEnd}) close(end->get());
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

}  // namespace

ForkedRun runForked(const std::function<int()>& body)
{
    // Whatever the test process still buffers must not be written a second time by the copy.
    std::cout.flush();
    std::fflush(nullptr);
    Pipe out = makePipe();
    Pipe err = makePipe();
    const pid_t child = fork();
    if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) runBody(body, out, err);
    out.writeEnd.reset();
    err.writeEnd.reset();
    ForkedRun run;
    readPipes({{out.readEnd.get(), &run.standardOutput}, {err.readEnd.get(), &run.standardError}});
    const int status = *reap(child, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace daybrim::test
