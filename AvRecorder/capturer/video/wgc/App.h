#pragma once

#include "AvRecorder/capturer/video/wgc/CaptureSession.h"
#include "platform/DesktopCapture.h"

#include <memory>

namespace avrecorder::video {

// Runs one session capture at a time for a WgcCapturer: owns the display
// connection the sessions capture on (opened once by Initialize) and the
// current session.
//
// Threads: everything here runs on the GUI thread; a running session's own
// thread uses the connection for its item (see CaptureSession).
class App {
public:
    App();
    ~App();

    // Opens the connection; raises WgcError when there is no usable display.
    void Initialize();

    // Replace the current session with one on the monitor or window; false
    // (after "CreateCaptureItemForMonitor returned null" or "...Window...")
    // when there is no such monitor or window. Errors of the session's set-up
    // are raised (WgcError) and leave the new session in place.
    bool StartCaptureMonitor(platform::NativeMonitor monitor, int width, int height);
    bool StartCaptureWindow(platform::NativeWindow window, int width, int height);
    // Closes and destroys the current session, if any.
    void StopCapture();
    // The current session's cursor capture; nothing without a session.
    void SetCursorCapture(bool on);

    CaptureSession *Session() const { return m_session.get(); }

private:
    // Starts a session on the item; without one, reports `noItem` as
    // `function` and fails.
    bool Start(std::unique_ptr<platform::CaptureItem> item, const char *function, const char *noItem, int width,
               int height);

    std::unique_ptr<platform::DisplayConnection> m_device;
    std::unique_ptr<CaptureSession> m_session;
};

} // namespace avrecorder::video
