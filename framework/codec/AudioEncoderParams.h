#pragma once

#include "framework/MediaType.h"
#include "framework/codec/CodecParams.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <string>

namespace av::codec {

struct AudioEncoderParams : CodecParams {
    AudioEncoderParams()
    {
        mediaType = static_cast<int>(MediaType::Audio);
        codecName = "aac";
    }

    int bitRate = 128000;
    int sampleRate = 44100;
    int channels = 2;
    // Native order without a channel map, so a plain copy of the record is
    // sound. Used when it has channels; otherwise the default layout for
    // `channels`.
    AVChannelLayout channelLayout{AV_CHANNEL_ORDER_NATIVE, 2, {AV_CH_LAYOUT_STEREO}, nullptr};
    int sampleFormat = AV_SAMPLE_FMT_FLTP;
    int frameSize = 1024; // applied only to encoders with a variable frame size
    std::string profile;
    // Codec headers out of band (extradata), as mp4, matroska and flv need.
    bool globalHeader = true;
};

} // namespace av::codec
