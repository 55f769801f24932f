#pragma once

#include "framework/MediaType.h"
#include "framework/codec/CodecParams.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <string>

namespace av::codec {

struct VideoEncoderParams : CodecParams {
    VideoEncoderParams() { mediaType = static_cast<int>(MediaType::Video); }

    int bitRate = 2000000;
    int width = 1920;
    int height = 1080;
    int fps = 30; // also the codec time base 1/fps
    int gopSize = 30;
    int maxBFrames = 0;
    std::string preset = "medium"; // software encoders only
    std::string tune;              // software encoders only
    bool lowLatency = false;
    bool hardwareAcceleration = true;
    int pixelFormat = AV_PIX_FMT_YUV420P;
    // Codec headers out of band (extradata) rather than in the stream: what
    // mp4, matroska and flv need (muxer::formatWantsGlobalHeader).
    bool globalHeader = true;
};

} // namespace av::codec
