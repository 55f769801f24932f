#pragma once

#include "platform/DesktopTypes.h"

#include <string>
#include <vector>

// The monitors and ordinary top-level windows the presenter can capture, in
// two process-wide lists that change only when refreshed. An index into the
// monitor list is how the panel, the recorder and the capturers name a
// monitor; a refresh invalidates every index and every reference taken
// before it.
//
// GUI thread only: the lists carry no lock.

struct MonitorInfo {
    platform::NativeMonitor monitor = 0;
    std::wstring title;        // "显示器1", "显示器2", ... in list order
    platform::ScreenRect rect; // on the virtual desktop
};

struct WindowInfo {
    platform::NativeWindow window = 0;
    std::wstring title;        // at most 1023 characters
};

// With refresh, empties the list and lists the display's monitors again
// (numbered from 1 each time); without, returns the list as it stands.
const std::vector<MonitorInfo> &GetMonitors(bool refresh);
// The same for the windows (see platform::SourceList::windows for which).
const std::vector<WindowInfo> &GetWindows(bool refresh);

// The size of a window's client area; false when it is not a window (any
// more), for example a handle kept from a list taken before it closed.
bool GetWindowClientSize(platform::NativeWindow window, int *width, int *height);
