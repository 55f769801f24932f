/*
 * Plain record of capture counts, frame timing and start time, with each field starting at zero.
 */
#pragma once

#include <cstdint>

namespace av::capture {

struct CapturerStatistics {
    uint64_t framesCaptured = 0;
    uint64_t bytesCaptured = 0;
    uint64_t errorCount = 0;
    double averageFrameIntervalMs = 0.0;
    double currentFps = 0.0;
    int64_t startTimeNs = 0; // steady clock
};

} // namespace av::capture
