/*
 * Looks up a monitor's rectangle in the monitor list and leaves the capturing to
 * DxgiCapturerPrivate. Open stores the edges because GetFrame passes them on each time to tell
 * whether the cursor is on the monitor.
 */
#include "AvRecorder/capturer/video/DxgiCapturer.h"

#include "AvRecorder/capturer/video/CaptureSources.h"
#include "AvRecorder/capturer/video/DxgiCapturerPrivate.h"

namespace avrecorder::video {

DxgiCapturer::DxgiCapturer() : d(std::make_unique<DxgiCapturerPrivate>()) { }

DxgiCapturer::~DxgiCapturer()
{
    Close();
}

bool DxgiCapturer::Open(const CaptureSource &source, int width, int height)
{
    // Closed before the checks, so a refused source also ends the previous capture.
    Close();
    if (source.type != CaptureSource::Monitor)
        return false;
    const std::vector<MonitorInfo> &monitors = GetMonitors(false);
    // With two monitors, indexes 0 and 1 pass.
    if (source.monitorIndex < 0 || source.monitorIndex >= int(monitors.size()))
        return false;
    const platform::ScreenRect &rect = monitors[std::size_t(source.monitorIndex)].rect;
    _left = rect.left;
    _top = rect.top;
    _right = rect.right;
    _bottom = rect.bottom;
    _width = rect.width();
    _height = rect.height();
    return d->Open(_left, _top, _width, _height);
}

void DxgiCapturer::Close()
{
    d->Close();
}

AVFrame *DxgiCapturer::GetFrame()
{
    return d->GetFrame(_drawCursor, _left, _top, _right, _bottom);
}

} // namespace avrecorder::video
