/*
 * Lists monitors and capturable windows by querying the X server afresh on each call. windows()
 * takes its candidates from the window manager's client list or the root's children, sends its
 * questions about all of them, then filters while reading the answers in the same order. The small
 * property helpers turn absent, failed or wrongly formatted properties into empty values, so the
 * filters need no error handling of their own. Nothing is stored between calls.
 */
#include "platform/x11/SourceList.h"

#include "platform/x11/DisplayConnection.h"
#include "platform/x11/XcbHandles.h"

#include <QString>

#include <xcb/randr.h>

#include <algorithm>

namespace platform::SourceList {
using namespace platform::x11;
using Atom = DisplayConnection::Atom;

namespace {

constexpr uint32_t kIconicState = 3;  // ICCCM WM_STATE
// EWMH's value for a window shown on all desktops. It doubles here as the default for an unknown
// desktop, which switches the desktop filter off.
constexpr uint32_t kAllDesktops = 0xffffffff;

using PropertyReply = XcbReply<xcb_get_property_reply_t>;

// The length is in 32-bit units, so the default reads at most 4096 bytes and a longer property is
// cut there.
xcb_get_property_cookie_t askProperty(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                                      uint32_t longs = 1024)
{
    return xcb_get_property(c, 0, w, property, type, 0, longs);
}

PropertyReply property(xcb_connection_t *c, xcb_get_property_cookie_t cookie)
{
    auto reply = xcbReply(c, xcb_get_property_reply, cookie);
    // The server answers a request for a property that does not exist with type None and no error.
    // Dropping that reply makes null mean "no such property" as well as "failed".
    if (reply && reply->type == XCB_ATOM_NONE)
        reply.reset();
    return reply;
}

// 32-bit items of a property (atoms, windows, cardinals).
std::vector<uint32_t> items32(const PropertyReply &reply)
{
    if (!reply || reply->format != 32)
        return {};
    // The value length is in bytes: 12 bytes give 3 items. XCB packs the items as 32-bit values,
    // unlike Xlib, which widens them to long.
    const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

bool firstItem(const PropertyReply &reply, uint32_t *value)
{
    // On false, *value is left alone, so callers can preset a default and ignore the result.
    const std::vector<uint32_t> items = items32(reply);
    if (items.empty())
        return false;
    *value = items.front();
    return true;
}

QString text(const PropertyReply &reply)
{
    if (!reply || reply->format != 8)
        return {};
    const char *data = static_cast<const char *>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    // STRING is Latin-1; UTF8_STRING and, as the best guess, everything else
    // (COMPOUND_TEXT of ASCII titles) is read as UTF-8.
    QString s = reply->type == XCB_ATOM_STRING ? QString::fromLatin1(data, length) : QString::fromUtf8(data, length);
    // Some properties carry a terminating or embedded NUL, and the title ends at the first one.
    const int nul = s.indexOf(QChar(0));
    return nul >= 0 ? s.left(nul) : s;
}

std::wstring cutTitle(const QString &title)
{
    // wchar_t has 32 bits on Linux, so the cut falls between code points: a title of 1500 keeps
    // its first 1023.
    std::wstring w = title.toStdWString();
    if (w.size() > MaxTitleLength)
        w.resize(MaxTitleLength);
    return w;
}

// A window manager that follows EWMH names a check window on the root, and
// that window names itself: a stale property left by a window manager that
// has gone does not count.
bool windowManagerRuns(DisplayConnection &display)
{
    xcb_connection_t *c = display.xcb();
    const xcb_atom_t check = display.atom(Atom::NetSupportingWmCheck);
    uint32_t wm = 0;
    // The first property may outlive its owner. If the window it names is gone, or the number now
    // belongs to another window, the second read does not give that same number back.
    if (!firstItem(property(c, askProperty(c, display.root(), check, XCB_ATOM_WINDOW, 1)), &wm) || !wm)
        return false;
    uint32_t self = 0;
    return firstItem(property(c, askProperty(c, wm, check, XCB_ATOM_WINDOW, 1)), &self) && self == wm;
}

std::vector<xcb_window_t> candidates(DisplayConnection &display)
{
    xcb_connection_t *c = display.xcb();
    if (windowManagerRuns(display)) {
        auto list = property(c, askProperty(c, display.root(), display.atom(Atom::NetClientList), XCB_ATOM_WINDOW,
                                            65536));
        // An empty client list is returned as it is, since it means there are no clients. Only a
        // missing property leads to the window tree below.
        if (list)
            return items32(list);
    }
    auto tree = xcbReply(c, xcb_query_tree_reply, xcb_query_tree(c, display.root()));
    if (!tree)
        return {};
    // QueryTree lists children from the bottom of the stack up.
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    std::vector<xcb_window_t> windows(children, children + xcb_query_tree_children_length(tree.get()));
    std::reverse(windows.begin(), windows.end());  // top of the stack first
    return windows;
}

} // namespace

std::vector<Monitor> monitors(DisplayConnection &display)
{
    xcb_connection_t *c = display.xcb();
    std::vector<Monitor> result;
    // The last argument asks for active monitors only. The edges are computed from place and size:
    // a 1920x1080 monitor at x = 1920 becomes {1920, 0, 3840, 1080}.
    if (display.hasMonitors()) {
        auto reply = xcbReply(c, xcb_randr_get_monitors_reply, xcb_randr_get_monitors(c, display.root(), 1));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t *m = it.data;
                result.push_back({m->name, {m->x, m->y, m->x + m->width, m->y + m->height}});
            }
        }
    }
    // This also covers a failed or empty monitor reply. The root window serves as the handle,
    // which MonitorCheck recognises and answers from the root's geometry.
    if (result.empty()) {
        auto geometry = xcbReply(c, xcb_get_geometry_reply, xcb_get_geometry(c, display.root()));
        if (geometry)
            result.push_back({display.root(), {0, 0, geometry->width, geometry->height}});
    }
    return result;
}

std::vector<Window> windows(DisplayConnection &display)
{
    xcb_connection_t *c = display.xcb();
    const std::vector<xcb_window_t> list = candidates(display);

    // Stays at this value when the property is missing, and then no window is left out for its
    // desktop.
    uint32_t currentDesktop = kAllDesktops;
    firstItem(property(c, askProperty(c, display.root(), display.atom(Atom::NetCurrentDesktop), XCB_ATOM_CARDINAL,
                                      1)),
              &currentDesktop);

    // Every question about every window goes out before the first answer is
    // read: one round trip for the whole list. A window that closes meanwhile
    // answers with errors and is left out.
    struct Questions {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t netName, name, type, state, netState, desktop;
    };
    std::vector<Questions> questions;
    // questions[i] belongs to list[i]; the reading loop relies on the two running in step.
    questions.reserve(list.size());
    for (xcb_window_t w : list) {
        // Seven requests per window, so 50 windows put 350 requests on the wire before the first
        // wait.
        questions.push_back({
            xcb_get_window_attributes(c, w),
            askProperty(c, w, display.atom(Atom::NetWmName), display.atom(Atom::Utf8String)),
            askProperty(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY),
            askProperty(c, w, display.atom(Atom::NetWmWindowType), XCB_ATOM_ATOM),
            askProperty(c, w, display.atom(Atom::WmState), display.atom(Atom::WmState), 2),
            askProperty(c, w, display.atom(Atom::NetWmState), XCB_ATOM_ATOM),
            askProperty(c, w, display.atom(Atom::NetWmDesktop), XCB_ATOM_CARDINAL, 1),
        });
    }

    std::vector<Window> result;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Questions &q = questions[i];
        // All seven answers are fetched before any window is skipped. An earlier continue would
        // leave the remaining replies queued in the connection.
        auto attributes = xcbReply(c, xcb_get_window_attributes_reply, q.attributes);
        const PropertyReply netName = property(c, q.netName);
        const PropertyReply name = property(c, q.name);
        const std::vector<uint32_t> types = items32(property(c, q.type));
        const PropertyReply state = property(c, q.state);
        const std::vector<uint32_t> netState = items32(property(c, q.netState));
        const PropertyReply desktop = property(c, q.desktop);
        if (!attributes)
            continue;  // gone

        QString title = text(netName);
        // The fallback applies to an empty _NET_WM_NAME as well as a missing one.
        if (title.isEmpty())
            title = text(name);
        const auto has = [](const std::vector<uint32_t> &v, uint32_t a) {
            return std::find(v.begin(), v.end(), a) != v.end();
        };
        if (has(types, display.atom(Atom::NetWmWindowTypeDesktop)))
            continue;
        if (title.isEmpty())
            continue;
        if (title == QLatin1String("NVIDIA GeForce Overlay"))
            continue;
        // An unmapped window, or one with an unmapped ancestor, is not viewable, and an input-only
        // window has no pixels to read.
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        // Menus, tooltips and similar pop-ups set this flag to bypass the window manager. They
        // turn up mainly when the candidates come from the root's children.
        if (attributes->override_redirect)
            continue;
        // With desktop 0 current, a window on desktop 1 is skipped, while one on 0, on all
        // desktops or without the property is kept.
        uint32_t onDesktop = kAllDesktops;
        if (firstItem(desktop, &onDesktop) && onDesktop != kAllDesktops && currentDesktop != kAllDesktops
            && onDesktop != currentDesktop)
            continue;
        // Either sign is enough, because window managers differ in which of the two they set for a
        // minimised window.
        uint32_t wmState = 0;
        if ((firstItem(state, &wmState) && wmState == kIconicState)
            || has(netState, display.atom(Atom::NetWmStateHidden)))
            continue;
        result.push_back({list[i], cutTitle(title)});
    }
    return result;
}

bool clientSize(DisplayConnection &display, NativeWindow window, int *width, int *height)
{
    xcb_connection_t *c = display.xcb();
    // The geometry excludes the window's border. On failure, *width and *height are left
    // untouched.
    auto geometry = xcbReply(c, xcb_get_geometry_reply, xcb_get_geometry(c, xcb_window_t(window)));
    if (!geometry)
        return false;
    *width = geometry->width;
    *height = geometry->height;
    return true;
}

} // namespace platform::SourceList
