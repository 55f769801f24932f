#pragma once

#include <string>

namespace av::muxer {

// FFmpeg's muxer short name for a container name as users and file
// extensions write it ("mkv" -> "matroska", "aac" -> "adts"); other names
// are returned unchanged. Used wherever a format name is checked or opened.
std::string muxerFormatName(const std::string& containerName);

} // namespace av::muxer
