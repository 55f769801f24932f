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

// True when a stream of this codec cannot be written into the container
// without the codec's extradata (the H.264/HEVC parameter sets, the AAC
// configuration): the container keeps headers out of band and the decoder
// finds them nowhere else once the encoder ran with global headers.
bool streamNeedsExtradata(const std::string& containerName, int codecId);

} // namespace av::muxer
