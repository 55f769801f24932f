#pragma once

#include "AvRecorder/capturer/audio/AudioFormat.h"

#include <cstdint>

// A sound source captured into a byte buffer by a thread of the capturer's
// own. Device types: 0 the default microphone, 1 what the computer plays
// (loopback of the default output); any other value counts as 0.
//
// Init, Start, Stop and destruction on the owner's thread; Read from any one
// reader thread at a time, at any time.
class IAudioCapturer
{
public:
    virtual ~IAudioCapturer() = default;
    virtual bool Init(int deviceType) = 0;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual const AudioFormat &GetFormat() const = 0;
    // Copies whole blocks only, at most `length` bytes, oldest first; returns
    // the bytes copied.
    virtual int Read(uint8_t *destination, int length) = 0;
    // Whether sound is being captured now (started, and its device and
    // server are there). Any thread.
    virtual bool IsCapturing() const { return false; }
};
