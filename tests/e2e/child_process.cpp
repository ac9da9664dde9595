#include "tests/e2e/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace daybrim::test::e2e {

namespace {

// Runs between fork and exec in a process that has other threads (the test server's), so only
// async-signal-safe calls are allowed here.
[[noreturn]] void becomeChild(const Launch& launch, const char* program, char* const* argv,
                              char* const* envp, const char* outPath, const char* errPath)
{
    if (launch.network != Network::shared) {
        if (unshare(CLONE_NEWNET) != 0) _exit(126);
        if (launch.network == Network::isolatedWithLoopback) {
            const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (control < 0) _exit(126);
            ifreq request{};
            std::memcpy(request.ifr_name, "lo", 3);
            if (ioctl(control, SIOCGIFFLAGS, &request) != 0) _exit(126);
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
            if (ioctl(control, SIOCSIFFLAGS, &request) != 0) _exit(126);
            close(control);
        }
    }
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    // The program starts with the three standard streams alone, whatever the test runner and
    // this process hold open, so a drill can tell what the program itself opened.
    if (close_range(3, ~0U, 0) != 0) _exit(126);
    execve(program, argv, envp);
    _exit(127);
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

ChildProcess::ChildProcess(const Launch& launch)
{
    // Everything the child needs is made before the fork.
    std::vector<std::string> arguments = launch.arguments;
    std::vector<std::string> environment = launch.environment;
    const std::vector<char*> argv = pointers(arguments);
    const std::vector<char*> envp = pointers(environment);
    const std::string program = launch.program.string();
    const std::string outPath = launch.standardOutput.string();
    const std::string errPath = launch.standardError.string();

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid_ == 0) {
        becomeChild(launch, program.c_str(), argv.data(), envp.data(), outPath.c_str(), errPath.c_str());
    }
}

ChildProcess::~ChildProcess() { kill(); }

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        const pid_t reaped = waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            status_ = status;
            break;
        }
        if (reaped < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

void ChildProcess::kill()
{
    if (status_ || pid_ <= 0) return;
    std::ignore = ::kill(pid_, SIGKILL);  // it may have ended on its own meanwhile; waitpid tells
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
}

}  // namespace daybrim::test::e2e
