// A private X server (Xvfb) for tests of the screen layer and of the whole tool.
#pragma once

#include <string>
#include <sys/types.h>

namespace daybrim::test {

// Whether the Xvfb, xrdb and xprop programs are installed.
bool xvfbAvailable();

class Xvfb {
public:
    // Starts Xvfb on a free display number with one screen of that size (24-bit), and waits
    // until it accepts clients.
    Xvfb(int width, int height);
    // Ends the server it started (by its process id) and waits for it.
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":<n>", for DISPLAY.
    const std::string& display() const { return display_; }

    // Merges X resources into the root window's RESOURCE_MANAGER (xrdb -merge), e.g. "Xft.dpi: 192".
    void mergeResources(const std::string& resources) const;
    // Publishes _NET_WORKAREA (one desktop) and _NET_CURRENT_DESKTOP 0 on the root window.
    void setWorkArea(long x, long y, long width, long height) const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace daybrim::test
