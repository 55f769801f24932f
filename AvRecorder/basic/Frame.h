#pragma once

#include "AvRecorder/basic/MediaType.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

// A move-only owner of one AVFrame: destroying it frees the frame, moving it
// out leaves the source empty. `frame` is null when allocation failed.
//
// New frames never hold uninitialised memory: a video frame starts black (for
// NV12: Y 16, UV 128), an audio frame silent.
template <MediaType mediaType>
class Frame;

template <>
class Frame<MediaType::AUDIO> {
public:
    Frame() = default;
    Frame(AVSampleFormat sampleFormat, const AVChannelLayout *channelLayout, int sampleRate, int nbSamples);
    explicit Frame(AVFrame *adopted) : frame(adopted) { }
    ~Frame() { av_frame_free(&frame); }
    Frame(Frame &&other) noexcept : frame(other.frame) { other.frame = nullptr; }
    Frame &operator=(Frame &&other) noexcept;
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    // A new frame with buffers, or null (reported on standard output).
    static AVFrame *Alloc(AVSampleFormat sampleFormat, const AVChannelLayout *channelLayout, int sampleRate,
                          int nbSamples);

    AVFrame *frame = nullptr;
};

template <>
class Frame<MediaType::VIDEO> {
public:
    Frame() = default;
    Frame(AVPixelFormat pixelFormat, int width, int height);
    explicit Frame(AVFrame *adopted) : frame(adopted) { }
    ~Frame() { av_frame_free(&frame); }
    Frame(Frame &&other) noexcept : frame(other.frame) { other.frame = nullptr; }
    Frame &operator=(Frame &&other) noexcept;
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    static AVFrame *Alloc(AVPixelFormat pixelFormat, int width, int height);

    AVFrame *frame = nullptr;
};
