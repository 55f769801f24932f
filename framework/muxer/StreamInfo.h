#pragma once

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/channel_layout.h>
#include <libavutil/rational.h>
}

#include <cstdint>
#include <memory>
#include <string>

namespace av::muxer {

// One output stream as a recorder describes it. Media type, codec, pixel and
// sample formats are FFmpeg's numbers. The default record names no stream.
struct StreamInfo {
    int index = -1;
    int mediaType = 0; // AVMediaType: 0 video, 1 audio
    int codecId = 0;   // AVCodecID; 0 is invalid
    std::string codecName;
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};
    int pixelFormat = -1;
    int64_t bitRate = 0;
    int sampleRate = 0;
    int channels = 0;
    int sampleFormat = -1;
    // Native order without a channel map, so copying the bytes is sound.
    AVChannelLayout channelLayout{AV_CHANNEL_ORDER_NATIVE, 0, {0}, nullptr};
    AVRational timeBase{1, 1000};
    // Parameters of the opened encoder (AbstractEncoder::codecParameters).
    // When present the output stream takes them whole, extradata included,
    // in place of the fields above; shared and never modified, so copies of
    // the record stay cheap.
    std::shared_ptr<const AVCodecParameters> codecParameters;
};

} // namespace av::muxer
