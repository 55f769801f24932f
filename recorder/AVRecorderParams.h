/*
 * Bundles both sides' settings with the switches for each side and the sync check, whose threshold
 * is compared with position differences in milliseconds.
 */
#pragma once

#include "recorder/AudioRecorderParams.h"
#include "recorder/VideoRecorderParams.h"

namespace av::recorder {

struct AVRecorderParams : RecorderParams {
    AVRecorderParams() { recorderType = 0; }

    AudioRecorderParams audioParams;
    bool enableAudio = true;
    VideoRecorderParams videoParams;
    bool enableVideo = true;
    bool enableSync = true;
    int64_t syncThreshold = 40;
    bool syncCorrection = true;
};

} // namespace av::recorder
