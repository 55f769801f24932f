/*
 * Maps container names to FFmpeg muxer names and reads the muxer's flags; the extradata check
 * rests on the global header check, which rests on the name mapping.
 */
#include "framework/muxer/MuxerFormat.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cctype>

namespace av::muxer {

std::string muxerFormatName(const std::string& containerName)
{
    std::string lower = containerName;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "mkv")
        return "matroska";
    if (lower == "aac")
        return "adts";
    // Returns the caller's spelling, not the lowered copy: "MKV" gives "matroska", but "MP4" stays
    // "MP4".
    return containerName;
}

bool formatWantsGlobalHeader(const std::string& containerName)
{
    const std::string name = muxerFormatName(containerName);
    const AVOutputFormat* format = av_guess_format(name.c_str(), nullptr, nullptr);
    // av_guess_format returns null for an unknown name, so format is tested before its flags.
    return format && (format->flags & AVFMT_GLOBALHEADER);
}

bool streamNeedsExtradata(const std::string& containerName, int codecId)
{
    switch (codecId) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_AAC:
        return formatWantsGlobalHeader(containerName);
    default:
        return false;
    }
}

} // namespace av::muxer
