#pragma once

#include "platform/x11/XcbHandles.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// One connection to the X display. Each capturer opens its own, so a slow or
// failing capturer never stalls another one, and the extensions capture needs
// (MIT-SHM, DAMAGE, XFixes, Composite, RandR) are looked up once here.
//
// Thread-safety: XCB connections may be used from several threads; everything
// this class stores is set by open() and read-only afterwards. Events are
// read by one thread only: the owner of the capture item on this connection
// (a capture session's thread); everybody else drains nothing.
class DisplayConnection {
public:
    enum class Atom {
        Utf8String,
        CompoundText,
        WmName,
        WmState,
        NetWmName,
        NetClientList,
        NetSupportingWmCheck,
        NetWmWindowType,
        NetWmWindowTypeDesktop,
        NetWmState,
        NetWmStateHidden,
        NetWmDesktop,
        NetCurrentDesktop,
        Count
    };

    struct Failure {
        std::string what;
        unsigned code = 0;  // XCB connection error or X error code
    };

    // Connects to $DISPLAY. Null (with the reason) when there is no display,
    // or when its pixels are not 32-bit little-endian BGRX: the capture code
    // reads them as such.
    static std::unique_ptr<DisplayConnection> open(Failure *failure = nullptr);
    ~DisplayConnection();

    DisplayConnection(const DisplayConnection &) = delete;
    DisplayConnection &operator=(const DisplayConnection &) = delete;

    xcb_connection_t *xcb() const { return m_connection.get(); }
    xcb_window_t root() const { return m_root; }
    // False once the server has gone or the connection broke.
    bool alive() const;
    // A round trip: every request sent before has been handled by the server.
    bool sync() const;

    xcb_atom_t atom(Atom a) const { return m_atoms[int(a)]; }

    bool hasShm() const { return m_shmFd; }           // MIT-SHM 1.2 (segments passed as fds)
    bool hasDamage() const { return m_damage; }       // DAMAGE 1.1
    bool hasXFixes() const { return m_xfixes; }       // XFixes 2+ (regions, cursor image)
    bool hasComposite() const { return m_composite; } // Composite 0.2+ (named pixmaps)
    bool hasMonitors() const { return m_monitors; }   // RandR 1.5 (monitor list)
    std::uint8_t damageEventBase() const { return m_damageEventBase; }

private:
    DisplayConnection() = default;

    x11::XcbConnectionPtr m_connection;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_atoms[int(Atom::Count)] = {};
    bool m_shmFd = false;
    bool m_damage = false;
    bool m_xfixes = false;
    bool m_composite = false;
    bool m_monitors = false;
    std::uint8_t m_damageEventBase = 0;
};

} // namespace platform
