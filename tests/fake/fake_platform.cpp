/*
 * Implements the platform functions over one function-local static Platform. Each call first
 * appends a line to events, then answers from the scripted maps or stores what it was given. A
 * call with no scripted answer throws UnscriptedCall. reset replaces the whole state, scripts and
 * records alike, so tests must script after resetting.
 */
#include "tests/fake/fake_platform.hpp"

#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/output.hpp"
#include "platform/shell.hpp"
#include "platform/url.hpp"

#include <utility>

namespace daybrim::fake {

namespace {
Platform& instance()
{
    // A static local, created on first use and shared by every test in the process.
    static Platform platform;
    return platform;
}

void record(std::string event) { instance().events.push_back(std::move(event)); }
}  // namespace

Platform& state() { return instance(); }

// Assigning a fresh Platform clears the scripted replies as well as the records.
void reset() { instance() = Platform{}; }

std::vector<std::string> eventsStartingWith(const std::string& prefix)
{
    std::vector<std::string> found;
    for (const auto& event : instance().events) {
        if (event.starts_with(prefix)) found.push_back(event);
    }
    return found;
}

}  // namespace daybrim::fake

namespace daybrim::platform {

using fake::UnscriptedCall;
using fake::instance;
using fake::record;

std::optional<Url> urlFromText(std::string_view text)
{
    // The event is recorded before the malformed check, so refused texts still appear in events.
    record("url: " + std::string(text));
    if (instance().malformedUrls.contains(std::string(text))) return std::nullopt;
    return Url{std::string(text)};
}

std::optional<Bytes> contentsOfUrl(const Url& url, std::size_t largestContent)
{
    record("get: " + url.text);
    // Stored before the lookup, so the limit is kept even when the call then throws; a second call
    // for the same URL overwrites it.
    instance().sizeLimits[url.text] = largestContent;
    const auto found = instance().contents.find(url.text);
    if (found == instance().contents.end()) throw UnscriptedCall("contentsOfUrl " + url.text);
    // A scripted nullopt is passed back as it is, standing for content that could not be read.
    return found->second;
}

ProbeResult sendProbe(const Url& url, std::size_t largestBody)
{
    record("probe: " + url.text);
    instance().sizeLimits[url.text] = largestBody;
    const auto found = instance().probes.find(url.text);
    if (found == instance().probes.end()) throw UnscriptedCall("sendProbe " + url.text);
    return found->second;
}

void logError(std::string_view description)
{
    record("log: " + std::string(description));
    instance().logEntries.emplace_back(description);
}

void writeLine(std::string_view line)
{
    record("stdout: " + std::string(line));
    instance().stdoutLines.emplace_back(line);
}

void writeErrorLine(std::string_view line)
{
    record("stderr: " + std::string(line));
    instance().stderrLines.emplace_back(line);
}

std::vector<std::string> userFolders(StandardFolder folder)
{
    // The folder kind is recorded by its enum number.
    record("folders: " + std::to_string(static_cast<int>(folder)));
    const auto found = instance().folders.find(folder);
    if (found == instance().folders.end()) {
        throw UnscriptedCall("userFolders " + std::to_string(static_cast<int>(folder)));
    }
    return found->second;
}

bool gregorianCalendarAvailable()
{
    record("calendar");
    return instance().gregorian;
}

LocalDate readClock()
{
    record("clock");
    auto& readings = instance().clockReadings;
    // Each reading is consumed, so a test that reads the clock twice must script two readings.
    if (readings.empty()) throw UnscriptedCall("readClock: no reading left");
    const LocalDate reading = readings.front();
    readings.pop_front();
    return reading;
}

std::optional<std::string> createFolderWithIntermediates(const std::string& path)
{
    record("mkdir: " + path);
    const auto failure = instance().folderFailures.find(path);
    // A scripted failure returns its description, and the folder is not added to createdFolders.
    if (failure != instance().folderFailures.end()) return failure->second;
    instance().createdFolders.push_back(path);
    return std::nullopt;
}

std::optional<std::string> writeFileAtomically(const std::string& path,
                                               std::span<const std::uint8_t> bytes)
{
    record("write: " + path + " (" + std::to_string(bytes.size()) + " bytes)");
    const auto failure = instance().writeFailures.find(path);
    if (failure != instance().writeFailures.end()) return failure->second;
    // A later write to the same path replaces the earlier bytes.
    instance().writtenFiles[path] = Bytes(bytes.begin(), bytes.end());
    return std::nullopt;
}

std::optional<Screen> mainScreen()
{
    record("screen");
    // screenScripted separates an unscripted call, which throws, from a scripted nullopt meaning
    // no main screen.
    if (!instance().screenScripted) throw UnscriptedCall("mainScreen");
    return instance().screen;
}

void runShellCommand(const std::string& commandLine)
{
    record("shell: " + commandLine);
    // Commands are only recorded; none is ever run.
    instance().shellCommands.push_back(commandLine);
}

}  // namespace daybrim::platform
