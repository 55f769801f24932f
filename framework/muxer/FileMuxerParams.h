#pragma once

#include "framework/muxer/MuxerParams.h"

#include <cstdint>
#include <string>

namespace av::muxer {

struct FileMuxerParams : MuxerParams {
    std::string filePath; // first output file; outputPath when empty
    bool overwrite = true;
    int64_t maxFileSize = 0; // bytes per segment; 0: no size limit
    bool enableSegmentation = false;
    int segmentDuration = 600; // seconds per segment; 0: no time limit
    // Name of the numbered segment files with one integer conversion (%d,
    // %03d...); built beside the first file when empty. "%%" is a literal
    // percent sign and no other "%" is read as a conversion.
    std::string segmentPattern;
    int movFlags = 0; // passed to the header writer as "movflags" when not 0
    bool manualFlush = false;
    int flushInterval = 5; // seconds between periodic flushes
};

} // namespace av::muxer
