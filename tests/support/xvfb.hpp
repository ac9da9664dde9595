// A private X server (Xvfb) for tests of the screen layer and of the whole tool.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace daybrim::test {

class ChildProcess;
class ScratchFolder;

// Whether the Xvfb, xrdb, xprop and xrandr programs are installed.
bool xvfbAvailable();

// One desktop's entry of _NET_WORKAREA, in pixels.
struct WorkArea {
    long x;
    long y;
    long width;
    long height;
};

class Xvfb {
public:
    // Starts Xvfb on a free display number with one screen of that size (24-bit), and waits
    // until it accepts clients.
    Xvfb(int width, int height);
    // Ends the server (SIGTERM, so it removes its lock file) and waits for it.
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":<n>", for DISPLAY.
    const std::string& display() const { return display_; }

    // Merges X resources into the root window's RESOURCE_MANAGER (xrdb -merge), e.g. "Xft.dpi: 192".
    void mergeResources(const std::string& resources) const;
    // Publishes _NET_WORKAREA (one desktop) and _NET_CURRENT_DESKTOP 0 on the root window.
    void setWorkArea(long x, long y, long width, long height) const;
    // Publishes _NET_WORKAREA with one entry per desktop; _NET_CURRENT_DESKTOP is left as it is.
    void setWorkAreas(const std::vector<WorkArea>& areas) const;
    // Publishes _NET_CURRENT_DESKTOP on the root window.
    void setCurrentDesktop(long desktop) const;
    // Runs an X client program (e.g. {"xrandr", "--output", "screen", "--off"}) against this
    // server; throws std::runtime_error, with what it wrote on stderr, unless it exits with 0.
    void runClient(const std::vector<std::string>& arguments) const;

private:
    // Runs a client of this server with the input on its standard input.
    void runClientWithInput(const std::vector<std::string>& arguments, const std::string& input) const;

    std::unique_ptr<ScratchFolder> scratch_;  // the server's log, the clients' input and errors
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

}  // namespace daybrim::test
