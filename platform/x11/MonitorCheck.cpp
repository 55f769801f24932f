/*
 * Sends one question about a monitor in the constructor and compares the answer with a rectangle
 * in stillThere(). m_asksRoot, fixed at construction, selects the root window's geometry or the
 * RandR list, and thereby which cookie is valid.
 */
#include "platform/x11/MonitorCheck.h"

#include "platform/x11/DisplayConnection.h"
#include "platform/x11/XcbHandles.h"

namespace platform {
using namespace platform::x11;

MonitorCheck::MonitorCheck(DisplayConnection &display, NativeMonitor monitor)
    : m_display(display), m_monitor(monitor), m_asksRoot(monitor == display.root() || !display.hasMonitors())
{
    if (m_asksRoot)
        m_geometry = xcb_get_geometry(display.xcb(), display.root());
    else
        m_monitors = xcb_randr_get_monitors(display.xcb(), display.root(), 1);
}

MonitorCheck::~MonitorCheck()
{
    // An answer nobody read would otherwise stay queued in the connection.
    if (m_pending)
        xcb_discard_reply(m_display.xcb(), m_asksRoot ? m_geometry.sequence : m_monitors.sequence);
}

bool MonitorCheck::stillThere(const ScreenRect &rect)
{
    if (!m_pending)
        return false;
    // A cookie's reply can be fetched only once, so a second call gets false, not a repeated
    // answer.
    m_pending = false;
    xcb_connection_t *c = m_display.xcb();
    if (m_asksRoot) {
        auto geometry = xcbReply(c, xcb_get_geometry_reply, m_geometry);
        return geometry && rect == ScreenRect {0, 0, geometry->width, geometry->height};
    }
    auto reply = xcbReply(c, xcb_randr_get_monitors_reply, m_monitors);
    if (!reply)
        return false;
    // The monitor is found by name, then all four edges must match: 1920x1080 at x = 1920 is
    // {1920, 0, 3840, 1080}.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t *m = it.data;
        if (m->name == m_monitor)
            return rect == ScreenRect {m->x, m->y, m->x + m->width, m->y + m->height};
    }
    return false;
}

} // namespace platform
