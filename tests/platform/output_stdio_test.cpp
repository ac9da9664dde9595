#include "platform/output.hpp"

#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace daybrim {
namespace {

using test::runForked;

// The child ends with _exit, so a line that writeLine left in stdio's buffer never arrives.
TEST(OutputStdio, WriteLineIsOnStandardOutputAtOnceAndVerbatim)
{
    const auto child = runForked([] {
        platform::writeLine("Downloading JSON...");
        platform::writeLine("100% %s %n %x");
        platform::writeLine("");
        return 0;
    });
    EXPECT_EQ(child.standardOutput, "Downloading JSON...\n100% %s %n %x\n\n");
    EXPECT_EQ(child.standardError, "");
    EXPECT_EQ(child.exitCode, 0);
}

TEST(OutputStdio, WriteErrorLineIsOnStandardErrorOnly)
{
    const auto child = runForked([] {
        platform::writeErrorLine("daybrim: 50% %s done");
        return 0;
    });
    EXPECT_EQ(child.standardError, "daybrim: 50% %s done\n");
    EXPECT_EQ(child.standardOutput, "");
}

TEST(OutputStdio, LinesOfBothStreamsKeepTheirOrderWhenBothGoToOnePipe)
{
    const auto child = runForked([] {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        platform::writeLine("one");
        platform::writeErrorLine("two");
        platform::writeLine("three");
        return 0;
    });
    EXPECT_EQ(child.standardOutput, "one\ntwo\nthree\n");
}

}  // namespace
}  // namespace daybrim
