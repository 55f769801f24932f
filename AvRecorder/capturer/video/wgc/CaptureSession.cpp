#include "AvRecorder/capturer/video/wgc/CaptureSession.h"

#include "AvRecorder/basic/CapturedImage.h"
#include "AvRecorder/capturer/video/wgc/WgcError.h"

#include <QDebug>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace avrecorder::video {

namespace {
using namespace std::chrono_literals;
// At most one conversion per display refresh.
constexpr auto kMinInterval = 16ms;
// How often the cursor is looked at while it is captured (the pointer moves
// without any event reaching this client).
constexpr auto kCursorInterval = 16ms;
// How often a monitor is checked for still being there (no event tells).
constexpr auto kMonitorInterval = 250ms;
} // namespace

CaptureSession::CaptureSession(platform::DisplayConnection &device, std::unique_ptr<platform::CaptureItem> item,
                               int width, int height)
    : m_device(device), m_width(width), m_height(height), m_item(std::move(item))
{
    if (!m_item)
        throw WgcError("no capture item", 0);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        throw WgcError("eventfd failed", errno);

    m_nv12Frame = Frame<MediaType::VIDEO>(AV_PIX_FMT_NV12, width, height);
    m_xrgbFrame = Frame<MediaType::VIDEO>(AV_PIX_FMT_BGR0, width, height);
    if (!m_nv12Frame.frame)
        qDebug() << "Alloc NV12 frame failed";
    else if (!m_xrgbFrame.frame)
        qDebug() << "Alloc XRGB frame failed";
    m_converting = m_nv12Frame.frame && m_xrgbFrame.frame;
}

CaptureSession::~CaptureSession()
{
    Close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void CaptureSession::StartCapture()
{
    if (m_closed)
        throw WgcError("the capture session is closed", WgcError::Closed);
    if (m_thread.joinable())
        return;
    // The first picture is there before StartCapture returns, so that the
    // caller's first look at the frame already finds it.
    CursorMoved();
    OnFrameArrived();
    m_thread = std::thread(&CaptureSession::Run, this);
}

void CaptureSession::Close()
{
    if (!m_closed.exchange(true)) {
        // The thread is the item's only user: it ends before the item goes.
        m_stop = true;
        Wake();
        if (m_thread.joinable())
            m_thread.join();
        m_item.reset();
    }
    m_nv12Frame = Frame<MediaType::VIDEO>();
    m_xrgbFrame = Frame<MediaType::VIDEO>();
    m_converting = false;
}

AVFrame *CaptureSession::CurrentFrame() const
{
    if (m_ended || m_closed)
        return nullptr;
    m_read = true;
    if (m_awaitingRead.exchange(false))
        Wake();
    return m_xrgbInUse ? m_xrgbFrame.frame : m_nv12Frame.frame;
}

void CaptureSession::SetCursorCapture(bool on)
{
    if (m_cursorCapture.exchange(on) != on) {
        m_refresh = true;
        Wake();
    }
}

void CaptureSession::Wake() const
{
    const uint64_t one = 1;
    if (m_wakeFd >= 0)
        (void)::write(m_wakeFd, &one, sizeof one);
}

bool CaptureSession::CursorMoved()
{
    m_cursorNowValid = false;
    bool shown = false;
    int x = 0;
    int y = 0;
    if (m_cursorCapture && platform::CursorImage::read(m_device, &m_cursorNow) && m_item->origin(&x, &y)) {
        m_cursorNowValid = true;
        shown = m_cursorNow.x >= x && m_cursorNow.x < x + m_item->width() && m_cursorNow.y >= y
            && m_cursorNow.y < y + m_item->height();
    }
    return shown != m_cursorShown || (shown && !m_cursorNow.samePlace(m_cursor));
}

void CaptureSession::OnFrameArrived()
{
    m_lastConversion = Clock::now();
    if (!m_converting || m_hidden)
        return;
    platform::ImageView image;
    if (!m_item->grab(&image))
        return;

    bool shown = false;
    int x = 0;
    int y = 0;
    if (m_cursorCapture && m_cursorNowValid && m_item->origin(&x, &y)) {
        const int px = m_cursorNow.x - x;
        const int py = m_cursorNow.y - y;
        shown = px >= 0 && px < image.width && py >= 0 && py < image.height;
        if (shown)
            m_cursorNow.drawInto(image, px, py);
    }
    m_cursorShown = shown;
    if (shown)
        m_cursor = m_cursorNow;

    const CapturedImage captured {image.data, image.width, image.height, image.stride};
    const CaptureCrop crop = CaptureCrop::Centred(image.width, image.height, m_width, m_height);
    if (ImageToFrame(captured, crop, m_nv12Frame.frame, &m_converter)) {
        m_xrgbInUse = false;
    } else {
        ImageToFrame(captured, crop, m_xrgbFrame.frame, nullptr);
        m_xrgbInUse = true;
    }
}

void CaptureSession::Run()
{
    bool pending = false;
    auto nextMonitorCheck = Clock::now() + kMonitorInterval;
    auto nextCursorCheck = Clock::now() + kCursorInterval;
    while (!m_stop) {
        // Everything queued so far, including events read while waiting for
        // the replies of the previous round.
        const unsigned changes = m_item->takeChanges();
        if (changes & platform::CaptureItem::Closed)
            break;
        if (changes & platform::CaptureItem::Hidden)
            m_hidden = true;
        if (changes & platform::CaptureItem::Shown)
            m_hidden = false;
        if (changes & platform::CaptureItem::Damaged)
            pending = true;

        const auto now = Clock::now();
        auto wakeAt = std::min(nextMonitorCheck, m_cursorCapture ? nextCursorCheck : nextMonitorCheck);
        // A picture the reader has not taken yet is not replaced: the reader
        // wakes the thread when it takes it (it looks at m_awaitingRead after
        // setting m_read, this thread at m_read after setting m_awaitingRead:
        // one of them sees the other).
        bool convertSoon = pending && !m_hidden && m_read;
        if (pending && !m_hidden && !convertSoon) {
            m_awaitingRead = true;
            convertSoon = m_read;
        }
        if (convertSoon)
            wakeAt = std::min(wakeAt, m_lastConversion + kMinInterval);
        const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count();
        pollfd fds[2] = {{m_item->fileDescriptor(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        ::poll(fds, 2, int(std::max<long long>(0, timeout)));
        if (m_stop)
            break;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)::read(m_wakeFd, &count, sizeof count);
        }
        if (m_refresh.exchange(false))
            pending = true;

        const auto after = Clock::now();
        if (after >= nextMonitorCheck) {
            nextMonitorCheck = after + kMonitorInterval;
            if (!m_item->stillThere())
                break;
        }
        if (m_cursorCapture || m_cursorShown) {
            if (after >= nextCursorCheck) {
                nextCursorCheck = after + kCursorInterval;
                if (CursorMoved())
                    pending = true;
            }
        }
        if (pending && !m_hidden && m_read && after >= m_lastConversion + kMinInterval) {
            pending = false;
            m_read = false;
            OnFrameArrived();
        }
    }
    if (!m_stop)
        m_ended = true;  // the window was destroyed or the monitor went away
}

} // namespace avrecorder::video
