/*
 * Tests userFolders for the pictures and applicationSupport folders against HOME, XDG_CONFIG_HOME,
 * XDG_DATA_HOME, a user-dirs.dirs file and the password entry's home. Most suites are tables of
 * cases whose texts hold "{home}" and "{elsewhere}" marks, filled in with scratch paths before the
 * environment and files are set up. A found home gives each list exactly one path; cases with no
 * usable home expect empty lists. Cases that need a password entry of their own run in a forked
 * child that binds a written file over /etc/passwd in a private mount namespace. The case with no
 * entry at all switches the child to a user id without one, which needs root.
 */
#include "platform/folders.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/scratch_folder.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace daybrim {
namespace {

using platform::StandardFolder;
using platform::userFolders;

// "{home}" in a case's texts stands for the scratch home folder, "{elsewhere}" for a folder
// beside it.
std::string filledIn(std::string text, const std::string& home, const std::string& elsewhere)
{
    // The first pair's std::string fixes the pair type, so the second pair's literals convert to
    // strings too.
    for (const auto& [mark, value] : {std::pair{std::string("{home}"), home}, {"{elsewhere}", elsewhere}}) {
        // The search resumes after the inserted value, so a value that itself holds the mark is
        // not replaced again; with home "/s/home", "{home}/Pics" becomes "/s/home/Pics".
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

struct FoldersCase {
    const char* name;
    // Content of user-dirs.dirs; none: no such file.
    std::optional<std::string> userDirs;
    // XDG_CONFIG_HOME; none: unset, so the file is read from {home}/.config.
    std::optional<std::string> configHome;
    // XDG_DATA_HOME; none: unset.
    std::optional<std::string> dataHome;
    std::string pictures;
    std::string applicationSupport;
};

class FoldersXdg : public testing::TestWithParam<FoldersCase> {
protected:
    test::ScratchFolder scratch;
    test::ScopedEnvironment environment;
};

TEST_P(FoldersXdg, FoldersFollowTheEnvironmentAndUserDirsFile)
{
    const FoldersCase& c = GetParam();
    const std::string home = (scratch / "home").string();
    const std::string elsewhere = (scratch / "elsewhere").string();
    const auto fill = [&](const std::string& text) { return filledIn(text, home, elsewhere); };
    // The default config folder always exists so that the file can be written there whenever
    // XDG_CONFIG_HOME is not used.
    std::filesystem::create_directories(home + "/.config");
    std::filesystem::create_directories(elsewhere);
    environment.set("HOME", home);
    // Each variable is set or unset in every case, so a value from the surrounding environment
    // never reaches userFolders.
    if (c.configHome) environment.set("XDG_CONFIG_HOME", fill(*c.configHome));
    else environment.unset("XDG_CONFIG_HOME");
    if (c.dataHome) environment.set("XDG_DATA_HOME", fill(*c.dataHome));
    else environment.unset("XDG_DATA_HOME");
    // Only an absolute XDG_CONFIG_HOME moves the file: the relative case "config" writes it to
    // {home}/.config, and its expected {home}/Pics comes from there.
    const bool elsewhereConfig = c.configHome && fill(*c.configHome).starts_with("/");
    if (elsewhereConfig) {
        // A file at the default place must then not be read.
        test::writeFileText(home + "/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"/not/this/one\"\n");
    }
    if (c.userDirs) {
        // The file goes into the config folder userFolders is expected to read.
        const std::string configHome = elsewhereConfig ? fill(*c.configHome) : home + "/.config";
        test::writeFileText(configHome + "/user-dirs.dirs", fill(*c.userDirs));
    }

    // Each call must return a list of exactly one path.
    EXPECT_EQ(userFolders(StandardFolder::pictures), std::vector<std::string>{fill(c.pictures)});
    EXPECT_EQ(userFolders(StandardFolder::applicationSupport), std::vector<std::string>{fill(c.applicationSupport)});
}

// As xdg-user-dirs-update writes it.
constexpr const char* generatedUserDirs =
    "# This file is written by xdg-user-dirs-update\n"
    "# If you want to change or add directories, just edit the line you're\n"
    "# interested in. All local changes will be retained on the next run.\n"
    "# Format is XDG_xxx_DIR=\"$HOME/yyy\", where yyy is a shell-escaped\n"
    "# homedir-relative path, or XDG_xxx_DIR=\"/yyy\", where /yyy is an\n"
    "# absolute path. No other format is supported.\n"
    "# \n"
    "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
    "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
    "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
    "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";

// Fields in order: case name, file content, XDG_CONFIG_HOME, XDG_DATA_HOME, expected pictures
// folder, expected data folder. In LastAssignmentWinsEvenWhenRelative the relative second line
// cancels the first, giving the default Pictures; in ShellQuotingIsRemoved ${HOME} is expanded and
// \" and \$ become plain characters; "{elsewhere}/data/" loses its trailing slash.
const FoldersCase foldersCases[] = {
    {"NoUserDirsFile", std::nullopt, std::nullopt, std::nullopt, "{home}/Pictures", "{home}/.local/share"},
    {"GeneratedFileInDefaultConfigFolder", generatedUserDirs, std::nullopt, std::nullopt, "{home}/Bilder",
     "{home}/.local/share"},
    {"FileInXdgConfigHome", "XDG_PICTURES_DIR=\"$HOME/Pics\"\n", "{elsewhere}", std::nullopt, "{home}/Pics",
     "{home}/.local/share"},
    {"RelativeXdgConfigHomeIsIgnored", "XDG_PICTURES_DIR=\"$HOME/Pics\"\n", "config", std::nullopt, "{home}/Pics",
     "{home}/.local/share"},
    {"AbsolutePicturesFolder", "XDG_PICTURES_DIR=\"{elsewhere}/shared pictures\"\n", std::nullopt, std::nullopt,
     "{elsewhere}/shared pictures", "{home}/.local/share"},
    {"RelativePicturesFolderIsIgnored", "XDG_PICTURES_DIR=\"Pics\"\n", std::nullopt, std::nullopt,
     "{home}/Pictures", "{home}/.local/share"},
    {"EmptyPicturesFolderIsIgnored", "XDG_PICTURES_DIR=\"\"\n", std::nullopt, std::nullopt, "{home}/Pictures",
     "{home}/.local/share"},
    {"OtherExpansionIsIgnored", "XDG_PICTURES_DIR=\"$XDG_OTHER/Pics\"\n", std::nullopt, std::nullopt,
     "{home}/Pictures", "{home}/.local/share"},
    {"LongerVariableNameIsNotHome", "XDG_PICTURES_DIR=\"$HOMEDIR/Pics\"\n", std::nullopt, std::nullopt,
     "{home}/Pictures", "{home}/.local/share"},
    {"LastAssignmentWins", "XDG_PICTURES_DIR=\"$HOME/First\"\nXDG_PICTURES_DIR=\"$HOME/Second\"\n", std::nullopt,
     std::nullopt, "{home}/Second", "{home}/.local/share"},
    {"LastAssignmentWinsEvenWhenRelative", "XDG_PICTURES_DIR=\"$HOME/First\"\nXDG_PICTURES_DIR=Second\n",
     std::nullopt, std::nullopt, "{home}/Pictures", "{home}/.local/share"},
    {"CommentsAndOtherNamesAreSkipped",
     "# XDG_PICTURES_DIR=\"$HOME/Commented\"\nXDG_PICTURES_DIRS=\"$HOME/Other\"\n"
     "  XDG_PICTURES_DIR='{elsewhere}/single quoted'  # mine\n",
     std::nullopt, std::nullopt, "{elsewhere}/single quoted", "{home}/.local/share"},
    {"ShellQuotingIsRemoved", "XDG_PICTURES_DIR=\"${HOME}/My \\\"Best\\\" \\$hots\"\n", std::nullopt,
     std::nullopt, "{home}/My \"Best\" $hots", "{home}/.local/share"},
    {"UnquotedWordWithEscapedBlank", "XDG_PICTURES_DIR=$HOME/My\\ Pics\n", std::nullopt, std::nullopt,
     "{home}/My Pics", "{home}/.local/share"},
    {"UnterminatedQuoteIsIgnored", "XDG_PICTURES_DIR=\"$HOME/Pics\n", std::nullopt, std::nullopt,
     "{home}/Pictures", "{home}/.local/share"},
    {"TrailingSlashIsDropped", "XDG_PICTURES_DIR=\"$HOME/Pics/\"\n", std::nullopt, std::nullopt, "{home}/Pics",
     "{home}/.local/share"},
    {"AbsoluteDataHome", std::nullopt, std::nullopt, "{elsewhere}/data/", "{home}/Pictures", "{elsewhere}/data"},
    {"RelativeDataHomeIsIgnored", std::nullopt, std::nullopt, "data", "{home}/Pictures", "{home}/.local/share"},
    {"EmptyDataHomeIsIgnored", std::nullopt, std::nullopt, "", "{home}/Pictures", "{home}/.local/share"},
};

// Test names are the case names.
INSTANTIATE_TEST_SUITE_P(Cases, FoldersXdg, testing::ValuesIn(foldersCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::optional<std::string> passwordEntryHome()
{
    // getpwuid returns null for a user with no entry; an empty home in the entry is treated like
    // none.
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
    return std::string(entry->pw_dir);
}

struct HomeVariableCase {
    const char* name;
    // HOME; none: unset.
    std::optional<std::string> home;
    // The home folder the lists are built on; none: the password entry's.
    std::optional<std::string> expectedHome;
};

class FoldersHomeVariable : public testing::TestWithParam<HomeVariableCase> {};

TEST_P(FoldersHomeVariable, AbsoluteHomeVariableElseThePasswordEntrysHome)
{
    const HomeVariableCase& c = GetParam();
    const std::optional<std::string> entryHome = passwordEntryHome();
    // Skips only when the expected home falls back to the password entry and there is none.
    if (!c.expectedHome && !entryHome) {
        GTEST_SKIP() << "the user running the tests has no password entry with a home folder";
    }
    test::ScratchFolder emptyConfig;
    test::ScopedEnvironment environment;
    if (c.home) environment.set("HOME", *c.home);
    else environment.unset("HOME");
    // XDG_CONFIG_HOME points at an empty folder, so no user-dirs.dirs of the real user is read and
    // the default folder names apply.
    environment.set("XDG_CONFIG_HOME", emptyConfig.path().string());
    environment.unset("XDG_DATA_HOME");
    const std::string home = c.expectedHome.value_or(entryHome.value_or(""));
    // With home "/" the lists must be "/Pictures" and "/.local/share", not paths starting with
    // "//".
    const std::string base = home == "/" ? "" : home;

    EXPECT_EQ(userFolders(StandardFolder::pictures), std::vector<std::string>{base + "/Pictures"});
    EXPECT_EQ(userFolders(StandardFolder::applicationSupport), std::vector<std::string>{base + "/.local/share"});
}

// Only an absolute HOME is used; each other value falls back to the password entry's home.
const HomeVariableCase homeVariableCases[] = {
    {"Unset", std::nullopt, std::nullopt},
    {"Empty", "", std::nullopt},
    {"RelativeIsNotUsed", "home", std::nullopt},
    {"DotRelativeIsNotUsed", "./x", std::nullopt},
    // The shell expands a tilde only where it reads a word, never inside a variable's value.
    {"TildeIsNotUsed", "~/x", std::nullopt},
    {"AbsoluteIsUsed", "/somewhere/else", "/somewhere/else"},
    {"RootIsUsed", "/", "/"},
};

INSTANTIATE_TEST_SUITE_P(HomeVariable, FoldersHomeVariable, testing::ValuesIn(homeVariableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A user id that no password entry names; taking it needs root.
class FoldersXdgNoHome : public testing::TestWithParam<std::optional<std::string>> {};

TEST_P(FoldersXdgNoHome, UserWithoutHomeVariableOrPasswordEntryHasNoFolders)
{
    if (geteuid() != 0) GTEST_SKIP() << "taking a user id without a password entry needs root";
    // The id is checked below to have no password entry before it is used.
    constexpr uid_t strangerId = 54321;
    if (getpwuid(strangerId) != nullptr) GTEST_SKIP() << "user id " << strangerId << " has a password entry";
    const std::optional<std::string> home = GetParam();
    // setuid happens in a child, so the test process keeps its own user id; the child exits 2 if
    // it cannot switch users, 1 if either list is non-empty, and 0 otherwise.
    const auto child = test::runForked([&home] {
        if (home) setenv("HOME", home->c_str(), 1);
        else unsetenv("HOME");
        // HOME is set or unset before the switch, which changes only the user id.
        if (setuid(strangerId) != 0) return 2;
        const bool none = userFolders(StandardFolder::pictures).empty()
            && userFolders(StandardFolder::applicationSupport).empty();
        return none ? 0 : 1;
    });
    EXPECT_EQ(child.exitCode, 0) << child.standardError;
}

// The parameters are an unset HOME and the relative value "home", neither of which may serve as
// the home folder.
INSTANTIATE_TEST_SUITE_P(HomeVariable, FoldersXdgNoHome, testing::Values(std::nullopt, "home"),
                         [](const auto& info) { return info.param ? "Relative" : "Unset"; });

// Exit code the child uses to ask the parent to skip; it differs from 0 and from the failure
// codes.
constexpr int skipped = 77;

struct PasswordEntryCase {
    const char* name;
    // The home folder in the password entry of the user running the test.
    std::string entryHome;
    // HOME; none: unset.
    std::optional<std::string> home;
    // The home folder the lists are built on; none: no folders at all.
    std::optional<std::string> homeFolder;
};

// The child gets a private mount namespace in which a file of the test's own stands at
// /etc/passwd, then prints its folder lists on standard output.
int foldersUnderOwnPasswordFile(const std::string& passwordFile, const std::optional<std::string>& home)
{
    // Reports the failed step with the errno text and asks for a skip, so a system that forbids
    // namespaces or mounts skips instead of failing.
    const auto skip = [](const char* step) {
        std::fprintf(stderr, "cannot stand in for the password file (%s: %s)\n", step, std::strerror(errno));
        return skipped;
    };
    // unshare with CLONE_NEWNS gives the child its own copy of the mount table.
    if (unshare(CLONE_NEWNS) != 0) return skip("unshare");
    // Without this, the bind mount below could reach the mount namespace the test runs in.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return skip("private mounts");
    // The bind mount puts the test's file at /etc/passwd only inside this namespace.
    if (mount(passwordFile.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) return skip("bind mount");
    if (home) setenv("HOME", home->c_str(), 1);
    else unsetenv("HOME");
    // Output for an entry home "/from/entry" is "/from/entry/Pictures", "--",
    // "/from/entry/.local/share", "--", one per line; with no home it is just the two "--" lines.
    for (const StandardFolder folder : {StandardFolder::pictures, StandardFolder::applicationSupport}) {
        for (const std::string& path : userFolders(folder)) std::printf("%s\n", path.c_str());
        std::printf("--\n");
    }
    // Flushing writes out all buffered output before the function returns to the forked child's
    // code.
    std::fflush(stdout);
    return 0;
}

class FoldersPasswordEntry : public testing::TestWithParam<PasswordEntryCase> {
protected:
    test::ScratchFolder scratch;
    test::ScopedEnvironment environment;
};

TEST_P(FoldersPasswordEntry, OnlyAnAbsoluteEntryHomeServesAsTheHomeFolder)
{
    const PasswordEntryCase& c = GetParam();
    const std::string passwordFile = (scratch / "passwd").string();
    // The entry's fields are name, password, user id, group id, an empty comment, the case's home
    // and the shell; it carries the running user's ids so a lookup by getuid finds it.
    test::writeFileText(passwordFile, "someone:x:" + std::to_string(getuid()) + ":" + std::to_string(getgid()) + "::"
                                + c.entryHome + ":/bin/sh\n");
    // Set in the parent before the fork, so the child inherits it; the scratch folder holds no
    // user-dirs.dirs, so the default folder names apply.
    environment.set("XDG_CONFIG_HOME", scratch.path().string());
    environment.unset("XDG_DATA_HOME");

    const auto child = test::runForked([&] { return foldersUnderOwnPasswordFile(passwordFile, c.home); });
    if (child.exitCode == skipped) GTEST_SKIP() << child.standardError;
    ASSERT_EQ(child.exitCode, 0) << child.standardError;

    // With no home folder both lists are empty, leaving just the two separator lines.
    const std::string expected =
        c.homeFolder ? *c.homeFolder + "/Pictures\n--\n" + *c.homeFolder + "/.local/share\n--\n" : "--\n--\n";
    EXPECT_EQ(child.standardOutput, expected);
}

// Only an absolute entry home serves, whether HOME is unset or relative; a relative or empty entry
// home leaves no folders at all.
const PasswordEntryCase passwordEntryCases[] = {
    {"AbsoluteEntryHomeStandsInForUnsetHome", "/from/entry", std::nullopt, "/from/entry"},
    {"AbsoluteEntryHomeStandsInForRelativeHome", "/from/entry", "home", "/from/entry"},
    {"RelativeEntryHomeIsNone", "relative/home", std::nullopt, std::nullopt},
    {"RelativeEntryHomeAndRelativeHomeAreNone", "relative/home", "./x", std::nullopt},
    {"EmptyEntryHomeIsNone", "", std::nullopt, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, FoldersPasswordEntry, testing::ValuesIn(passwordEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace daybrim
