#pragma once

#include "platform/DesktopTypes.h"
#include "platform/x11/CursorImage.h"
#include "platform/x11/ImageGrabber.h"

namespace platform {

class DisplayConnection;

// A window's picture as it shows on the screen (whatever covers it shows
// too), read on request.
//
// Used by one thread at a time (the capture thread; open and close on the
// GUI thread while no capture runs).
class WindowImage {
public:
    struct Grab {
        ImageView image;   // empty when no part of the area is on the screen
        int x = 0;         // where the image's top-left corner lies in the window
        int y = 0;
        int windowX = 0;   // the window's top-left corner on the root window
        int windowY = 0;
        bool cursorRead = false;
        CursorImage cursor;
    };

    explicit WindowImage(DisplayConnection &display);

    // False when there is no such window.
    bool open(NativeWindow window);
    void close() { m_window = 0; }
    NativeWindow window() const { return m_window; }

    // Reads the part of the window's top-left width x height area that lies
    // in the window and on the screen. False when the window is gone or
    // cannot be read (unmapped).
    bool grab(int width, int height, bool withCursor, Grab *out);
    // Whether the last grab found the window destroyed.
    bool gone() const { return m_gone; }

private:
    DisplayConnection &m_display;
    ImageGrabber m_grabber;
    NativeWindow m_window = 0;
    bool m_gone = false;
};

} // namespace platform
