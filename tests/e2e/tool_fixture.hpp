// The fixture of the end-to-end tests. The whole binary shares one loopback service on the
// port that the tool was built for, and one private X server per screen kind; each test gets a
// scratch home holding a Dock database, and a running stand-in process named Dock.
#pragma once

#include "tests/support/child_process.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace daybrim::test::e2e {

using test::ChildProcess;
using test::Launch;
using test::Network;

using Lines = std::vector<std::string>;

inline constexpr char replyTarget[] = "/HPImageArchive.aspx?format=js&idx=0&n=1&mkt=en-US";

// What the tool prints on the retina screen (ScreenKind::retina), up to the step where a run ends.
inline const Lines endedInReply = {"Downloading JSON..."};
inline const Lines endedInDownload = {"Downloading JSON...", "Background for 2880x1754 found.",
                                      "Downloading background..."};
inline const Lines endedInFallbackDownload = {"Downloading JSON...", "No background for 2880x1754 was found.",
                                              "Using 1920x1080 instead.", "Downloading background..."};
inline const Lines endedInSaving = {"Downloading JSON...", "Background for 2880x1754 found.",
                                    "Downloading background...", "Saving background..."};
inline const Lines completedLines = {"Downloading JSON...", "Background for 2880x1754 found.",
                                     "Downloading background...", "Saving background...", "Setting background..."};

enum class ScreenKind {
    retina,  // 2880x1800 at Xft.dpi 192 with a work area of 2880x1754: the tool asks for 2880x1754
    fullHd,  // 1920x1080 at the default 96 dpi, no work area published: the tool asks for 1920x1080
};

struct RunOptions {
    std::filesystem::path binary;  // none: the tool under test, named by DAYBRIM_BINARY
    std::vector<std::string> arguments;
    Network network = Network::shared;
    bool display = true;
};

// What one run of the tool showed.
struct ToolRun {
    int exitStatus = -1;
    Lines out;       // standard output
    Lines err;       // standard error
    Lines requests;  // the request targets the service saw during the run, in order

    // Everything above as text, for failure messages.
    std::string transcript() const;
};

// Installs the owner of the shared service and X servers; main calls it once.
void registerSharedServices();

// Whether the file exists and holds exactly these bytes; the message says how it differs.
::testing::AssertionResult fileHolds(const std::filesystem::path& file, const std::string& bytes);

// Bytes that stand for a picture: deterministic per seed, every byte value included, larger
// than one transfer buffer.
std::string samplePicture(unsigned seed);

class ToolTest : public ::testing::Test {
protected:
    explicit ToolTest(ScreenKind screen = ScreenKind::retina) : screen_(screen) {}
    void SetUp() override;
    void TearDown() override;

    // Serves the responses at the target (path and query exactly as sent), one per request in
    // turn, the last one repeating. Targets that are not served get 404.
    void serve(const std::string& target, std::vector<Response> responses);
    void serveReply(const std::string& body) { serve(replyTarget, {Response::ok(body)}); }

    ToolRun runTool(const RunOptions& options = {});
    // Starts the runs back to back, so they overlap, and waits for all of them. Each run's
    // requests are every request the service saw while any of them ran.
    std::vector<ToolRun> runToolsTogether(std::size_t count, const RunOptions& options = {});

    std::filesystem::path picturesFolder() const { return home_ / "Pictures"; }
    std::filesystem::path dockDatabase() const { return home_ / ".local/share/Dock/desktoppicture.db"; }
    // Today's picture path (in UTC, the tool's time zone here), as the tool writes it.
    std::string todaysPicturePath() const;
    std::filesystem::path yearFolder() const { return std::filesystem::path(todaysPicturePath()).parent_path(); }

    // Whether the stand-in Dock has ended, waiting up to the limit for it.
    bool dockEnded(std::chrono::milliseconds limit);
    // A run that ended early changed neither the Dock database, as the test set it up, nor the Dock.
    void expectDockLeftAlone();

private:
    struct Routes;

    Launch launchFor(const RunOptions& options, const std::string& outputName) const;

    ScreenKind screen_;
    std::string binary_;
    std::string display_;
    std::shared_ptr<Routes> routes_;
    std::unique_ptr<ScratchFolder> scratch_;
    std::filesystem::path home_;
    std::string databaseAtStart_;
    std::unique_ptr<ChildProcess> dock_;
};

}  // namespace daybrim::test::e2e
