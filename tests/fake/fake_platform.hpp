// A recording fake of the platform seam. Tests script its replies and read what it recorded.
// A call that a test did not script throws UnscriptedCall, so a test never passes by accident.
#pragma once

#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/http.hpp"
#include "platform/screen.hpp"

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace daybrim::fake {

class UnscriptedCall : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

struct Platform {
    // --- scripted replies ---
    // Address texts that urlFromText refuses; every other text is a URL.
    std::set<std::string> malformedUrls;
    // contentsOfUrl: reply per URL text; nullopt means nothing could be read.
    std::map<std::string, std::optional<platform::Bytes>> contents;
    // sendProbe: result per URL text.
    std::map<std::string, platform::ProbeResult> probes;
    // mainScreen: set `screenScripted` to answer; `screen` nullopt means no main screen.
    bool screenScripted = false;
    std::optional<platform::Screen> screen;
    // userFolders: list per kind.
    std::map<platform::StandardFolder, std::vector<std::string>> folders;
    // Clock readings handed out in order.
    std::deque<platform::LocalDate> clockReadings;
    bool gregorian = true;
    // Folder creations and writes that fail, with the description to report.
    std::map<std::string, std::string> folderFailures;
    std::map<std::string, std::string> writeFailures;

    // --- records ---
    // Every call in order, one line each: "stdout: ...", "stderr: ...", "log: ...", "url: ...",
    // "get: ...", "probe: ...", "screen", "folders: 19", "calendar", "clock", "mkdir: ...",
    // "write: <path> (<n> bytes)", "shell: ...".
    std::vector<std::string> events;
    std::vector<std::string> stdoutLines;
    std::vector<std::string> stderrLines;
    std::vector<std::string> logEntries;
    std::vector<std::string> createdFolders;
    std::map<std::string, platform::Bytes> writtenFiles;
    std::vector<std::string> shellCommands;
    // The size limit that each contentsOfUrl and sendProbe was given, per URL text.
    std::map<std::string, std::size_t> sizeLimits;
};

// The fake's state; reset() gives a fresh one (call it in each test's set-up).
Platform& state();
void reset();

// Events whose text starts with the prefix, e.g. eventsStartingWith("get: ").
std::vector<std::string> eventsStartingWith(const std::string& prefix);

}  // namespace daybrim::fake
