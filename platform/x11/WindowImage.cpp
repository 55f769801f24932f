/*
 * Reads the part of a window that lies on the screen, together with its position and, on request,
 * the cursor. open() must succeed before grab() does anything. Each grab asks for fresh geometry,
 * so it follows a window that moves or changes size between grabs.
 */
#include "platform/x11/WindowImage.h"

#include "platform/x11/DisplayConnection.h"
#include "platform/x11/XcbHandles.h"

#include <algorithm>

namespace platform {
using namespace platform::x11;

WindowImage::WindowImage(DisplayConnection &display) : m_display(display), m_grabber(display) { }

bool WindowImage::open(NativeWindow window)
{
    // Cleared first, so a failed open leaves no earlier window for grab() to use.
    m_window = 0;
    m_gone = false;
    xcb_connection_t *c = m_display.xcb();
    if (!xcbReply(c, xcb_get_geometry_reply, xcb_get_geometry(c, xcb_window_t(window))))
        return false;
    m_window = window;
    return true;
}

bool WindowImage::grab(int width, int height, bool withCursor, Grab *out)
{
    if (!m_window)
        return false;
    xcb_connection_t *c = m_display.xcb();
    const xcb_window_t window = xcb_window_t(m_window);
    // All requests go out before the first reply is awaited, so they share one round trip.
    auto geometryCookie = xcb_get_geometry(c, window);
    auto rootCookie = xcb_get_geometry(c, m_display.root());
    auto placeCookie = xcb_translate_coordinates(c, window, m_display.root(), 0, 0);
    xcb_xfixes_get_cursor_image_cookie_t cursorCookie {};
    if (withCursor)
        cursorCookie = CursorImage::request(m_display);

    // Replies are collected before the early return below, so none stays queued.
    auto geometry = xcbReply(c, xcb_get_geometry_reply, geometryCookie);
    auto root = xcbReply(c, xcb_get_geometry_reply, rootCookie);
    auto place = xcbReply(c, xcb_translate_coordinates_reply, placeCookie);
    out->cursorRead = withCursor && CursorImage::readReply(m_display, cursorCookie, &out->cursor);
    // Only a window that no longer exists has no geometry.
    m_gone = !geometry && root;
    if (!geometry || !root || !place)
        return false;
    out->windowX = place->dst_x;
    out->windowY = place->dst_y;

    // GetImage of a window reads the screen: only the part of the area that
    // lies within the window and on the screen can be read.
    const int x0 = std::max(0, -out->windowX);
    const int y0 = std::max(0, -out->windowY);
    // With the window at x = -100, 800 wide on a 1920 wide screen, x0 is 100 and x1 is min(800,
    // 800, 2020) = 800, so 700 columns are read.
    const int x1 = std::min({width, int(geometry->width), int(root->width) - out->windowX});
    const int y1 = std::min({height, int(geometry->height), int(root->height) - out->windowY});
    out->x = x0;
    out->y = y0;
    out->image = {};
    // A window wholly off the screen is no failure: the caller gets true with an empty image.
    if (x1 <= x0 || y1 <= y0)
        return true;
    return m_grabber.grab(window, x0, y0, x1 - x0, y1 - y0, &out->image);
}

} // namespace platform
