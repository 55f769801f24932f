#pragma once

#include "AvRecorder/basic/CaptureConverter.h"
#include "AvRecorder/basic/Frame.h"
#include "platform/DesktopCapture.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace avrecorder::video {

// One session capture of one window or monitor: follows the capture item's
// change events, converts every new picture (with the cursor drawn in while
// cursor capture is on) into an NV12 frame of the size given at
// construction (or a BGR0 "XRGB" frame should the conversion fail), and
// follows changes of the captured size: a window of another size keeps being
// converted into the fixed-size frame with the crop rule of CaptureCrop.
//
// Threads: the GUI thread constructs, starts, closes and destroys the
// session and switches cursor capture. StartCapture converts the first
// picture on the calling thread, then starts the session's own thread,
// which from then on is the only user of the item (and of the connection's
// events) and of the converter, until Close joins it. Pictures are converted
// at most 60 times a second, only when the item reports damage, a resize or
// a new cursor position or shape, and only once the previous picture was
// read: a screen that changes all the time costs one conversion per read,
// not one per display refresh. The video capture thread reads
// CurrentFrame(); the frames' contents are written under frameCopyMutex and
// copied by readers under the same lock. Lock order: frameCopyMutex is the
// only lock taken here, and nothing is called while it is held.
class CaptureSession {
public:
    // Takes the item over. The frames are allocated here; when that fails
    // ("Alloc NV12 frame failed" / "Alloc XRGB frame failed") the session
    // runs but converts nothing. Raises WgcError when the session's wake-up
    // channel cannot be made.
    CaptureSession(platform::DisplayConnection &device, std::unique_ptr<platform::CaptureItem> item, int width,
                   int height);
    ~CaptureSession();

    CaptureSession(const CaptureSession &) = delete;
    CaptureSession &operator=(const CaptureSession &) = delete;

    // Raises WgcError::Closed on a closed session.
    void StartCapture();
    // Stops the thread and releases the item (first call), frees the frames
    // (every call).
    void Close();

    // The XRGB frame while the last conversion fell back to it, else the NV12
    // frame; null once the window was destroyed or the monitor is gone, and
    // after Close.
    AVFrame *CurrentFrame() const;

    // Whether the window was destroyed or the monitor went away.
    bool Ended() const { return m_ended; }

    // Cursor capture starts on; a change shows in the next frame.
    void SetCursorCapture(bool on);
    bool IsCursorCaptureEnabled() const { return m_cursorCapture; }

private:
    using Clock = std::chrono::steady_clock;

    void Run();
    // Reads the cursor; true when the picture must change because of it.
    bool CursorMoved();
    void OnFrameArrived();
    void Wake() const;

    platform::DisplayConnection &m_device;
    const int m_width;
    const int m_height;
    int m_wakeFd = -1;  // eventfd: Close and SetCursorCapture wake the thread

    // Session thread only (the GUI thread before StartCapture and after Close).
    std::unique_ptr<platform::CaptureItem> m_item;
    CaptureConverter m_converter {AV_PIX_FMT_NV12};
    bool m_hidden = false;
    bool m_cursorShown = false;     // what the last converted picture showed
    platform::CursorImage m_cursor;
    platform::CursorImage m_cursorNow;  // read by CursorMoved, drawn by OnFrameArrived
    bool m_cursorNowValid = false;
    Clock::time_point m_lastConversion {};

    // Written by the session thread under frameCopyMutex; freed by Close.
    Frame<MediaType::VIDEO> m_nv12Frame;
    Frame<MediaType::VIDEO> m_xrgbFrame;
    bool m_converting = false;  // both frames exist

    std::atomic<bool> m_xrgbInUse {false};
    std::atomic<bool> m_ended {false};   // item closed: nothing more to capture
    std::atomic<bool> m_closed {false};
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_cursorCapture {true};
    std::atomic<bool> m_refresh {false};  // convert again even without damage
    // The reader took the last picture (CurrentFrame); the session waits for
    // that before it converts again, and asks to be woken when it waits.
    mutable std::atomic<bool> m_read {true};
    mutable std::atomic<bool> m_awaitingRead {false};
    std::thread m_thread;
};

} // namespace avrecorder::video
