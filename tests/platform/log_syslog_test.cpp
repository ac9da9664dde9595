#include "platform/log.hpp"

#include "tests/support/child_process.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace daybrim {
namespace {

using test::runForked;

constexpr const char* formatLikeText = "%s %n %x 100%";
constexpr int skipped = 77;

TEST(LogSyslog, DescriptionIsOneVerbatimLineOnStandardErrorAndNothingOnStandardOutput)
{
    const auto child = runForked([] {
        platform::logError(formatLikeText);
        return 0;
    });
    EXPECT_EQ(child.standardError, std::string(formatLikeText) + "\n");
    EXPECT_EQ(child.standardOutput, "");
    EXPECT_EQ(child.exitCode, 0);
}

// glibc's syslog sends datagrams to /dev/log. The child gets a private mount namespace with a
// fresh /dev holding a socket of its own there, receives the entry and prints it on stdout.
int receiveOwnSyslogEntry(const char* description)
{
    const auto skip = [](const char* step) {
        std::fprintf(stderr, "cannot stand in for the system log (%s: %s)\n", step, std::strerror(errno));
        return skipped;
    };
    if (unshare(CLONE_NEWNS) != 0) return skip("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return skip("private mounts");
    if (mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) return skip("tmpfs on /dev");
    const int listener = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return skip("bind");
    const timeval wait{.tv_sec = 10, .tv_usec = 0};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    platform::logError(description);

    std::array<char, 4096> entry{};
    const ssize_t got = recv(listener, entry.data(), entry.size(), 0);
    if (got < 0) return 1;
    std::fwrite(entry.data(), 1, static_cast<std::size_t>(got), stdout);
    std::fprintf(stdout, "\npid %d", static_cast<int>(getpid()));
    std::fflush(stdout);
    return 0;
}

TEST(LogSyslog, SystemLogEntryIsAnErrorUnderTheToolsNameHoldingTheDescriptionVerbatim)
{
    const auto child = runForked([] { return receiveOwnSyslogEntry(formatLikeText); });
    if (child.exitCode == skipped) GTEST_SKIP() << child.standardError;
    ASSERT_EQ(child.exitCode, 0) << "no entry arrived at /dev/log";

    const std::string& text = child.standardOutput;
    const std::size_t pidLine = text.rfind("\npid ");
    ASSERT_NE(pidLine, std::string::npos);
    const std::string entry = text.substr(0, pidLine);
    const std::string pid = text.substr(pidLine + 5);
    // <11> is facility LOG_USER (1 * 8) with priority LOG_ERR (3).
    EXPECT_TRUE(entry.starts_with("<11>")) << entry;
    EXPECT_TRUE(entry.ends_with("daybrim[" + pid + "]: " + formatLikeText)) << entry;
    EXPECT_EQ(child.standardError, std::string(formatLikeText) + "\n");
}

}  // namespace
}  // namespace daybrim
