// The user's folders after the XDG base-directory and user-dirs conventions.

#include "platform/folders.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace daybrim::platform {
namespace {

std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

bool isAbsolute(std::string_view path)
{
    return !path.empty() && path.front() == '/';
}

// "/a/b/" and "/a/b" name the same folder; callers append "/name", so the slash goes.
std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::optional<std::string> passwordEntryHome()
{
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || !isAbsolute(found->pw_dir)) {
            return std::nullopt;
        }
        return std::string(found->pw_dir);
    }
}

// $HOME as the shell has it, else the password entry's home folder, as glib and the shell's
// tilde expansion do. Only an absolute path counts: a relative one would put the files under
// whatever folder the run started in, and the Dock's database would hold the relative text.
std::optional<std::string> homeFolder()
{
    if (auto home = environmentValue("HOME"); home && isAbsolute(*home)) return home;
    return passwordEntryHome();
}

// The length of "$HOME" or "${HOME}" at the start of the text, or 0 when another expansion
// (such as $HOMEDIR or $XDG_DATA_HOME) stands there.
std::size_t homeReferenceLength(std::string_view text)
{
    if (text.starts_with("${HOME}")) return 7;
    if (!text.starts_with("$HOME")) return 0;
    const bool nameGoesOn = text.size() > 5 && (std::isalnum(static_cast<unsigned char>(text[5])) || text[5] == '_');
    return nameGoesOn ? 0 : 5;
}

// The value that `sh` would assign from the text after "NAME=": one word whose quotes are
// removed and whose $HOME (or ${HOME}) is replaced by the home folder. None for a word with
// any other $ or a shell construct that sourcing would not turn into a plain value; the file's
// own format never has them.
std::optional<std::string> shellAssignmentValue(std::string_view text, const std::string& home)
{
    std::string value;
    enum class Quoting { none, single, dual } quoting = Quoting::none;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (quoting == Quoting::single) {
            if (c == '\'') quoting = Quoting::none;
            else value += c;
            ++at;
            continue;
        }
        if (c == '\\') {
            if (at + 1 >= text.size()) return std::nullopt;
            const char next = text[at + 1];
            // Inside double quotes a backslash escapes only these; elsewhere it stays.
            if (quoting == Quoting::dual && std::string_view("$`\"\\").find(next) == std::string_view::npos) {
                value += c;
            }
            value += next;
            at += 2;
            continue;
        }
        if (c == '$') {
            const std::size_t length = homeReferenceLength(text.substr(at));
            if (length == 0) return std::nullopt;
            value += home;
            at += length;
            continue;
        }
        if (c == '`') return std::nullopt;
        if (quoting == Quoting::dual) {
            if (c == '"') quoting = Quoting::none;
            else value += c;
            ++at;
            continue;
        }
        if (c == '"') quoting = Quoting::dual;
        else if (c == '\'') quoting = Quoting::single;
        else if (c == ' ' || c == '\t') break;
        else if (std::string_view(";&|<>()").find(c) != std::string_view::npos) return std::nullopt;
        else value += c;
        ++at;
    }
    if (quoting != Quoting::none) return std::nullopt;
    // After the word only blanks and a comment may follow, or the line is a command.
    const std::size_t rest = text.find_first_not_of(" \t", at);
    if (rest != std::string_view::npos && text[rest] != '#') return std::nullopt;
    return value;
}

// XDG_PICTURES_DIR as sourcing user-dirs.dirs would set it: the last assignment wins.
std::optional<std::string> configuredPicturesFolder(const std::string& home)
{
    const std::optional<std::string> configHome = environmentValue("XDG_CONFIG_HOME");
    const std::string configFolder =
        configHome && isAbsolute(*configHome) ? withoutTrailingSlashes(*configHome) : home + "/.config";
    std::ifstream file(configFolder + "/user-dirs.dirs");
    constexpr std::string_view assignment = "XDG_PICTURES_DIR=";
    std::optional<std::string> folder;
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, assignment.size(), assignment) != 0) continue;
        folder = shellAssignmentValue(std::string_view(line).substr(start + assignment.size()), home);
    }
    if (!folder || !isAbsolute(*folder)) return std::nullopt;
    return withoutTrailingSlashes(*folder);
}

std::string picturesFolder(const std::string& home)
{
    return configuredPicturesFolder(home).value_or(home + "/Pictures");
}

std::string applicationSupportFolder(const std::string& home)
{
    const std::optional<std::string> dataHome = environmentValue("XDG_DATA_HOME");
    if (dataHome && isAbsolute(*dataHome)) return withoutTrailingSlashes(*dataHome);
    return home + "/.local/share";
}

}  // namespace

std::vector<std::string> userFolders(StandardFolder folder)
{
    const std::optional<std::string> home = homeFolder();
    if (!home) return {};
    // A home of "/" becomes "", so that "/Pictures" and not "//Pictures" follows.
    const std::string base = *home == "/" ? std::string() : withoutTrailingSlashes(*home);
    switch (folder) {
    case StandardFolder::pictures:
        return {picturesFolder(base)};
    case StandardFolder::applicationSupport:
        return {applicationSupportFolder(base)};
    }
    return {};
}

}  // namespace daybrim::platform
