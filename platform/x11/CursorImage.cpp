/*
 * Fetches the cursor picture through XFixes and blends it into captured images. The request and
 * the reading of its reply are separate, so a caller can send other requests in between.
 * drawInto() then works on the copied pixels without the server.
 */
#include "platform/x11/CursorImage.h"

#include "platform/x11/DisplayConnection.h"
#include "platform/x11/XcbHandles.h"

#include <algorithm>
#include <cstring>

namespace platform {
using namespace platform::x11;

xcb_xfixes_get_cursor_image_cookie_t CursorImage::request(DisplayConnection &display)
{
    return xcb_xfixes_get_cursor_image(display.xcb());
}

bool CursorImage::readReply(DisplayConnection &display, xcb_xfixes_get_cursor_image_cookie_t cookie,
                            CursorImage *out)
{
    if (!display.hasXFixes()) {
        // The request is already sent; its reply is discarded so that it does not stay queued in
        // XCB.
        xcb_discard_reply(display.xcb(), cookie.sequence);
        return false;
    }
    auto reply = xcbReply(display.xcb(), xcb_xfixes_get_cursor_image_reply, cookie);
    if (!reply)
        return false;
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    // Guards the copy below, which reads exactly width * height pixels: 576 for a 24x24 cursor.
    if (count < int(reply->width) * int(reply->height))
        return false;
    out->x = reply->x;
    out->y = reply->y;
    out->hotX = reply->xhot;
    out->hotY = reply->yhot;
    out->width = reply->width;
    out->height = reply->height;
    out->serial = reply->cursor_serial;
    const uint32_t *pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    out->pixels.assign(pixels, pixels + std::size_t(reply->width) * reply->height);
    return true;
}

void CursorImage::drawInto(ImageView &image, int x, int y) const
{
    const int left = x - hotX;
    const int top = y - hotY;
    // Clips in cursor coordinates: with left -3, a 24 wide cursor and a 10 wide image, columns 3
    // to 12 land on image columns 0 to 9.
    const int x0 = std::max(0, -left);
    const int y0 = std::max(0, -top);
    const int x1 = std::min(width, image.width - left);
    const int y1 = std::min(height, image.height - top);
    for (int row = y0; row < y1; ++row) {
        const uint32_t *src = pixels.data() + std::size_t(row) * width;
        uint8_t *dst = image.data + std::size_t(top + row) * image.stride + std::size_t(left) * 4;
        for (int col = x0; col < x1; ++col) {
            const uint32_t p = src[col];
            const uint32_t alpha = p >> 24;
            if (!alpha)
                continue;
            uint8_t *d = dst + col * 4;
            // Premultiplied: out = cursor + screen * (1 - alpha).
            const uint32_t keep = 255 - alpha;
            // Adding 127 rounds to nearest: colour 16 with alpha 128 over 200 gives 16 + (200 *
            // 127 + 127) / 255 = 116. Premultiplied colours do not exceed alpha, so the sum stays
            // within 255.
            d[0] = uint8_t((p & 0xff) + (d[0] * keep + 127) / 255);
            d[1] = uint8_t(((p >> 8) & 0xff) + (d[1] * keep + 127) / 255);
            d[2] = uint8_t(((p >> 16) & 0xff) + (d[2] * keep + 127) / 255);
        }
    }
}

} // namespace platform
