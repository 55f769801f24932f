#pragma once

#include <string>

namespace av::muxer {

// FFmpeg's muxer short name for a container name as users and file
// extensions write it ("mkv" -> "matroska", "aac" -> "adts"); other names
// are returned unchanged. Used wherever a format name is checked or opened.
std::string muxerFormatName(const std::string& containerName);

// True when the container keeps codec headers out of band (mp4, matroska,
// flv): encoders feeding it then need AV_CODEC_FLAG_GLOBAL_HEADER. Unknown
// names give false.
bool formatWantsGlobalHeader(const std::string& containerName);

} // namespace av::muxer
