#pragma once

#include "AvRecorder/capturer/video/IVideoCapturer.h"

#include <memory>

namespace avrecorder::video {

class App;

// The "WGC" capture method: windows (captured whole, also while covered)
// and monitors, through a session that converts each new picture on its own
// thread (see CaptureSession). GetFrame only hands out the session's frame.
//
// Threads as IVideoCapturer says. The cursor setting belongs to the session:
// each Open starts with the cursor captured, and SetDrawCursor before Open
// has no effect.
class WgcCapturer : public IVideoCapturer {
public:
    WgcCapturer();
    ~WgcCapturer() override;

    // A window, or a monitor by its index in the monitor list (not
    // refreshed). False when the host was not set up (InitWgcHost), the
    // source does not exist, or its capture cannot start.
    bool Open(const CaptureSource &source, int width, int height) override;
    void Close() override;
    AVFrame *GetFrame() override;
    void SetDrawCursor(bool on) override;
    bool SourceGone() override;

private:
    std::unique_ptr<App> _app;  // created by the first Open, kept until destruction
};

} // namespace avrecorder::video
