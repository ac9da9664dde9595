#include "tests/support/xvfb.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/pipe.hpp"
#include "tests/support/scratch_folder.hpp"

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>

namespace daybrim::test {
namespace {

// Xvfb is ready in well under a second; the margin is for a heavily loaded machine.
constexpr auto startupLimit = std::chrono::seconds(20);

std::vector<std::string> environmentFor(const std::string& display)
{
    auto entries = currentEnvironment();
    std::erase_if(entries, [](const std::string& entry) { return entry.starts_with("DISPLAY="); });
    entries.push_back("DISPLAY=" + display);
    return entries;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// The display number that Xvfb writes, with a newline, once it accepts clients; none when it
// ends or stays silent.
std::optional<std::string> readDisplayNumber(int readEnd)
{
    std::string text;
    readPipes({{readEnd, &text}}, std::chrono::steady_clock::now() + startupLimit,
              [&text] { return text.find('\n') != std::string::npos; });
    const auto newline = text.find('\n');
    if (newline == std::string::npos) return std::nullopt;
    text.erase(newline);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return text;
}

}  // namespace

bool xvfbAvailable()
{
    return findOnPath("Xvfb") && findOnPath("xrdb") && findOnPath("xprop") && findOnPath("xrandr");
}

Xvfb::Xvfb(int width, int height) : scratch_(std::make_unique<ScratchFolder>())
{
    Pipe displayPipe = makePipe();
    const int writeEnd = displayPipe.writeEnd.get();
    Launch launch;
    launch.program = "Xvfb";
    // -noreset: by default the server resets when its last client leaves, which would drop the
    // root window properties that one client set before the next one reads them.
    launch.arguments = {"Xvfb", "-displayfd", std::to_string(writeEnd), "-screen", "0",
                        std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                        "-noreset"};
    launch.environment = currentEnvironment();
    launch.standardError = *scratch_ / "xvfb.log";
    launch.keptDescriptors = {writeEnd};
    launch.stopSignal = SIGTERM;
    server_ = std::make_unique<ChildProcess>(launch);
    displayPipe.writeEnd.reset();  // so that an Xvfb that ends early shows as the end of the pipe

    const auto number = readDisplayNumber(displayPipe.readEnd.get());
    if (!number) {
        const auto status = server_->waitFor(std::chrono::milliseconds(0));
        throw std::runtime_error(
            (status ? "Xvfb " + describeWaitStatus(*status) + " before it reported its display"
                    : "Xvfb did not report its display within " + std::to_string(startupLimit.count()) + " s") +
            ": " + readFileText(launch.standardError));
    }
    display_ = ":" + *number;
}

Xvfb::~Xvfb() = default;

void Xvfb::mergeResources(const std::string& resources) const
{
    // -nocpp: the resources are taken literally, without a C preprocessor in between.
    runClientWithInput({"xrdb", "-nocpp", "-merge"}, resources);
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
    runClient({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", text});
}

void Xvfb::setCurrentDesktop(long desktop) const
{
    runClient({"xprop", "-root", "-f", "_NET_CURRENT_DESKTOP", "32c", "-set", "_NET_CURRENT_DESKTOP",
               std::to_string(desktop)});
}

void Xvfb::runClient(const std::vector<std::string>& arguments) const { runClientWithInput(arguments, {}); }

void Xvfb::runClientWithInput(const std::vector<std::string>& arguments, const std::string& input) const
{
    Launch launch;
    launch.program = arguments.front();
    launch.arguments = arguments;
    launch.environment = environmentFor(display_);
    launch.standardInput = *scratch_ / "client-input";
    launch.standardError = *scratch_ / "client-errors";
    writeFileText(launch.standardInput, input);
    ChildProcess client(launch);
    const int status = client.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("`" + joined(arguments) + "` on " + display_ + " " + describeWaitStatus(status) +
                                 ": " + readFileText(launch.standardError));
    }
}

}  // namespace daybrim::test
