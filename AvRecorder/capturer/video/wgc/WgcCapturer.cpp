/*
 * Turns Open calls into capture sessions run by App and passes the session's frames on. The first
 * Open after InitWgcHost succeeded creates and initializes App; later ones reuse it. Exceptions
 * raised while App initializes or starts a capture end here as a false return. Frame, cursor and
 * source-gone calls go straight through to App or its current session.
 */
#include "AvRecorder/capturer/video/wgc/WgcCapturer.h"

#include "AvRecorder/capturer/video/CaptureSources.h"
#include "AvRecorder/capturer/video/wgc/App.h"
#include "AvRecorder/capturer/video/wgc/WgcHost.h"

#include <QDebug>

#include <exception>

namespace avrecorder::video {

WgcCapturer::WgcCapturer() = default;

WgcCapturer::~WgcCapturer()
{
    Close();
}

bool WgcCapturer::Open(const CaptureSource &source, int width, int height)
{
    // Runs before any check, so an Open that fails further down does not leave the previous
    // capture going.
    Close();
    if (!_app) {
        if (!WgcHostReady())
            return false;
        auto app = std::make_unique<App>();
        try {
            app->Initialize();
        } catch (const std::exception &e) {
            qDebug() << "WGC App::Initialize exception:" << e.what();
            return false;
        }
        // Stored only after Initialize returned: a throw leaves _app null and the next Open tries
        // again.
        _app = std::move(app);
    }

    if (source.type == CaptureSource::Window) {
        try {
            return _app->StartCaptureWindow(source.window, width, height);
        } catch (const std::exception &) {
            return false;
        }
    }
    if (source.type != CaptureSource::Monitor)
        return false;

    const std::vector<MonitorInfo> monitors = GetMonitors(false);
    // The sign must be tested before the cast to size_t below, which would turn -1 into a huge
    // index.
    if (source.monitorIndex < 0 || source.monitorIndex >= int(monitors.size()))
        return false;
    const MonitorInfo &monitorInfo = monitors[std::size_t(source.monitorIndex)];
    if (!monitorInfo.monitor) {
        qDebug() << "monitorInfo.monitor is nullptr!";
        return false;
    }
    if (width <= 0 || height <= 0) {
        qDebug() << "Invalid width/height:" << width << height;
        return false;
    }
    try {
        return _app->StartCaptureMonitor(monitorInfo.monitor, width, height);
    } catch (const std::exception &e) {
        qDebug() << "WGC StartCaptureMonitor exception:" << e.what();
        return false;
    }
}

void WgcCapturer::Close()
{
    if (_app)
        _app->StopCapture();
}

AVFrame *WgcCapturer::GetFrame()
{
    if (!_app || !_app->Session())
        return nullptr;
    return _app->Session()->CurrentFrame();
}

bool WgcCapturer::SourceGone()
{
    // Without a session the answer is false, so a source that never opened does not count as gone.
    return _app && _app->Session() && _app->Session()->Ended();
}

void WgcCapturer::SetDrawCursor(bool on)
{
    if (_app)
        _app->SetCursorCapture(on);
}

} // namespace avrecorder::video
