#pragma once

#include "framework/muxer/StreamInfo.h"

#include <map>
#include <string>
#include <vector>

namespace av::muxer {

// Parameters of a muxer; the file muxer's record derives from it and is
// recovered with dynamic_cast.
struct MuxerParams {
    virtual ~MuxerParams() = default;

    int type = 0; // 0: file muxer, the only kind
    std::string outputPath;
    std::string outputFormat; // container short name; "mkv" and "aac" are accepted for matroska and adts
    std::vector<StreamInfo> streams;
    std::map<std::string, std::string> formatOptions;
    std::map<std::string, std::string> metadata;
    int bufferSize = 1048576; // validated only
    int maxDelay = 500000;    // validated only
};

} // namespace av::muxer
