/*
 * Settings of one sound recording on top of the shared recorder parameters; the defaults describe
 * 44.1 kHz stereo encoded as AAC.
 */
#pragma once

#include "recorder/RecorderParams.h"

#include <vector>

namespace av::recorder {

struct AudioRecorderParams : RecorderParams {
    // An inherited field cannot take a default member initializer here, so the constructor body
    // sets it.
    AudioRecorderParams() { recorderType = 1; }

    int32_t capturerType = 3; // av::capture::CapturerType, microphone
    std::string deviceName;
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    int32_t bitsPerSample = 16; // carried, not used
    int32_t sampleFormat = 1;   // AVSampleFormat, AV_SAMPLE_FMT_S16
    std::string codecName = "aac";
    int32_t bitRate = 128000;
    bool reservedAudio = false;
    std::vector<std::string> additionalDevices;
    float volume = 1.0f; // carried, not used
};

} // namespace av::recorder
