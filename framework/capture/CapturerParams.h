#pragma once

#include "framework/MediaType.h"

#include <string>

namespace av::capture {

enum class CapturerType : int {
    Camera = 0,
    Screen = 1,
    Window = 2,
    Microphone = 3,
    SystemAudio = 4,
    SystemAudio2 = 5, // handled like SystemAudio
};

// Head of the audio and video capture parameters. Capturers receive the
// derived record through this base and recover it with dynamic_cast, so a
// record of the wrong kind is refused instead of being misread.
struct CapturerParams {
    virtual ~CapturerParams() = default;

    int capturerType = static_cast<int>(CapturerType::Camera);
    int mediaType = 0;
    std::string deviceId;   // carried for the caller, not used by the capturers
    std::string deviceName; // what the device URL is built from
};

} // namespace av::capture
