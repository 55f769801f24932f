#include "AvRecorder/encoder/SampleFrameQueue.h"

#include <algorithm>
#include <cstring>

SampleFrameQueue::~SampleFrameQueue()
{
    av_channel_layout_uninit(&_layout);
}

bool SampleFrameQueue::Init(int channels, int sampleRate, AVSampleFormat format, int frameSize)
{
    _frames.clear();
    _writePos = 0;
    _sampleRate = sampleRate;
    _frameSize = frameSize;
    _format = format;
    av_channel_layout_uninit(&_layout);
    av_channel_layout_default(&_layout, channels);
    // The real sample size: a frame of 8-bit or 64-bit samples holds one or
    // eight bytes per sample, and every byte pushed must fit into plane 0.
    const int bytesPerSample = av_get_bytes_per_sample(format);
    _bytesPerFrame = bytesPerSample * channels * frameSize;
    if (bytesPerSample <= 0 || channels <= 0 || frameSize <= 0 || (av_sample_fmt_is_planar(format) && channels > 1))
        return false;
    return _AppendFrame();
}

bool SampleFrameQueue::_AppendFrame()
{
    Frame<MediaType::AUDIO> frame(_format, &_layout, _sampleRate, _frameSize);
    if (!frame.frame)
        return false;
    _frames.push_back(std::move(frame));
    _writePos = 0;
    return true;
}

void SampleFrameQueue::Push(const uint8_t *bytes, int length)
{
    if (_frames.empty() || !bytes)
        return;
    while (length > 0) {
        // A frame left full by a failed allocation gets its successor now;
        // without memory the rest is lost, and the queue stays whole.
        if (_writePos == _bytesPerFrame && !_AppendFrame())
            return;
        const int chunk = std::min(length, _bytesPerFrame - _writePos);
        std::memcpy(_frames.back().frame->data[0] + _writePos, bytes, size_t(chunk));
        _writePos += chunk;
        bytes += chunk;
        length -= chunk;
    }
    if (_writePos == _bytesPerFrame)
        _AppendFrame();
}

AVFrame *SampleFrameQueue::Pop()
{
    if (_frames.size() < 2)
        return nullptr;
    AVFrame *frame = _frames.front().frame;
    _frames.front().frame = nullptr;
    _frames.pop_front();
    return frame;
}
