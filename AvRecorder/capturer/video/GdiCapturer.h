#pragma once

#include "AvRecorder/basic/CaptureConverter.h"
#include "AvRecorder/basic/Frame.h"
#include "AvRecorder/capturer/video/IVideoCapturer.h"
#include "platform/DesktopCapture.h"

#include <atomic>
#include <memory>

namespace avrecorder::video {

// Captures a window as it shows on the screen: every GetFrame reads the
// window's top-left width x height area (the size given to Open) into a
// BGR24 frame, rows top-down, with the cursor drawn in when the flag is on.
// Parts of that area outside the window or off the screen stay black.
//
// Threads as IVideoCapturer says; the cursor flag is the only state another
// thread touches while a capture runs, hence atomic.
class GdiCapturer : public IVideoCapturer {
public:
    GdiCapturer();
    ~GdiCapturer() override;

    // Window sources only. False when there is no display, no such window or
    // no frame of that size.
    bool Open(const CaptureSource &source, int width, int height) override;
    void Close() override;
    // Null when not open or the window is gone or cannot be read (unmapped).
    AVFrame *GetFrame() override;
    void SetDrawCursor(bool on) override { _drawCursor = on; }
    bool SourceGone() override;

private:
    platform::NativeWindow _window = 0;
    std::unique_ptr<platform::DisplayConnection> _display;
    std::unique_ptr<platform::WindowImage> _image;
    CaptureConverter _converter {AV_PIX_FMT_BGR24};
    int _width = 0;
    int _height = 0;
    Frame<MediaType::VIDEO> _frame;  // BGR24, width x height
    std::atomic<bool> _drawCursor {true};
};

} // namespace avrecorder::video
