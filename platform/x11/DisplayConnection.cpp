/*
 * Connects to the X server, refuses displays whose pixel layout the capture code cannot read, and
 * records which extensions and atoms can be used. open() works in waves, so that set-up costs few
 * round trips: the connection and pixel check, then extension lookups and atoms together, then
 * version queries for the extensions found. A local pointer owns the connection until the last
 * step hands it to the finished object. Afterwards a false flag means the feature is not to be
 * used.
 */
#include "platform/x11/DisplayConnection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstring>

namespace platform {
using namespace platform::x11;

namespace {

// Indexed by Atom, so the order must match the enum: entry 0, UTF8_STRING, is read as
// Atom::Utf8String.
const char *const kAtomNames[] = {
    "UTF8_STRING", "COMPOUND_TEXT", "WM_NAME", "WM_STATE", "_NET_WM_NAME", "_NET_CLIENT_LIST",
    "_NET_SUPPORTING_WM_CHECK", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN", "_NET_WM_DESKTOP", "_NET_CURRENT_DESKTOP",
};
// This catches a missing or extra name, but not two swapped ones, which would compile and yield
// the wrong atoms.
static_assert(sizeof kAtomNames / sizeof *kAtomNames == int(DisplayConnection::Atom::Count));

bool present(xcb_connection_t *c, xcb_extension_t *ext)
{
    // Blocks until the lookup is answered, unless the answer is already cached. Null data, as on a
    // broken connection, counts as absent.
    const xcb_query_extension_reply_t *data = xcb_get_extension_data(c, ext);
    return data && data->present;
}

// The capture code reads every image as 32-bit BGRX in little-endian order;
// anything else (16-bit or 30-bit displays, big-endian servers) is refused.
bool bgrxPixels(const xcb_setup_t *setup, const xcb_screen_t *screen)
{
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    if (screen->root_depth != 24 && screen->root_depth != 32)
        return false;
    // Depth counts significant bits, not storage: depth 24 may be stored in 24 or 32 bits per
    // pixel. Grabs assume rows of width * 4 bytes, so only 32 is accepted.
    bool bpp32 = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == screen->root_depth)
            bpp32 = it.data->bits_per_pixel == 32;
    if (!bpp32)
        return false;
    // The masks tell the channel order: red at 0xff0000 in a little-endian 32-bit pixel puts the
    // bytes in memory as B, G, R, X. A root visual that is not listed is refused too.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual)
                return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
    return false;
}

} // namespace

std::unique_ptr<DisplayConnection> DisplayConnection::open(Failure *failure)
{
    // Returns the null pointer itself, so that an error path can record its reason and leave in
    // one statement.
    auto fail = [failure](const char *what, unsigned code) -> std::unique_ptr<DisplayConnection> {
        if (failure)
            *failure = {what, code};
        return nullptr;
    };

    int screenNumber = 0;
    XcbConnectionPtr connection(xcb_connect(nullptr, &screenNumber));
    // xcb_connect() returns a connection object even when it fails, so the error has to be asked
    // for.
    if (const int rc = xcb_connection_has_error(connection.get()))
        return fail("cannot connect to the X display", unsigned(rc));
    xcb_connection_t *c = connection.get();

    const xcb_setup_t *setup = xcb_get_setup(c);
    auto screens = xcb_setup_roots_iterator(setup);
    // The screen number comes from the display name: ":0.1" gives 1, so the iterator advances
    // once. If the server has only one screen, rem reaches 0 and the open fails below.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return fail("the X display has no such screen", 0);
    if (!bgrxPixels(setup, screens.data))
        return fail("the X display's pixels are not 32-bit BGRX", 0);

    std::unique_ptr<DisplayConnection> display(new DisplayConnection);
    display->m_root = screens.data->root;

    // Everything below is pipelined: all requests first, then the replies.
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_composite_id);
    xcb_prefetch_extension_data(c, &xcb_randr_id);

    xcb_intern_atom_cookie_t atomCookies[int(Atom::Count)];
    for (int i = 0; i < int(Atom::Count); ++i)
        atomCookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(kAtomNames[i])), kAtomNames[i]);

    // The first of these calls waits for the server, which by then already has the other lookups
    // and the atom requests. Calling present() before those were sent would add round trips.
    const bool shm = present(c, &xcb_shm_id);
    const bool xfixes = present(c, &xcb_xfixes_id);
    const bool damage = present(c, &xcb_damage_id);
    const bool composite = present(c, &xcb_composite_id);
    const bool randr = present(c, &xcb_randr_id);
    // A cookie stays zero when its extension is absent, so it may be read only under the same flag
    // that guarded its request.
    xcb_shm_query_version_cookie_t shmCookie {};
    xcb_xfixes_query_version_cookie_t xfixesCookie {};
    xcb_damage_query_version_cookie_t damageCookie {};
    xcb_composite_query_version_cookie_t compositeCookie {};
    xcb_randr_query_version_cookie_t randrCookie {};
    if (shm)
        shmCookie = xcb_shm_query_version(c);
    // XFixes must be announced before DAMAGE, whose requests use its regions.
    if (xfixes)
        xfixesCookie = xcb_xfixes_query_version(c, 5, 0);
    if (damage)
        damageCookie = xcb_damage_query_version(c, 1, 1);
    if (composite)
        compositeCookie = xcb_composite_query_version(c, 0, 4);
    if (randr)
        randrCookie = xcb_randr_query_version(c, 1, 5);

    // Replies can be collected in any order, as each is matched by its cookie. A failed intern
    // leaves XCB_ATOM_NONE.
    for (int i = 0; i < int(Atom::Count); ++i) {
        auto reply = xcbReply(c, xcb_intern_atom_reply, atomCookies[i]);
        display->m_atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // Passing a segment as a file descriptor needs 1.2: a server with 1.1 leaves m_shmFd false,
    // and 1.2 or 2.0 sets it.
    if (shm) {
        auto v = xcbReply(c, xcb_shm_query_version_reply, shmCookie);
        display->m_shmFd = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 2));
    }
    if (xfixes) {
        auto v = xcbReply(c, xcb_xfixes_query_version_reply, xfixesCookie);
        display->m_xfixes = v && v->major_version >= 2;
    }
    if (damage) {
        auto v = xcbReply(c, xcb_damage_query_version_reply, damageCookie);
        display->m_damage = v && (v->major_version > 1 || v->minor_version >= 1);
        display->m_damageEventBase = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    }
    if (composite) {
        auto v = xcbReply(c, xcb_composite_query_version_reply, compositeCookie);
        display->m_composite = v && (v->major_version > 0 || v->minor_version >= 2);
    }
    // The monitor list request came with 1.5, so a server answering 1.4 counts as having no
    // monitor list.
    if (randr) {
        auto v = xcbReply(c, xcb_randr_query_version_reply, randrCookie);
        display->m_monitors = v && (v->major_version > 1 || v->minor_version >= 5);
    }
    // Lost replies have so far only turned into empty atoms and false flags. Without this check a
    // broken connection would pass for a display that lacks the extensions.
    if (const int rc = xcb_connection_has_error(c))
        return fail("the X display connection broke", unsigned(rc));

    display->m_connection = std::move(connection);
    return display;
}

DisplayConnection::~DisplayConnection() = default;

bool DisplayConnection::alive() const
{
    return !xcb_connection_has_error(m_connection.get());
}

bool DisplayConnection::sync() const
{
    // The server handles one client's requests in order, so the answer to this cheap request
    // proves that the earlier ones are done. The result is false when no answer comes.
    xcb_connection_t *c = m_connection.get();
    return bool(xcbReply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c)));
}

} // namespace platform
