#pragma once

#include "recorder/RecorderParams.h"

namespace av::recorder {

struct VideoRecorderParams : RecorderParams {
    VideoRecorderParams() { recorderType = 2; }

    int32_t capturerType = 0; // 0 screen, 1 window, 2 camera
    std::string deviceName;
    uint64_t windowHandle = 0; // native window id
    int32_t screenIndex = 0;
    int32_t width = 1920;
    int32_t height = 1080;
    int32_t fps = 30;
    int32_t pixelFormat = 0; // AVPixelFormat, AV_PIX_FMT_YUV420P
    std::string codecName = "libx264"; // "h264" or empty: automatic choice
    int32_t bitRate = 5000000;
    int32_t gopSize = 30;
    std::string preset = "medium";
    bool drawMouse = true;
    bool reservedVideo = false;
    // Screen and window: record the source at its own size (the screen, or
    // the window) instead of width x height, which then tell what was used.
    bool fitToSource = false;
};

} // namespace av::recorder
