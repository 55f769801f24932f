/*
 * Plain counters that start at zero, with the average time in milliseconds.
 */
#pragma once

#include <cstdint>

namespace av::codec {

struct CodecStatistics {
    uint64_t framesProcessed = 0;
    uint64_t framesFailed = 0;
    uint64_t errorCount = 0;
    double averageProcessingTimeMs = 0.0;
    uint64_t totalBytes = 0;
};

} // namespace av::codec
