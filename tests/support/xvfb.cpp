#include "tests/support/xvfb.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace daybrim::test {
namespace {

// Xvfb is ready in well under a second; the margin is for a heavily loaded machine.
constexpr auto startupLimit = std::chrono::seconds(20);

[[noreturn]] void fail(const std::string& what, int error)
{
    throw std::runtime_error(what + ": " + std::strerror(error));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) std::ignore = ::close(fd_);  // nothing was written through it that could be lost
        fd_ = -1;
    }

private:
    int fd_;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::ignore = std::fclose(file); }  // a scratch file
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An unnamed scratch file, for a child's standard input or error.
File scratchFile()
{
    File file(std::tmpfile());
    if (!file) fail("tmpfile", errno);
    // Only the child it is handed to should inherit it, not every child started meanwhile.
    if (fcntl(fileno(file.get()), F_SETFD, FD_CLOEXEC) != 0) fail("fcntl", errno);
    return file;
}

std::string contents(std::FILE* file)
{
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t got = pread(fileno(file), buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

class FileActions {
public:
    FileActions()
    {
        if (const int error = posix_spawn_file_actions_init(&actions_); error != 0) {
            fail("posix_spawn_file_actions_init", error);
        }
    }
    ~FileActions() { std::ignore = posix_spawn_file_actions_destroy(&actions_); }  // frees memory only
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void duplicate(int from, int to)
    {
        if (const int error = posix_spawn_file_actions_adddup2(&actions_, from, to); error != 0) {
            fail("posix_spawn_file_actions_adddup2", error);
        }
    }
    void open(int fd, const char* path, int flags)
    {
        if (const int error = posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0); error != 0) {
            fail("posix_spawn_file_actions_addopen", error);
        }
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> inheritedEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::vector<std::string> environmentFor(const std::string& display)
{
    auto entries = inheritedEnvironment();
    std::erase_if(entries, [](const std::string& entry) { return entry.starts_with("DISPLAY="); });
    entries.push_back("DISPLAY=" + display);
    return entries;
}

pid_t spawn(std::vector<std::string> arguments, const FileActions& actions, std::vector<std::string> environment)
{
    const auto argv = pointersTo(arguments);
    const auto envp = pointersTo(environment);
    pid_t pid = -1;
    if (const int error = posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data()); error != 0) {
        fail("cannot start " + arguments.front(), error);
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail("waitpid", errno);
    }
    return status;
}

// The child's status when it has ended, without waiting for it.
std::optional<int> endedStatus(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    return std::nullopt;
}

void terminate(pid_t pid)
{
    std::ignore = kill(pid, SIGTERM);  // fails only when it has ended already; the wait reaps it either way
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A child that is terminated and reaped unless it was handed on.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child()
    {
        if (pid_ > 0) terminate(pid_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t get() const { return pid_; }
    pid_t release() { return std::exchange(pid_, -1); }
    int wait() { return waitFor(std::exchange(pid_, -1)); }

private:
    pid_t pid_;
};

std::string describe(int status)
{
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with status " + std::to_string(status);
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Runs an X client against the display with the input on its standard input.
void runX11Client(const std::vector<std::string>& arguments, const std::string& display, const std::string& input)
{
    const File in = scratchFile();
    if (std::fwrite(input.data(), 1, input.size(), in.get()) != input.size()) fail("fwrite", errno);
    std::rewind(in.get());  // flushes, and the child reads from the shared offset
    const File errors = scratchFile();

    FileActions actions;
    actions.duplicate(fileno(in.get()), STDIN_FILENO);
    actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    actions.duplicate(fileno(errors.get()), STDERR_FILENO);
    Child client(spawn(arguments, actions, environmentFor(display)));
    const int status = client.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("`" + joined(arguments) + "` on " + display + " " + describe(status) + ": " +
                                 contents(errors.get()));
    }
}

// The display number that Xvfb writes, with a newline, once it accepts clients; none when it
// ends or stays silent.
std::optional<std::string> readDisplayNumber(int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + startupLimit;
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        char buffer[32];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    text.erase(text.find('\n'));
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return text;
}

bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view folder = colon == 0 || rest.empty() ? std::string_view(".") : rest.substr(0, colon);
        std::string candidate(folder);
        candidate += '/';
        candidate += program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

bool xvfbAvailable()
{
    return onPath("Xvfb") && onPath("xrdb") && onPath("xprop") && onPath("xrandr");
}

Xvfb::Xvfb(int width, int height)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2", errno);
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    const File log = scratchFile();

    FileActions actions;
    actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    actions.duplicate(fileno(log.get()), STDERR_FILENO);
    // A dup2 onto itself clears close-on-exec in the child (POSIX 2024; glibc 2.29 on), so the
    // write end reaches Xvfb and no other child.
    actions.duplicate(writeEnd.get(), writeEnd.get());
    // -noreset: by default the server resets when its last client leaves, which would drop the
    // root window properties that one client set before the next one reads them.
    Child server(spawn({"Xvfb", "-displayfd", std::to_string(writeEnd.get()), "-screen", "0",
                        std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                        "-noreset"},
                       actions, inheritedEnvironment()));
    writeEnd.reset();  // so that an Xvfb that ends early shows as the end of the pipe

    const auto number = readDisplayNumber(readEnd.get());
    if (!number) {
        const auto status = endedStatus(server.get());
        if (status) server.release();
        throw std::runtime_error(
            (status ? "Xvfb " + describe(*status) + " before it reported its display"
                    : "Xvfb did not report its display within " + std::to_string(startupLimit.count()) + " s") +
            ": " + contents(log.get()));
    }
    display_ = ":" + *number;
    pid_ = server.release();
}

Xvfb::~Xvfb()
{
    terminate(pid_);
}

void Xvfb::mergeResources(const std::string& resources) const
{
    // -nocpp: the resources are taken literally, without a C preprocessor in between.
    runX11Client({"xrdb", "-nocpp", "-merge"}, display_, resources);
}

void Xvfb::setWorkArea(long x, long y, long width, long height) const
{
    setWorkAreas({{x, y, width, height}});
    setCurrentDesktop(0);
}

void Xvfb::setWorkAreas(const std::vector<WorkArea>& areas) const
{
    std::string text;
    for (const auto& area : areas) {
        for (const long value : {area.x, area.y, area.width, area.height}) {
            text += (text.empty() ? "" : ", ") + std::to_string(value);
        }
    }
    runX11Client({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", text}, display_, {});
}

void Xvfb::setCurrentDesktop(long desktop) const
{
    runX11Client({"xprop", "-root", "-f", "_NET_CURRENT_DESKTOP", "32c", "-set", "_NET_CURRENT_DESKTOP",
               std::to_string(desktop)},
              display_, {});
}

void Xvfb::runClient(const std::vector<std::string>& arguments) const
{
    runX11Client(arguments, display_, {});
}

}  // namespace daybrim::test
