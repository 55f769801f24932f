#pragma once

#include "AvRecorder/basic/CaptureConverter.h"
#include "AvRecorder/basic/Frame.h"
#include "platform/DesktopCapture.h"

#include <memory>

namespace avrecorder::video {

// The monitor capture behind DxgiCapturer: its own display connection, the
// desktop duplication of one monitor, the converter to NV12 and the two
// output frames.
//
// Threads: Open and Close on the GUI thread, GetFrame on the capture thread,
// never at the same time (IVideoCapturer's contract). Frame contents are
// written under frameCopyMutex (inside ImageToFrame).
class DxgiCapturerPrivate {
public:
    DxgiCapturerPrivate();
    ~DxgiCapturerPrivate();

    bool Open(int left, int top, int width, int height);
    void Close();
    AVFrame *GetFrame(bool drawCursor, int left, int top, int right, int bottom);

private:
    bool _isOpen = false;
    std::unique_ptr<platform::DisplayConnection> _device;
    std::unique_ptr<platform::DesktopDuplication> _duplication;
    CaptureConverter _converter {AV_PIX_FMT_NV12};
    Frame<MediaType::VIDEO> _nv12Frame;
    Frame<MediaType::VIDEO> _xrgbFrame;

    // What the last delivered frame showed, so that a moved cursor (which
    // draws nothing on the screen itself) still gives a new frame.
    bool _delivered = false;
    bool _cursorShown = false;
    platform::CursorImage _cursor;
};

} // namespace avrecorder::video
