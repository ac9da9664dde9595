#include "platform/screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

// No X error handler is installed: every request here names the root window, atoms that are
// known to exist, or RandR ids that the server has just listed, and a property of an unexpected
// type or length is refused by XGetWindowProperty's type check and by the length checks below,
// not by an X error.

namespace daybrim::platform {
namespace {

// The Xft.dpi at which one point is one pixel.
constexpr double pointsPerInch = 96.0;

struct DisplayCloser {
    void operator()(Display* display) const { std::ignore = XCloseDisplay(display); }  // always 0
};
struct ScreenResourcesFreer {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct CrtcInfoFreer {
    void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
struct OutputInfoFreer {
    void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct XFreer {
    void operator()(unsigned char* data) const { std::ignore = XFree(data); }  // always 1
};
struct DatabaseDestroyer {
    void operator()(XrmDatabase database) const { XrmDestroyDatabase(database); }
};

using DisplayOwner = std::unique_ptr<Display, DisplayCloser>;
using ScreenResourcesOwner = std::unique_ptr<XRRScreenResources, ScreenResourcesFreer>;
using CrtcInfoOwner = std::unique_ptr<XRRCrtcInfo, CrtcInfoFreer>;
using OutputInfoOwner = std::unique_ptr<XRROutputInfo, OutputInfoFreer>;
using PropertyData = std::unique_ptr<unsigned char, XFreer>;
using DatabaseOwner = std::unique_ptr<std::remove_pointer_t<XrmDatabase>, DatabaseDestroyer>;

struct PixelRect {
    std::int64_t x;
    std::int64_t y;
    std::int64_t width;
    std::int64_t height;
};

DisplayOwner openDisplay()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return nullptr;
    return DisplayOwner(XOpenDisplay(name));
}

// The rectangle of an enabled CRTC.
std::optional<PixelRect> crtcRect(Display* display, XRRScreenResources* resources, RRCrtc crtc)
{
    const CrtcInfoOwner info(XRRGetCrtcInfo(display, resources, crtc));
    if (!info || info->mode == None || info->width == 0 || info->height == 0) return std::nullopt;
    return PixelRect{info->x, info->y, info->width, info->height};
}

// The primary output's CRTC, else the first enabled CRTC; none without RandR 1.3 (which
// brought the primary output) or without an enabled CRTC.
std::optional<PixelRect> randrScreenRect(Display* display, Window root)
{
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 3)) {
        return std::nullopt;
    }
    const ScreenResourcesOwner resources(XRRGetScreenResourcesCurrent(display, root));
    if (!resources) return std::nullopt;

    if (const RROutput primary = XRRGetOutputPrimary(display, root); primary != None) {
        const OutputInfoOwner output(XRRGetOutputInfo(display, resources.get(), primary));
        if (output && output->crtc != None) {
            if (const auto rect = crtcRect(display, resources.get(), output->crtc)) return rect;
        }
    }
    for (int i = 0; i < resources->ncrtc; ++i) {
        if (const auto rect = crtcRect(display, resources.get(), resources->crtcs[i])) return rect;
    }
    return std::nullopt;
}

PixelRect mainScreenRect(Display* display, Window root)
{
    if (const auto rect = randrScreenRect(display, root)) return *rect;
    const int screen = DefaultScreen(display);
    return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

// A CARDINAL property of format 32 on the window; empty when it is absent or of another form.
std::vector<std::uint32_t> cardinalProperty(Display* display, Window window, const char* name)
{
    // An atom that no client has interned cannot name a property (and None would be BadAtom).
    const Atom property = XInternAtom(display, name, True);
    if (property == None) return {};

    constexpr long maximumItems = 1 << 16;  // far beyond the 4 per desktop of _NET_WORKAREA
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long bytesAfter = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, maximumItems, False, XA_CARDINAL, &type,
                                          &format, &count, &bytesAfter, &raw);
    const PropertyData data(raw);
    if (status != Success || type != XA_CARDINAL || format != 32 || !data) return {};

    // Xlib hands out format-32 items as C longs, whatever the width of long.
    const auto* items = reinterpret_cast<const long*>(data.get());
    std::vector<std::uint32_t> values;
    for (unsigned long i = 0; i < count; ++i) values.push_back(static_cast<std::uint32_t>(items[i]));
    return values;
}

// The current desktop's _NET_WORKAREA entry, when the window manager publishes one.
std::optional<PixelRect> workArea(Display* display, Window root)
{
    const auto desktops = cardinalProperty(display, root, "_NET_CURRENT_DESKTOP");
    const std::size_t desktop = desktops.empty() ? 0 : desktops.front();
    const auto areas = cardinalProperty(display, root, "_NET_WORKAREA");
    const std::size_t first = desktop * 4;
    if (areas.size() < first + 4) return std::nullopt;
    return PixelRect{areas[first], areas[first + 1], areas[first + 2], areas[first + 3]};
}

// The area the two share; none when they share no area (rectangles that only touch share none).
std::optional<PixelRect> overlap(const PixelRect& a, const PixelRect& b)
{
    const auto left = std::max(a.x, b.x);
    const auto top = std::max(a.y, b.y);
    const auto right = std::min(a.x + a.width, b.x + b.width);
    const auto bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return PixelRect{left, top, right - left, bottom - top};
}

// The screen cut to the work area; a work area that misses the screen says nothing about it,
// so then the whole screen counts.
PixelRect visiblePart(const PixelRect& screen, const std::optional<PixelRect>& area)
{
    if (!area) return screen;
    return overlap(screen, *area).value_or(screen);
}

// A positive finite number, allowing blanks around it.
std::optional<double> positiveNumber(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// Xft.dpi, as the root window's RESOURCE_MANAGER stood when the display was opened; 96 when it
// is absent or not a positive number.
double resourceDpi(Display* display)
{
    const char* resources = XResourceManagerString(display);
    if (resources == nullptr) return pointsPerInch;
    XrmInitialize();
    const DatabaseOwner database(XrmGetStringDatabase(resources));
    char* type = nullptr;
    XrmValue value{};
    if (!database || !XrmGetResource(database.get(), "Xft.dpi", "Xft.Dpi", &type, &value) || value.addr == nullptr) {
        return pointsPerInch;
    }
    return positiveNumber(value.addr).value_or(pointsPerInch);
}

// pixels x 96 / dpi rounds once, so a length of a whole number of points comes out exactly that
// number; pixels / (dpi / 96) rounds twice and can land just below it (1050 / (112 / 96) is
// 899.99...), which the truncation downstream turns into a pixel less.
double points(std::int64_t pixels, double dpi)
{
    return static_cast<double>(pixels) * pointsPerInch / dpi;
}

}  // namespace

std::optional<Screen> mainScreen()
{
    const DisplayOwner display = openDisplay();
    if (!display) return std::nullopt;
    const Window root = DefaultRootWindow(display.get());

    const auto frame = visiblePart(mainScreenRect(display.get(), root), workArea(display.get(), root));
    const double dpi = resourceDpi(display.get());
    return Screen{{points(frame.x, dpi), points(frame.y, dpi), points(frame.width, dpi), points(frame.height, dpi)},
                  dpi / pointsPerInch};
}

}  // namespace daybrim::platform
