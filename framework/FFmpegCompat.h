#pragma once

// The few FFmpeg calls whose form differs between 5.1 (this platform) and
// 6.x/7.x, behind one set of helpers.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <vector>

namespace av::compat {

// Key-frame flag: a field in 5.x, a frame flag from libavutil 58.29 on.
inline bool frameIsKey(const AVFrame* frame)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 29, 100)
    return (frame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
    return frame->key_frame != 0;
#endif
}

inline void setFrameKey(AVFrame* frame, bool key)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 29, 100)
    if (key)
        frame->flags |= AV_FRAME_FLAG_KEY;
    else
        frame->flags &= ~AV_FRAME_FLAG_KEY;
#else
    frame->key_frame = key ? 1 : 0;
#endif
}

// Channel count of a frame (the old channels field is gone in libavutil 59).
inline int frameChannels(const AVFrame* frame)
{
    return frame->ch_layout.nb_channels;
}

// Default layout for a channel count, native order.
inline AVChannelLayout defaultChannelLayout(int channels)
{
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    return layout;
}

// Sample formats an encoder lists (empty when it lists none). The table
// moved behind avcodec_get_supported_config in libavcodec 61.13.
inline std::vector<AVSampleFormat> encoderSampleFormats(const AVCodec* codec)
{
    std::vector<AVSampleFormat> formats;
    const AVSampleFormat* list = nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void* configs = nullptr;
    int count = 0;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0, &configs, &count) >= 0 && configs)
        formats.assign(static_cast<const AVSampleFormat*>(configs), static_cast<const AVSampleFormat*>(configs) + count);
    (void)list;
#else
    list = codec->sample_fmts;
    for (; list && *list != AV_SAMPLE_FMT_NONE; ++list)
        formats.push_back(*list);
#endif
    return formats;
}

// Encoder and muxer descriptions became const pointers in 5.0; older
// releases are not supported by the framework.
#if LIBAVCODEC_VERSION_INT < AV_VERSION_INT(59, 0, 100)
#error "FFmpeg 5.0 or later is required"
#endif
using CodecPtr = const AVCodec*;
using OutputFormatPtr = const AVOutputFormat*;
using InputFormatPtr = const AVInputFormat*;

} // namespace av::compat
