// The tests' own way of starting processes: a program as an owned child (Launch, ChildProcess),
// and test code in a forked copy of the test process (runForked).
#include "tests/support/child_process.hpp"
#include "tests/support/pipe.hpp"
#include "tests/support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace daybrim::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// With sh -c, the first argument after the script becomes $0, so an argument pushed after this
// call reaches the script as $0. Both output files sit at fixed names in the scratch folder, so
// launches sharing a folder overwrite them.
Launch shellLaunch(const std::string& script, const ScratchFolder& scratch)
{
    Launch launch;
    launch.program = "/bin/sh";
    launch.arguments = {"sh", "-c", script};
    launch.environment = {"PATH=/usr/bin:/bin"};
    launch.standardOutput = scratch / "stdout.txt";
    launch.standardError = scratch / "stderr.txt";
    return launch;
}

// Waits up to the limit for the file to hold the text.
bool eventuallyHolds(const fs::path& file, const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms; a file that exists but holds only part of the text keeps the loop waiting
    // until the deadline.
    while (!fs::exists(file) || readFileText(file) != text) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(ChildProcess, RunsTheProgramWithItsArgumentsEnvironmentAndStreams)
{
    const ScratchFolder scratch;
    // The expected "first|hello|from stdin" joins $0 (the pushed argument), the added variable and
    // the redirected standard input.
    Launch launch = shellLaunch(R"(printf '%s|%s|' "$0" "$GREETING"; cat; echo trouble >&2; exit 3)", scratch);
    launch.arguments.push_back("first");
    launch.environment.push_back("GREETING=hello");
    launch.standardInput = scratch / "stdin.txt";
    writeFileText(launch.standardInput, "from stdin");

    ChildProcess child(launch);
    const std::optional<int> status = child.waitFor(10s);

    ASSERT_TRUE(status) << "the child did not end";
    // exit 3 must come back as a normal exit carrying status 3.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << describeWaitStatus(*status);
    EXPECT_EQ(readFileText(launch.standardOutput), "first|hello|from stdin");
    EXPECT_EQ(readFileText(launch.standardError), "trouble\n");
}

TEST(ChildProcess, FindsABareProgramNameOnThePath)
{
    const ScratchFolder scratch;
    Launch launch = shellLaunch("echo found", scratch);
    // A name without a slash must be looked up in the launch's PATH, /usr/bin:/bin.
    launch.program = "sh";

    ChildProcess child(launch);

    EXPECT_EQ(describeWaitStatus(child.wait()), "exited with 0");
    EXPECT_EQ(readFileText(launch.standardOutput), "found\n");
}

// Each case changes one field of a launch that would otherwise start /bin/true with /dev/null for
// all three streams.
struct StartFailure {
    std::string name;
    fs::path program = "/bin/true";
    fs::path standardInput = "/dev/null";
    fs::path standardOutput = "/dev/null";
    fs::path standardError = "/dev/null";
    std::string reason;  // after "cannot start <program>: "
};

// Makes failure output show the case name rather than the raw bytes of the struct.
void PrintTo(const StartFailure& failure, std::ostream* out) { *out << failure.name; }

class ChildProcessStartFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(ChildProcessStartFailure, IsThrownNamingTheProgramAndTheReason)
{
    Launch launch;
    launch.program = GetParam().program;
    launch.arguments = {"true"};
    launch.standardInput = GetParam().standardInput;
    launch.standardOutput = GetParam().standardOutput;
    launch.standardError = GetParam().standardError;
    try {
        ChildProcess child(launch);
        // Reaching this line means the constructor did not throw; waiting reaps the child before
        // failing.
        FAIL() << "started, and " << describeWaitStatus(child.wait());
    } catch (const std::runtime_error& error) {
        // The whole message must match, e.g. "cannot start /etc/passwd: cannot execute it:
        // Permission denied".
        EXPECT_EQ(std::string(error.what()), "cannot start " + GetParam().program.string() + ": " + GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Launch, ChildProcessStartFailure,
    ::testing::Values(
        StartFailure{.name = "ProgramNotOnThePath", .program = "daybrim-absent", .reason = "it is not on PATH"},
        StartFailure{.name = "NoSuchProgram", .program = "/nonexistent/true",
                     .reason = "cannot execute it: No such file or directory"},
        StartFailure{.name = "ProgramNotExecutable", .program = "/etc/passwd",
                     .reason = "cannot execute it: Permission denied"},
        StartFailure{.name = "NoStandardInput", .standardInput = "/nonexistent/in",
                     .reason = "cannot open /nonexistent/in: No such file or directory"},
        StartFailure{.name = "NoFolderForStandardOutput", .standardOutput = "/nonexistent/out",
                     .reason = "cannot open /nonexistent/out: No such file or directory"},
        StartFailure{.name = "NoFolderForStandardError", .standardError = "/nonexistent/err",
                     .reason = "cannot open /nonexistent/err: No such file or directory"}),
    [](const auto& info) { return info.param.name; });

// Only a descriptor that the launch keeps reaches the child; every other one is closed on exec.
TEST(ChildProcess, KeepsOnlyTheDescriptorsItIsToldTo)
{
    const ScratchFolder scratch;
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "not kept");
        Pipe pipe = makePipe();
        // The script writes to the pipe's descriptor number; when that descriptor is not open in
        // the child, the redirection fails and sh exits nonzero, which is what the second check
        // expects.
        Launch launch = shellLaunch("echo through >&" + std::to_string(pipe.writeEnd.get()), scratch);
        if (kept) launch.keptDescriptors = {pipe.writeEnd.get()};
        ChildProcess child(launch);
        // The parent's write end is closed so that reading sees end of file once any copy in the
        // child is gone; otherwise readPipes would wait until its deadline.
        pipe.writeEnd.reset();
        std::string text;
        readPipes({{pipe.readEnd.get(), &text}}, std::chrono::steady_clock::now() + 10s);
        const int status = child.wait();

        EXPECT_EQ(text, kept ? "through\n" : "");
        EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, kept) << describeWaitStatus(status);
    }
}

// A descriptor that this process holds without close-on-exec (as a test runner's log may be)
// does not reach the child either.
TEST(ChildProcess, LeavesBehindDescriptorsThatWouldSurviveExec)
{
    const ScratchFolder scratch;
    Pipe pipe = makePipe();
    // Clearing the descriptor flags removes close-on-exec, so only ChildProcess itself can keep
    // this descriptor from the child.
    ASSERT_EQ(fcntl(pipe.writeEnd.get(), F_SETFD, 0), 0);
    ChildProcess child(shellLaunch("echo through >&" + std::to_string(pipe.writeEnd.get()), scratch));
    pipe.writeEnd.reset();
    std::string text;
    readPipes({{pipe.readEnd.get(), &text}}, std::chrono::steady_clock::now() + 10s);
    const int status = child.wait();

    EXPECT_EQ(text, "");
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeWaitStatus(status);
}

struct StopCase {
    std::string name;
    int stopSignal;
    std::optional<std::string> trapped;  // what the child's SIGTERM trap wrote, if it ran
};

void PrintTo(const StopCase& stop, std::ostream* out) { *out << stop.name; }

class ChildProcessOwner : public ::testing::TestWithParam<StopCase> {};

TEST_P(ChildProcessOwner, EndsARunningChildWithTheStopSignalAndReapsIt)
{
    const ScratchFolder scratch;
    const fs::path trapped = scratch / "trapped.txt";
    // "ready" is printed only after the trap is set, so waiting for it ensures a SIGTERM runs the
    // trap, which writes "term" and exits 0.
    Launch launch = shellLaunch("trap 'echo term > " + trapped.string() +
                                    "; exit 0' TERM; echo ready; while :; do sleep 0.02; done",
                                scratch);
    launch.stopSignal = GetParam().stopSignal;
    pid_t pid = -1;
    {
        // Leaving this scope destroys the child object, which must deliver the stop signal and
        // reap the process.
        ChildProcess child(launch);
        pid = child.pid();
        ASSERT_TRUE(eventuallyHolds(launch.standardOutput, "ready\n", 10s)) << "the child did not set its trap";
    }

    // Signal 0 only checks whether the process exists; a zombie still exists, so ESRCH shows the
    // owner reaped it.
    EXPECT_EQ(::kill(pid, 0) == 0 ? 0 : errno, ESRCH) << "the child was not reaped";
    if (GetParam().trapped) {
        EXPECT_EQ(readFileText(trapped), *GetParam().trapped);
    } else {
        EXPECT_FALSE(fs::exists(trapped));
    }
}

// SIGKILL cannot be trapped, so no file appears; SIGTERM runs the trap and writes "term".
INSTANTIATE_TEST_SUITE_P(StopSignal, ChildProcessOwner,
                         ::testing::Values(StopCase{"KillByDefault", SIGKILL, std::nullopt},
                                           StopCase{"TermWhenAsked", SIGTERM, "term\n"}),
                         [](const auto& info) { return info.param.name; });

TEST(ChildProcess, WaitForGivesUpAtTheLimitAndKillEndsTheChild)
{
    const ScratchFolder scratch;
    // exec replaces the shell, so the process that is killed is sleep itself and the status
    // reports its signal directly.
    ChildProcess child(shellLaunch("exec sleep 600", scratch));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(child.waitFor(100ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    child.kill();
    // A zero limit does not wait, so the status must already be available once kill returns.
    const std::optional<int> status = child.waitFor(0ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(describeWaitStatus(*status), "was killed by signal 9");
}

TEST(RunForked, HandsBackBothStreamsAndTheExitCode)
{
    const ForkedRun run = runForked([] {
        std::fputs("out", stdout);
        std::fputs("err", stderr);
        // Flushes every stream so the buffered text reaches the pipes before the body returns.
        std::fflush(nullptr);
        return 7;
    });

    EXPECT_EQ(run.standardOutput, "out");
    EXPECT_EQ(run.standardError, "err");
    EXPECT_EQ(run.exitCode, 7);
}

TEST(RunForked, AnExceptionFromTheBodyIsReportedWithExitCode99)
{
    // The exception is expected to be caught in the forked copy and turned into a line on standard
    // error and exit code 99.
    const ForkedRun run = runForked([]() -> int { throw std::runtime_error("no luck"); });

    EXPECT_EQ(run.standardError, "exception in child: no luck\n");
    EXPECT_EQ(run.exitCode, 99);
}

TEST(RunForked, ACopyThatDoesNotExitNormallyHasNoExitCode)
{
    const ForkedRun run = runForked([]() -> int { std::abort(); });

    // abort ends the copy by a signal, so there is no exit code and -1 is reported instead.
    EXPECT_EQ(run.exitCode, -1);
}

}  // namespace
}  // namespace daybrim::test
