#pragma once

#include "recorder/RecorderStatistics.h"

#include <cstdint>

namespace av::recorder {

// Result of the combined recorder's last synchronisation check; positions in
// milliseconds of the recording's time line.
struct SyncStatistics {
    bool inSync = true;           // |difference| <= the sync threshold
    int64_t audioTimestamp = 0;   // audio position as read at the check
    int64_t videoTimestamp = 0;   // video position as read at the check
    int64_t difference = 0;       // audioTimestamp - videoTimestamp
    uint64_t audioAheadCount = 0; // checks with difference > threshold
    uint64_t videoAheadCount = 0; // checks with difference < -threshold
};

// Both sides of a combined recording in one record.
struct AVRecorderStatistics {
    RecorderStatistics audioStats;
    RecorderStatistics videoStats;
    SyncStatistics syncStats;
    double totalDurationSeconds = 0.0; // since the last start, whole milliseconds
    uint64_t combinedBytes = 0;        // audio totalBytes + video totalBytes
};

} // namespace av::recorder
