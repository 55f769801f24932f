#pragma once

#include "framework/capture/CapturerParams.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <string>

namespace av::capture {

struct VideoCaptureParams : CapturerParams {
    explicit VideoCaptureParams(CapturerType type = CapturerType::Camera)
    {
        capturerType = static_cast<int>(type);
        mediaType = static_cast<int>(MediaType::Video);
    }

    int width = 1920;  // "video_size" and the conversion target
    int height = 1080;
    int frameRate = 30; // 1..120
    int pixelFormat = AV_PIX_FMT_YUV420P; // of the delivered frames
    int cameraIndex = 0; // /dev/video<index> when deviceName is empty
    int screenIndex = 0; // validated and logged only
    int offsetX = 0;     // left edge of the grabbed screen area
    int offsetY = 0;     // top edge of the grabbed screen area
    bool drawMouse = true;
    std::string windowTitle; // window to grab, by exact title
    uint64_t windowHandle = 0; // window to grab, by native (X11) id
    // Screen and window: width and height become the source's own (the
    // screen right and below the offsets, or the window), trimmed to what
    // the pixel format's chroma subsampling allows; set in place of a size.
    bool fitToSource = false;
};

} // namespace av::capture
