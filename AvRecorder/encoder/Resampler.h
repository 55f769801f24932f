#pragma once

#include "AvRecorder/basic/AvPointers.h"
#include "AvRecorder/encoder/SampleFrameQueue.h"

// Converts one mixer input's raw bytes into the mixer's output format: the
// bytes are cut into 20 ms frames at the input rate, each frame is
// converted (swresample), and the converted samples are cut into frames of
// the mixer's output frame size, ready to be mixed.
//
// Not locked: the audio mixer serialises every use under its mutex.
class Resampler
{
public:
    bool Open(int inChannels, int inSampleRate, AVSampleFormat inFormat, int outChannels, int outSampleRate,
              AVSampleFormat outFormat, int outFrameSize);
    // Queues bytes in the input's format, interleaved; false when a
    // conversion failed (the samples queued before it stay).
    bool Convert(const uint8_t *bytes, int length);

    const SampleFrameQueue &FromQueue() const { return _fromQueue; }
    SampleFrameQueue &ToQueue() { return _toQueue; }

private:
    void _Free();

    avrecorder::FramePtr _swrFrame;  // conversion target: 20 ms at the output rate
    avrecorder::SwrContextPtr _swrCtx;
    SampleFrameQueue _fromQueue;  // input format, 20 ms frames
    SampleFrameQueue _toQueue;    // output format, output-sized frames
    int _outChannels = 0;
    int _outBytesPerSample = 0;
};
