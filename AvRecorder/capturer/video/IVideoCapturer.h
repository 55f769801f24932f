#pragma once

#include "AvRecorder/capturer/video/CaptureSource.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <memory>

namespace avrecorder::video {

// A capture back-end: opened on one source, asked for frames at the frame
// rate, closed.
//
// Threads: Open and Close run on the GUI thread, GetFrame on the video
// capture thread (and once on the GUI thread right after Open, to learn the
// frame size); the caller never runs GetFrame at the same time as Open,
// Close or the destructor. SetDrawCursor may come from the GUI thread at any
// time and takes effect with the next frame.
//
// The frame GetFrame returns belongs to the capturer: it stays valid until
// the capturer is closed or destroyed, and a later GetFrame may overwrite it.
// Its contents are written under frameCopyMutex; readers on other threads
// copy it under the same lock. Null means "no new picture" (keep the last
// one) or a source that is gone.
class IVideoCapturer {
public:
    virtual ~IVideoCapturer() = default;
    virtual bool Open(const CaptureSource &source, int width, int height) = 0;
    virtual void Close() = 0;
    virtual AVFrame *GetFrame() = 0;
    virtual void SetDrawCursor(bool on) = 0;
    // Whether the source is gone for good (a window destroyed, a monitor
    // removed): GetFrame gives nothing more until another Open. Asked on
    // the video capture thread after GetFrame returned null.
    virtual bool SourceGone() { return false; }
};

// Capture methods as the panel numbers them.
enum CaptureMethod {
    CaptureGdi = 0,   // "GDI": windows
    CaptureDxgi = 1,  // "DXGI": monitors
    CaptureWgc = 2,   // "WGC": windows and monitors
};

// A new, closed capturer of the given method; null for any other value.
std::unique_ptr<IVideoCapturer> CreateVideoCapturer(int type);

} // namespace avrecorder::video
