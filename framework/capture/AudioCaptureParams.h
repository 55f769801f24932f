#pragma once

#include "framework/capture/CapturerParams.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <string>

namespace av::capture {

struct AudioCaptureParams : CapturerParams {
    AudioCaptureParams()
    {
        capturerType = static_cast<int>(CapturerType::Microphone);
        mediaType = static_cast<int>(MediaType::Audio);
    }

    int sampleRate = 44100; // of the delivered frames; also asked of the device
    int channels = 2;       // default layout for the count
    int sampleFormat = AV_SAMPLE_FMT_S16;
    int bufferSize = 1024; // 1..8192 ms; the sound server's record buffer for the first device
    int deviceIndex = 0;   // microphone catalogue entry when deviceName is empty
    std::string reservedText;
    float volume = 1.0f; // 0.0..2.0; validated, frames pass unscaled
    bool reservedFlag1 = false;
    bool reservedFlag2 = false;
    bool reservedFlag3 = false;
    std::string systemDeviceName; // source for system sound (types 4 and 5)
};

} // namespace av::capture
