#include "platform/output.hpp"
#include "platform/shell.hpp"

#include "tests/support/child_process.hpp"

#include <cstdio>
#include <gtest/gtest.h>

namespace daybrim {
namespace {

using test::runForked;

TEST(ShellPosix, ChildOutputStandsBetweenTheProgressLinesAroundIt)
{
    const auto child = runForked([] {
        platform::writeLine("Setting background...");
        platform::runShellCommand("echo child");
        platform::writeLine("after");
        return 0;
    });
    EXPECT_EQ(child.standardOutput, "Setting background...\nchild\nafter\n");
}

// Output that stdio still buffers must come before the command's own.
TEST(ShellPosix, StandardOutputIsFlushedBeforeTheCommandRuns)
{
    const auto child = runForked([] {
        std::fputs("buffered\n", stdout);
        platform::runShellCommand("echo child");
        return 0;
    });
    EXPECT_EQ(child.standardOutput, "buffered\nchild\n");
}

TEST(ShellPosix, WaitsForTheCommandToEndAndIgnoresItsFailure)
{
    const auto child = runForked([] {
        platform::runShellCommand("sleep 0.3; echo late; exit 3");
        platform::writeLine("after");
        return 0;
    });
    EXPECT_EQ(child.standardOutput, "late\nafter\n");
    EXPECT_EQ(child.exitCode, 0);
}

}  // namespace
}  // namespace daybrim
