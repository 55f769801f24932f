#pragma once

#include "platform/DesktopTypes.h"
#include "platform/x11/CursorImage.h"
#include "platform/x11/ImageGrabber.h"

#include <xcb/damage.h>
#include <xcb/xfixes.h>

namespace platform {

class DisplayConnection;

// One monitor's picture, read from the screen on request, and whether
// anything on that monitor was drawn since the previous request: the root
// window's damage, collected by the server and taken with every poll().
//
// A monitor that disappears from the monitor list, or changes its place or
// size, makes the duplication lost for good: every later poll() reports it,
// and the owner opens a new one.
//
// Used by one thread at a time (the capture thread; open and close on the
// GUI thread while no capture runs).
class DesktopDuplication {
public:
    enum class OpenFailure {
        None,
        NoMonitor,     // no monitor has exactly that rectangle
        SetupFailed,   // DAMAGE or XFixes missing or refused
    };

    struct Update {
        bool lost = false;
        bool damaged = false;  // something was drawn on the monitor since the last poll
        bool cursorRead = false;
        CursorImage cursor;    // valid when cursorRead
    };

    explicit DesktopDuplication(DisplayConnection &display);
    ~DesktopDuplication();

    DesktopDuplication(const DesktopDuplication &) = delete;
    DesktopDuplication &operator=(const DesktopDuplication &) = delete;

    // Opens on the monitor whose rectangle is exactly `rect`; `code` gets the
    // X error code of a refused set-up.
    bool open(const ScreenRect &rect, OpenFailure *failure = nullptr, unsigned *code = nullptr);
    void close();
    bool isOpen() const { return m_damage != 0; }

    // One round trip: is the monitor still there, was anything drawn on it,
    // and (withCursor) where is the pointer and what does the cursor look like.
    Update poll(bool withCursor);

    // Reads the monitor's picture now. False (and lost from then on) when it
    // cannot be read any more.
    bool grab(ImageView *out);

    const ScreenRect &rect() const { return m_rect; }

private:
    DisplayConnection &m_display;
    ImageGrabber m_grabber;
    ScreenRect m_rect;
    NativeMonitor m_monitor = 0;
    xcb_damage_damage_t m_damage = 0;
    xcb_xfixes_region_t m_region = 0;
    bool m_lost = false;
};

} // namespace platform
