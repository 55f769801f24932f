#pragma once

#include <cstdint>

namespace av::recorder {

struct RecorderStatistics {
    uint64_t framesProcessed = 0;
    uint64_t framesFailed = 0;
    uint64_t totalBytes = 0;
    double elapsedSeconds = 0.0; // filled in by getStatistics
    double currentFps = 0.0;
    int64_t startTime = 0; // steady clock, ns
};

} // namespace av::recorder
