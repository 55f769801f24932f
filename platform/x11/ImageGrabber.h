#pragma once

#include "platform/DesktopTypes.h"
#include "platform/x11/XcbHandles.h"

#include <xcb/shm.h>
#include <xcb/xproto.h>

#include <cstddef>

namespace platform {

class DisplayConnection;

// Reads rectangles of a window or pixmap into memory. With MIT-SHM the server
// writes straight into a segment shared with this process (no pixels through
// the socket); without it (a remote display) the plain GetImage reply is used.
//
// Belongs to one thread at a time (the one that captures); not shared.
class ImageGrabber {
public:
    explicit ImageGrabber(DisplayConnection &display);
    ~ImageGrabber();

    ImageGrabber(const ImageGrabber &) = delete;
    ImageGrabber &operator=(const ImageGrabber &) = delete;

    // Reads width x height pixels at (x, y) of `drawable` (of depth 24 or 32).
    // The view stays valid until the next grab or the grabber's end. False
    // with the X error code (BadDrawable for a window that is gone, BadMatch
    // for an area outside it or off the screen) or 0 for a malformed reply.
    bool grab(xcb_drawable_t drawable, int x, int y, int width, int height, ImageView *view,
              unsigned *errorCode = nullptr);
    // Sets the shared memory up for grabs of up to width x height ahead of
    // the first one.
    void reserve(int width, int height);

private:
    bool ensureSegment(std::size_t bytes);
    void releaseSegment();

    DisplayConnection &m_display;
    // The shared segment: mapped here, attached on the server as m_segment.
    xcb_shm_seg_t m_segment = 0;
    std::uint8_t *m_memory = nullptr;
    std::size_t m_size = 0;
    bool m_shmFailed = false;  // fall back to GetImage for good
    // Holds the pixels of the last GetImage reply when shared memory is not used.
    x11::XcbReply<xcb_get_image_reply_t> m_reply;
};

} // namespace platform
