#pragma once

// What an encoder accepts, asked the same way on FFmpeg 5.1 and 6.1+/7 (the
// tables moved behind avcodec_get_supported_config in libavcodec 61.13), and
// error texts for the log.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <string>
#include <vector>

namespace avrecorder {

// FFmpeg's text for an error code, for the log lines.
inline std::string ErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The pixel formats the encoder lists, in its order of preference; empty
// when it lists none (it then takes whatever it is given).
inline std::vector<AVPixelFormat> EncoderPixelFormats(const AVCodec *codec)
{
    std::vector<AVPixelFormat> formats;
    if (!codec)
        return formats;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void *configs = nullptr;
    int count = 0;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &configs, &count) >= 0 && configs)
        formats.assign(static_cast<const AVPixelFormat *>(configs), static_cast<const AVPixelFormat *>(configs) + count);
#else
    for (const AVPixelFormat *p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
        formats.push_back(*p);
#endif
    return formats;
}

inline bool EncoderAcceptsPixelFormat(const AVCodec *codec, AVPixelFormat format)
{
    const std::vector<AVPixelFormat> formats = EncoderPixelFormats(codec);
    return formats.empty() || std::find(formats.begin(), formats.end(), format) != formats.end();
}

} // namespace avrecorder
