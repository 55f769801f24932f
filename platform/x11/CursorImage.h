#pragma once

#include "platform/DesktopTypes.h"

#include <xcb/xfixes.h>

#include <cstdint>
#include <vector>

namespace platform {

class DisplayConnection;

// The pointer's position and the cursor's picture (XFixes), for drawing the
// cursor into captured images: capture reads the screen without the cursor.
struct CursorImage {
    int x = 0;  // pointer position on the root window
    int y = 0;
    int hotX = 0;  // the cursor image's hot spot, which sits at the pointer
    int hotY = 0;
    int width = 0;
    int height = 0;
    std::uint32_t serial = 0;  // changes whenever the cursor's picture changes
    std::vector<std::uint32_t> pixels;  // premultiplied ARGB, rows top-down

    // Sends the request; readReply() collects it, so that callers can put it
    // in the same round trip as their other requests.
    static xcb_xfixes_get_cursor_image_cookie_t request(DisplayConnection &display);
    static bool readReply(DisplayConnection &display, xcb_xfixes_get_cursor_image_cookie_t cookie,
                          CursorImage *out);
    static bool read(DisplayConnection &display, CursorImage *out)
    {
        return readReply(display, request(display), out);
    }

    // Blends the cursor into `image` with its hot spot at (x, y) of the image;
    // the parts outside the image are left out.
    void drawInto(ImageView &image, int x, int y) const;

    bool samePlace(const CursorImage &o) const { return x == o.x && y == o.y && serial == o.serial; }
};

} // namespace platform
