/*
 * Maps the panel's method number to a back-end: 0 gives GdiCapturer, 1 DxgiCapturer, 2
 * WgcCapturer. Any other number gives null, so the result must be checked before opening it.
 */
#include "AvRecorder/capturer/video/IVideoCapturer.h"

#include "AvRecorder/capturer/video/DxgiCapturer.h"
#include "AvRecorder/capturer/video/GdiCapturer.h"
#include "AvRecorder/capturer/video/wgc/WgcCapturer.h"

namespace avrecorder::video {

std::unique_ptr<IVideoCapturer> CreateVideoCapturer(int type)
{
    switch (type) {
    case CaptureGdi:
        return std::make_unique<GdiCapturer>();
    case CaptureDxgi:
        return std::make_unique<DxgiCapturer>();
    case CaptureWgc:
        return std::make_unique<WgcCapturer>();
    default:
        return nullptr;
    }
}

} // namespace avrecorder::video
