/*
 * Watches one monitor's rectangle of the root window for drawing and reads its picture. open()
 * creates a damage object and a region on the server, poll() collects what changed together with
 * the cursor, and grab() reads the pixels. A nonzero m_damage marks an open duplication. Once
 * m_lost is set, poll() and grab() fail until open() succeeds again.
 */
#include "platform/x11/DesktopDuplication.h"

#include "platform/x11/DisplayConnection.h"
#include "platform/x11/MonitorCheck.h"
#include "platform/x11/SourceList.h"
#include "platform/x11/XcbHandles.h"

namespace platform {
using namespace platform::x11;

DesktopDuplication::DesktopDuplication(DisplayConnection &display) : m_display(display), m_grabber(display) { }

DesktopDuplication::~DesktopDuplication()
{
    close();
}

bool DesktopDuplication::open(const ScreenRect &rect, OpenFailure *failure, unsigned *code)
{
    close();
    auto fail = [&](OpenFailure why, unsigned x) {
        if (failure)
            *failure = why;
        if (code)
            *code = x;
        return false;
    };
    m_monitor = 0;
    // Monitors are matched by exact rectangle, so of two that mirror each other the first listed
    // is taken.
    for (const SourceList::Monitor &m : SourceList::monitors(m_display))
        if (m.rect == rect) {
            m_monitor = m.handle;
            break;
        }
    if (!m_monitor || rect.width() <= 0 || rect.height() <= 0)
        return fail(OpenFailure::NoMonitor, 0);
    if (!m_display.hasDamage() || !m_display.hasXFixes())
        return fail(OpenFailure::SetupFailed, 0);

    xcb_connection_t *c = m_display.xcb();
    // The ids stay local until both objects exist, so that close() never meets a half-made pair.
    const xcb_xfixes_region_t region = xcb_generate_id(c);
    const xcb_damage_damage_t damage = xcb_generate_id(c);
    auto regionCookie = xcb_xfixes_create_region_checked(c, region, 0, nullptr);
    // Non-empty level: one event each time the damage stops being empty, so
    // the queue stays short; the region itself is fetched with every poll.
    auto damageCookie = xcb_damage_create_checked(c, damage, m_display.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    XcbError regionError(xcb_request_check(c, regionCookie));
    XcbError damageError(xcb_request_check(c, damageCookie));
    if (regionError || damageError) {
        // Destroys the one object that was created when the other failed.
        if (!regionError)
            xcb_xfixes_destroy_region(c, region);
        if (!damageError)
            xcb_damage_destroy(c, damage);
        return fail(OpenFailure::SetupFailed, (regionError ? regionError : damageError)->error_code);
    }
    m_rect = rect;
    m_region = region;
    m_damage = damage;
    m_lost = false;
    m_grabber.reserve(rect.width(), rect.height());
    if (failure)
        *failure = OpenFailure::None;
    return true;
}

void DesktopDuplication::close()
{
    // Makes repeated calls harmless, including the one open() makes before anything was opened.
    if (!m_damage)
        return;
    // On a dead connection there is nobody to send to; the server frees a client's resources when
    // its connection ends.
    if (m_display.alive()) {
        xcb_damage_destroy(m_display.xcb(), m_damage);
        xcb_xfixes_destroy_region(m_display.xcb(), m_region);
        xcb_flush(m_display.xcb());
    }
    m_damage = 0;
    m_region = 0;
}

DesktopDuplication::Update DesktopDuplication::poll(bool withCursor)
{
    Update update;
    if (!m_damage || m_lost || !m_display.alive()) {
        update.lost = true;
        return update;
    }
    xcb_connection_t *c = m_display.xcb();
    // Damage events only say "something happened"; the region below says
    // where. Nobody else reads this connection's events, so drop them here.
    while (XcbEvent event {xcb_poll_for_event(c)}) { }

    MonitorCheck check(m_display, m_monitor);
    // Moves the damage into m_region and empties it; the fetch after it reads that region, as the
    // server handles requests in order. Drawing that happens later, even before grab(), is
    // reported by the next poll.
    xcb_damage_subtract(c, m_damage, XCB_NONE, m_region);
    auto regionCookie = xcb_xfixes_fetch_region(c, m_region);
    xcb_xfixes_get_cursor_image_cookie_t cursorCookie {};
    // Sent before the region's reply is awaited, so that both answers share a round trip.
    if (withCursor)
        cursorCookie = CursorImage::request(m_display);

    const bool present = check.stillThere(m_rect);
    auto region = xcbReply(c, xcb_xfixes_fetch_region_reply, regionCookie);
    // Read even when the monitor is gone, so that the cursor reply is not left pending.
    if (withCursor)
        update.cursorRead = CursorImage::readReply(m_display, cursorCookie, &update.cursor);
    if (!present || !region) {
        m_lost = true;
        update.lost = true;
        return update;
    }
    const xcb_rectangle_t *rects = xcb_xfixes_fetch_region_rectangles(region.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    // Stops at the first rectangle overlapping the monitor. Damage elsewhere on the root is
    // thereby ignored, though the subtraction above has already cleared it.
    for (int i = 0; i < count && !update.damaged; ++i) {
        const xcb_rectangle_t &r = rects[i];
        update.damaged = r.x < m_rect.right && r.x + r.width > m_rect.left && r.y < m_rect.bottom
            && r.y + r.height > m_rect.top;
    }
    return update;
}

bool DesktopDuplication::grab(ImageView *out)
{
    if (!m_damage || m_lost)
        return false;
    // A failed read counts as losing the monitor, so the next poll() reports lost and the caller
    // learns that it has to open again.
    if (!m_grabber.grab(m_display.root(), m_rect.left, m_rect.top, m_rect.width(), m_rect.height(), out)) {
        m_lost = true;
        return false;
    }
    return true;
}

} // namespace platform
