#pragma once

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include <string>

namespace av::utils {

// FFmpeg's names of a pixel or sample format number for log lines;
// "unknown" for a number FFmpeg does not know.
inline std::string pixelFormatName(int format)
{
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "unknown";
}

inline std::string sampleFormatName(int format)
{
    const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    return name ? name : "unknown";
}

} // namespace av::utils
