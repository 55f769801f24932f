#pragma once

#include "platform/DesktopTypes.h"

#include <xcb/randr.h>
#include <xcb/xproto.h>

namespace platform {

class DisplayConnection;

// "Is this monitor still there, at the same place and size?", asked when
// constructed and answered by stillThere(), so that the question shares a
// round trip with whatever the caller sends in between. RandR reports no
// event when a monitor is added or removed, hence the question.
class MonitorCheck {
public:
    MonitorCheck(DisplayConnection &display, NativeMonitor monitor);
    ~MonitorCheck();

    MonitorCheck(const MonitorCheck &) = delete;
    MonitorCheck &operator=(const MonitorCheck &) = delete;

    // Reads the answer (once).
    bool stillThere(const ScreenRect &rect);

private:
    DisplayConnection &m_display;
    NativeMonitor m_monitor;
    bool m_asksRoot;
    bool m_pending = true;
    xcb_randr_get_monitors_cookie_t m_monitors {};
    xcb_get_geometry_cookie_t m_geometry {};
};

} // namespace platform
