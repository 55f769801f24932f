#pragma once

#include "AvRecorder/basic/Frame.h"

#include <cstdint>
#include <deque>

// Cuts a stream of sample bytes into audio frames of a fixed number of
// samples. The last frame is the one being filled; every frame before it is
// complete. Bytes go into the first data plane only, so a queue holds packed
// samples or a single planar channel.
//
// Not locked: its owner (the audio mixer) serialises every use.
class SampleFrameQueue
{
public:
    SampleFrameQueue() = default;
    ~SampleFrameQueue();
    SampleFrameQueue(const SampleFrameQueue &) = delete;
    SampleFrameQueue &operator=(const SampleFrameQueue &) = delete;

    // Empties the queue and starts one empty frame in the given format. False
    // for a format whose frames cannot hold their bytes in one plane (planar
    // with several channels, no format) or when no frame can be allocated.
    bool Init(int channels, int sampleRate, AVSampleFormat format, int frameSize);
    // Appends bytes, keeping their order; a full frame is complete at once.
    void Push(const uint8_t *bytes, int length);
    // The oldest complete frame, owned by the caller; null when none is.
    AVFrame *Pop();

    // Frames queued, the one being filled included.
    int Size() const { return int(_frames.size()); }
    int FrameSize() const { return _frameSize; }
    int BytesPerFrame() const { return _bytesPerFrame; }
    // Bytes in the frame being filled.
    int WritePosition() const { return _writePos; }

private:
    bool _AppendFrame();

    int _writePos = 0;
    AVChannelLayout _layout {};
    int _sampleRate = 0;
    int _frameSize = 0;
    int _bytesPerFrame = 0;
    AVSampleFormat _format = AV_SAMPLE_FMT_NONE;
    std::deque<Frame<MediaType::AUDIO>> _frames;
};
