#pragma once

#include "platform/DesktopTypes.h"
#include "platform/x11/ImageGrabber.h"

#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <memory>

namespace platform {

class DisplayConnection;

// A window or a monitor followed for capture, with change events.
//
// A window is redirected off-screen (Composite, automatic: it still shows
// as before) and read from its named pixmap, so it is captured whole also
// while other windows cover it; the pixmap is named again whenever the
// window is resized or mapped. A monitor is its rectangle of the root window.
// DAMAGE tells when something was drawn.
//
// Created on one thread, then used by exactly one thread (the capture
// session's), which is also the only reader of the connection's events.
class CaptureItem {
public:
    enum Change : unsigned {
        Damaged = 1,   // something was drawn since the last takeChanges()
        Resized = 2,   // width() and height() changed
        Closed = 4,    // the window was destroyed / the monitor is gone
        Hidden = 8,    // the window was unmapped (iconified): nothing to read
        Shown = 16,    // mapped again
    };

    // Null (with the X error code, or 0) when the window does not exist or
    // the display lacks Composite, DAMAGE or XFixes.
    static std::unique_ptr<CaptureItem> forWindow(DisplayConnection &display, NativeWindow window,
                                                  unsigned *code = nullptr);
    // Null when no monitor of the list has that handle.
    static std::unique_ptr<CaptureItem> forMonitor(DisplayConnection &display, NativeMonitor monitor,
                                                   unsigned *code = nullptr);
    ~CaptureItem();

    CaptureItem(const CaptureItem &) = delete;
    CaptureItem &operator=(const CaptureItem &) = delete;

    bool isWindow() const { return m_window != 0; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Becomes readable when events arrive for this connection.
    int fileDescriptor() const;

    // Handles every event queued on the connection and returns the Change
    // bits they add up to. Events of other items on the same connection (a
    // previous session's) are dropped.
    unsigned takeChanges();

    // A monitor: still listed with the same rectangle? (one round trip)
    bool stillThere();

    // Reads the current picture (width() x height()). False when it cannot
    // be read (window hidden or gone, monitor gone).
    bool grab(ImageView *out);

    // The item's top-left corner on the root window (for the cursor).
    bool origin(int *x, int *y);

private:
    explicit CaptureItem(DisplayConnection &display);
    bool nameWindowPixmap();
    bool monitorDamaged();

    DisplayConnection &m_display;
    ImageGrabber m_grabber;
    xcb_window_t m_window = 0;  // 0 for a monitor
    NativeMonitor m_monitor = 0;
    ScreenRect m_rect;          // a monitor's rectangle
    int m_width = 0;
    int m_height = 0;
    int m_border = 0;           // the window's border, part of its pixmap
    bool m_mapped = false;
    bool m_closed = false;
    xcb_pixmap_t m_pixmap = 0;
    xcb_damage_damage_t m_damage = 0;
    xcb_xfixes_region_t m_region = 0;
};

} // namespace platform
