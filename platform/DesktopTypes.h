#pragma once

#include <cstdint>

// Plain value types shared by the desktop-capture layer and its callers.
namespace platform {

// A top-level window as the window list names it (an X window id here).
using NativeWindow = std::uintptr_t;
// A monitor as the monitor list names it (a RandR monitor's name atom here,
// or the root window when the display has no monitor list). Never 0.
using NativeMonitor = std::uintptr_t;

// A rectangle on the virtual desktop; right and bottom are exclusive.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const ScreenRect &o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const ScreenRect &o) const { return !(*this == o); }
};

// Captured pixels: 4 bytes per pixel in the memory order blue, green, red and
// an ignored fourth byte (FFmpeg's BGR0), rows top-down. The memory belongs
// to whoever produced the view and stays valid until its next capture.
struct ImageView {
    std::uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes from one row to the next

    bool empty() const { return !data || width <= 0 || height <= 0; }
};

} // namespace platform
