#include "framework/muxer/MuxerFormat.h"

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
    return containerName;
}

} // namespace av::muxer
