#pragma once

#include "AvRecorder/capturer/video/IVideoCapturer.h"

#include <atomic>
#include <memory>

namespace avrecorder::video {

class DxgiCapturerPrivate;

// Captures a monitor by duplicating the desktop: every GetFrame reads the
// monitor's picture when something was drawn on it (or the cursor moved)
// since the previous call, and returns null otherwise. Frames are NV12 of
// the monitor's size (or, should the conversion fail, BGR0 "XRGB").
//
// Threads as IVideoCapturer says; the cursor flag is the only state another
// thread touches while a capture runs, hence atomic.
class DxgiCapturer : public IVideoCapturer {
public:
    DxgiCapturer();
    ~DxgiCapturer() override;

    // Monitor sources only; the monitor's rectangle in the monitor list (not
    // refreshed) decides the size, width and height are not used.
    bool Open(const CaptureSource &source, int width, int height) override;
    void Close() override;
    AVFrame *GetFrame() override;
    void SetDrawCursor(bool on) override { _drawCursor = on; }

private:
    std::unique_ptr<DxgiCapturerPrivate> d;
    std::atomic<bool> _drawCursor {true};  // survives Close and Open
    int _left = 0;
    int _top = 0;
    int _width = 0;
    int _height = 0;
    int _right = 0;
    int _bottom = 0;
};

} // namespace avrecorder::video
