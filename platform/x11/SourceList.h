#pragma once

#include "platform/DesktopTypes.h"

#include <string>
#include <vector>

namespace platform {

class DisplayConnection;

// The desktop's monitors and ordinary top-level windows, as capture sources.
namespace SourceList {

struct Monitor {
    NativeMonitor handle = 0;
    ScreenRect rect;
};

struct Window {
    NativeWindow window = 0;
    std::wstring title;
};

// Longest title kept, in characters; longer titles are cut.
constexpr std::size_t MaxTitleLength = 1023;

// The display's monitors in the server's order (RandR 1.5 active monitors),
// or one monitor covering the root window when there is no monitor list.
std::vector<Monitor> monitors(DisplayConnection &display);

// The top-level windows worth capturing. With a window manager (EWMH
// _NET_CLIENT_LIST) its clients in its order, else the root's children from
// the top of the stack down. A window is left out when it is of the desktop
// type, has an empty title or exactly the title "NVIDIA GeForce Overlay", is
// not viewable, is override-redirect or input-only, lives on another virtual
// desktop, or is iconic or hidden. The title is _NET_WM_NAME, else WM_NAME.
std::vector<Window> windows(DisplayConnection &display);

// The size of a window's own area (its client area); false when the window
// does not exist (any more).
bool clientSize(DisplayConnection &display, NativeWindow window, int *width, int *height);

} // namespace SourceList
} // namespace platform
