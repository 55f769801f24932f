/*
 * Copies a rectangle of a drawable into memory by one of two routes. grab() asks ensureSegment()
 * for shared memory that is large enough and, failing that, reads a plain GetImage reply. The
 * segment is kept between grabs and replaced only when a larger one is needed, while a failed
 * set-up step sets m_shmFailed and ends further attempts. Either way the view points into memory
 * the grabber owns, which is why the next grab invalidates it.
 */
#include "platform/x11/ImageGrabber.h"

#include "platform/x11/DisplayConnection.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
using namespace platform::x11;

ImageGrabber::ImageGrabber(DisplayConnection &display) : m_display(display) { }

ImageGrabber::~ImageGrabber()
{
    releaseSegment();
}

void ImageGrabber::releaseSegment()
{
    // Both halves test and clear their own member, so calling this again, or with nothing set up,
    // does nothing.
    if (m_segment) {
        // The server drops its mapping with the detach, or by itself when the
        // connection is gone.
        if (m_display.alive()) {
            xcb_shm_detach(m_display.xcb(), m_segment);
            xcb_flush(m_display.xcb());
        }
        m_segment = 0;
    }
    if (m_memory) {
        munmap(m_memory, m_size);
        m_memory = nullptr;
        m_size = 0;
    }
}

bool ImageGrabber::ensureSegment(std::size_t bytes)
{
    // A segment never shrinks: one made for 1920x1080 (8294400 bytes) also serves each smaller
    // grab.
    if (m_memory && m_size >= bytes)
        return true;
    releaseSegment();
    if (!m_display.hasShm() || m_shmFailed)
        return false;

    const int fd = memfd_create("liveclass-capture", MFD_CLOEXEC);
    if (fd < 0) {
        m_shmFailed = true;
        return false;
    }
    // A new memfd has size 0 and must be grown before it is mapped. Starting from MAP_FAILED lets
    // one test below cover a failure of either step.
    void *memory = MAP_FAILED;
    if (ftruncate(fd, off_t(bytes)) == 0)
        memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        m_shmFailed = true;
        return false;
    }
    xcb_connection_t *c = m_display.xcb();
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    // XCB sends the descriptor to the server and closes it; the mapping here
    // keeps the memory alive.
    XcbError error(xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 0)));
    // The check also returns no error when the connection broke, so alive() has to confirm the
    // success.
    if (error || !m_display.alive()) {
        munmap(memory, bytes);
        m_shmFailed = true;  // e.g. a display on another machine
        return false;
    }
    m_segment = segment;
    m_memory = static_cast<std::uint8_t *>(memory);
    m_size = bytes;
    return true;
}

void ImageGrabber::reserve(int width, int height)
{
    // The result is dropped on purpose: when the set-up fails, grab() falls back to GetImage.
    if (width > 0 && height > 0)
        ensureSegment(std::size_t(width) * std::size_t(height) * 4);
}

bool ImageGrabber::grab(xcb_drawable_t drawable, int x, int y, int width, int height, ImageView *view,
                        unsigned *errorCode)
{
    if (errorCode)
        *errorCode = 0;
    // The upper bound keeps width and height from wrapping in the protocol's 16-bit fields.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767)
        return false;
    xcb_connection_t *c = m_display.xcb();
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    XcbError error;

    if (ensureSegment(bytes)) {
        m_reply.reset();
        auto reply = xcbReply(c, xcb_shm_get_image_reply,
                              xcb_shm_get_image(c, drawable, int16_t(x), int16_t(y), uint16_t(width),
                                                uint16_t(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0),
                              &error);
        // A reply smaller than width * height * 4 would leave old pixels in the segment. A failure
        // here is reported, not retried with GetImage.
        if (!reply || (reply->depth != 24 && reply->depth != 32) || reply->size < bytes) {
            if (errorCode && error)
                *errorCode = error->error_code;
            return false;
        }
        *view = {m_memory, width, height, width * 4};
        return true;
    }

    // The reply is kept in a member because the view points straight into it.
    m_reply = xcbReply(c, xcb_get_image_reply,
                       xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(x), int16_t(y),
                                     uint16_t(width), uint16_t(height), ~0u),
                       &error);
    if (!m_reply || (m_reply->depth != 24 && m_reply->depth != 32)
        || std::size_t(xcb_get_image_data_length(m_reply.get())) < bytes) {
        if (errorCode && error)
            *errorCode = error->error_code;
        m_reply.reset();
        return false;
    }
    *view = {xcb_get_image_data(m_reply.get()), width, height, width * 4};
    return true;
}

} // namespace platform
