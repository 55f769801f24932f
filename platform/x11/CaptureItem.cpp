/*
 * Follows one window or one monitor and turns X events into change bits and pictures. The
 * factories set up damage tracking, plus redirection and event selection for a window; m_window
 * being 0 marks a monitor in the other methods. takeChanges() drains the event queue, updates the
 * size and mapped state and names the window's pixmap anew, and grab() then reads with that state,
 * so events have to be taken before a grab for it to match the window. Once m_closed is set it
 * stays set, and grab() fails from then on.
 */
#include "platform/x11/CaptureItem.h"

#include "platform/x11/DisplayConnection.h"
#include "platform/x11/MonitorCheck.h"
#include "platform/x11/SourceList.h"
#include "platform/x11/XcbHandles.h"

#include <xcb/composite.h>

namespace platform {
using namespace platform::x11;

CaptureItem::CaptureItem(DisplayConnection &display) : m_display(display), m_grabber(display) { }

std::unique_ptr<CaptureItem> CaptureItem::forWindow(DisplayConnection &display, NativeWindow window,
                                                    unsigned *code)
{
    // Cleared first, so a null result with code 0 means that no X error was recorded, for instance
    // because an extension is lacking.
    if (code)
        *code = 0;
    if (!window || !display.hasComposite() || !display.hasDamage() || !display.hasXFixes())
        return nullptr;
    xcb_connection_t *c = display.xcb();
    const xcb_window_t w = xcb_window_t(window);
    XcbError error;
    auto attributes = xcbReply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, w), &error);
    auto geometry = xcbReply(c, xcb_get_geometry_reply, xcb_get_geometry(c, w));
    if (!attributes || !geometry) {
        if (code && error)
            *code = error->error_code;
        return nullptr;
    }

    std::unique_ptr<CaptureItem> item(new CaptureItem(display));
    // Set before the requests below, so that the destructor of a half-made item knows which window
    // to restore.
    item->m_window = w;
    item->m_width = geometry->width;
    item->m_height = geometry->height;
    item->m_border = geometry->border_width;
    item->m_mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;

    // Only this client's selection on the window changes; its owner's stays.
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Structure events bring the configure, map, unmap and destroy notices that takeChanges()
    // handles.
    auto selectCookie = xcb_change_window_attributes_checked(c, w, XCB_CW_EVENT_MASK, &events);
    auto redirectCookie = xcb_composite_redirect_window_checked(c, w, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    item->m_damage = xcb_generate_id(c);
    auto damageCookie = xcb_damage_create_checked(c, item->m_damage, w, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    // The three requests are sent before the first check waits for the server. The loop looks at
    // each cookie and keeps the first error for the caller.
    for (auto cookie : {selectCookie, redirectCookie, damageCookie}) {
        XcbError e(xcb_request_check(c, cookie));
        if (e && !error)
            error = std::move(e);
    }
    if (error) {
        if (code)
            *code = error->error_code;
        return nullptr;  // the destructor undoes what did succeed
    }
    // An unmapped window has no pixmap to name; the map event makes takeChanges() name it later.
    // If naming fails here, the item is still returned, but grab() fails until a later naming
    // succeeds.
    if (item->m_mapped)
        item->nameWindowPixmap();
    return item;
}

std::unique_ptr<CaptureItem> CaptureItem::forMonitor(DisplayConnection &display, NativeMonitor monitor,
                                                     unsigned *code)
{
    if (code)
        *code = 0;
    if (!monitor || !display.hasDamage() || !display.hasXFixes())
        return nullptr;
    std::unique_ptr<CaptureItem> item(new CaptureItem(display));
    for (const SourceList::Monitor &m : SourceList::monitors(display))
        if (m.handle == monitor) {
            item->m_monitor = monitor;
            item->m_rect = m.rect;
        }
    // m_monitor is still 0 when no listed monitor had the handle.
    if (!item->m_monitor || item->m_rect.width() <= 0 || item->m_rect.height() <= 0)
        return nullptr;
    item->m_width = item->m_rect.width();
    item->m_height = item->m_rect.height();
    item->m_mapped = true;

    xcb_connection_t *c = display.xcb();
    item->m_region = xcb_generate_id(c);
    // Starts empty; monitorDamaged() has the server copy the accumulated damage into it.
    auto regionCookie = xcb_xfixes_create_region_checked(c, item->m_region, 0, nullptr);
    item->m_damage = xcb_generate_id(c);
    // The damage covers the whole root window, so drawing on other monitors raises events too, and
    // monitorDamaged() has to filter by rectangle.
    auto damageCookie = xcb_damage_create_checked(c, item->m_damage, display.root(),
                                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    XcbError regionError(xcb_request_check(c, regionCookie));
    XcbError damageError(xcb_request_check(c, damageCookie));
    if (regionError || damageError) {
        if (code)
            *code = (regionError ? regionError : damageError)->error_code;
        // Zeroed so that the destructor does not destroy an id the server refused to create.
        if (regionError)
            item->m_region = 0;
        if (damageError)
            item->m_damage = 0;
        return nullptr;
    }
    return item;
}

// Gives back the server resources while the connection lives. The display is held by reference, so
// it must outlive the item.
CaptureItem::~CaptureItem()
{
    if (!m_display.alive())
        return;
    // Unchecked: a window destroyed meanwhile answers with errors, which the
    // next reader of the connection's events drops.
    xcb_connection_t *c = m_display.xcb();
    if (m_pixmap)
        xcb_free_pixmap(c, m_pixmap);
    if (m_damage)
        xcb_damage_destroy(c, m_damage);
    if (m_region)
        xcb_xfixes_destroy_region(c, m_region);
    // A destroyed window has neither redirection nor event selection left to undo.
    if (m_window && !m_closed) {
        xcb_composite_unredirect_window(c, m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(c, m_window, XCB_CW_EVENT_MASK, &none);
    }
    // None of these requests waits for a reply, so without the flush they could stay in XCB's
    // output buffer.
    xcb_flush(c);
}

int CaptureItem::fileDescriptor() const
{
    // XCB may queue events while it waits for a reply; those no longer make the descriptor
    // readable.
    return xcb_get_file_descriptor(m_display.xcb());
}

// Replaces the pixmap that grab() reads. The old one keeps the window's former contents and size,
// so it is freed first; on failure m_pixmap stays 0 and grab() returns false.
bool CaptureItem::nameWindowPixmap()
{
    xcb_connection_t *c = m_display.xcb();
    if (m_pixmap) {
        xcb_free_pixmap(c, m_pixmap);
        m_pixmap = 0;
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    XcbError error(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, m_window, pixmap)));
    if (error)
        return false;
    m_pixmap = pixmap;
    return true;
}

bool CaptureItem::monitorDamaged()
{
    xcb_connection_t *c = m_display.xcb();
    // Moves the damage into m_region and empties it in one request, so that the next drawing
    // raises a new event even if this one lay outside the monitor.
    xcb_damage_subtract(c, m_damage, XCB_NONE, m_region);
    auto region = xcbReply(c, xcb_xfixes_fetch_region_reply, xcb_xfixes_fetch_region(c, m_region));
    if (!region)
        return false;
    const xcb_rectangle_t *rects = xcb_xfixes_fetch_region_rectangles(region.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    for (int i = 0; i < count; ++i) {
        const xcb_rectangle_t &r = rects[i];
        // Strict comparisons leave out rectangles that merely touch: one at x 0 with width 1920
        // does not count for a monitor whose left is 1920.
        if (r.x < m_rect.right && r.x + r.width > m_rect.left && r.y < m_rect.bottom && r.y + r.height > m_rect.top)
            return true;
    }
    return false;
}

unsigned CaptureItem::takeChanges()
{
    xcb_connection_t *c = m_display.xcb();
    if (!m_display.alive()) {
        m_closed = true;
        return Closed;
    }
    unsigned changes = 0;
    bool damageSeen = false;
    bool rename = false;
    while (XcbEvent event {xcb_poll_for_event(c)}) {
        // The top bit marks events sent by another client through SendEvent; without the mask
        // their types would not match.
        const uint8_t type = event->response_type & 0x7f;
        // Type 0 is an error answering an unchecked request. A bad-window error for the followed
        // window means it is gone, even if no destroy event was seen.
        if (type == 0) {
            const auto *e = reinterpret_cast<const xcb_generic_error_t *>(event.get());
            if (m_window && e->resource_id == m_window && e->error_code == XCB_WINDOW)
                changes |= Closed;
        } else if (type == m_display.damageEventBase() + XCB_DAMAGE_NOTIFY) {
            if (reinterpret_cast<const xcb_damage_notify_event_t *>(event.get())->damage == m_damage)
                damageSeen = true;
        } else if (m_window && type == XCB_CONFIGURE_NOTIFY) {
            const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event.get());
            // Configure events also arrive for moves and restacking, which leave the pixmap valid
            // and are ignored.
            if (e->window == m_window
                && (e->width != m_width || e->height != m_height || e->border_width != m_border)) {
                m_width = e->width;
                m_height = e->height;
                m_border = e->border_width;
                changes |= Resized | Damaged;
                rename = true;  // the server made a new pixmap of the new size
            }
        } else if (m_window && type == XCB_MAP_NOTIFY) {
            if (reinterpret_cast<const xcb_map_notify_event_t *>(event.get())->window == m_window) {
                m_mapped = true;
                // Hidden and Shown cancel each other, so the last event wins: unmap then map
                // reports Shown, map then unmap reports Hidden.
                changes = (changes & ~unsigned(Hidden)) | Shown | Damaged;
                rename = true;
            }
        } else if (m_window && type == XCB_UNMAP_NOTIFY) {
            if (reinterpret_cast<const xcb_unmap_notify_event_t *>(event.get())->window == m_window) {
                m_mapped = false;
                changes = (changes & ~unsigned(Shown)) | Hidden;
            }
        } else if (m_window && type == XCB_DESTROY_NOTIFY) {
            if (reinterpret_cast<const xcb_destroy_notify_event_t *>(event.get())->window == m_window)
                changes |= Closed;
        }
    }
    // Closed is returned alone, since the other bits would invite reading a window that no longer
    // exists.
    if (changes & Closed) {
        m_closed = true;
        return Closed;
    }
    // Done once after the loop, so three queued resizes cost one naming. A window that ended up
    // unmapped is skipped; its next map event sets rename again.
    if (rename && m_mapped)
        nameWindowPixmap();
    if (damageSeen) {
        if (m_window) {
            // Empties the damage, so that the next drawing raises a new event.
            xcb_damage_subtract(c, m_damage, XCB_NONE, XCB_NONE);
            xcb_flush(c);
            changes |= Damaged;
        } else if (monitorDamaged()) {
            changes |= Damaged;
        }
    }
    return changes;
}

bool CaptureItem::stillThere()
{
    if (m_closed)
        return false;
    // A window's end is learned from events in takeChanges(), so no request is needed here.
    if (m_window)
        return true;
    MonitorCheck check(m_display, m_monitor);
    if (!check.stillThere(m_rect))
        m_closed = true;
    return !m_closed;
}

bool CaptureItem::grab(ImageView *out)
{
    if (m_closed)
        return false;
    if (!m_window)
        return m_grabber.grab(m_display.root(), m_rect.left, m_rect.top, m_width, m_height, out);
    if (!m_mapped || !m_pixmap)
        return false;
    // The pixmap includes the border while m_width and m_height do not: with border 2, an 800x600
    // window is read from (2, 2) of an 804x604 pixmap.
    return m_grabber.grab(m_pixmap, m_border, m_border, m_width, m_height, out);
}

bool CaptureItem::origin(int *x, int *y)
{
    if (!m_window) {
        *x = m_rect.left;
        *y = m_rect.top;
        return true;
    }
    xcb_connection_t *c = m_display.xcb();
    // Translates the window's inner corner, inside the border, to root coordinates, which matches
    // where grab() starts reading. On failure x and y are left untouched.
    auto place = xcbReply(c, xcb_translate_coordinates_reply,
                          xcb_translate_coordinates(c, m_window, m_display.root(), 0, 0));
    if (!place)
        return false;
    *x = place->dst_x;
    *y = place->dst_y;
    return true;
}

} // namespace platform
