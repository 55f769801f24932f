#pragma once

#include <cstdint>
#include <map>

namespace av::muxer {

struct MuxerStatistics {
    uint64_t totalPackets = 0;
    uint64_t totalBytes = 0;
    uint64_t droppedPackets = 0;
    uint64_t errorCount = 0;
    double currentBitrate = 0.0; // bit/s over the last report interval
    double averageBitrate = 0.0; // bit/s since startTime
    int64_t startTime = 0;       // steady clock, ns
    int64_t lastPacketTime = 0;  // steady clock, ns
    double durationSeconds = 0.0; // only in the copy handed to the statistics callback
    std::map<int, uint64_t> packetsPerStream;
    std::map<int, uint64_t> bytesPerStream;
};

} // namespace av::muxer
