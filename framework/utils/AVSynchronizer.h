#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace av::utils {

// Synchronisation parameters, in seconds unless noted. The combined recorder
// passes them; the synchronizer keeps them for clock-based correction.
struct SyncParams {
    int32_t syncMode = 0;
    double syncThresholdMin = 0.04;
    double syncThresholdMax = 0.1;
    double frameDupThreshold = 0.1;
    double reservedThreshold1 = 0.1;
    double reservedThreshold2 = 0.1;
    double refreshInterval = 0.01;
    int diffAverageCount = 20;
    double clockSpeedMin = 0.9;
    double clockSpeedMax = 1.1;
    double clockSpeedStep = 0.001;
    int32_t minQueuedFrames = 2;
    int32_t maxQueuedFrames = 10;
    double noSyncThreshold = 10.0;
};

struct SyncClock {
    double pts = 0.0;
    double drift = 0.0;
    double lastUpdated = 0.0; // seconds on FFmpeg's monotonic clock
    double speed = 1.0;
    int32_t serial = -1;
    bool paused = false;
    int32_t queueSerial = -1;
};

// Audio, video and external clocks in the manner of clock-based A/V
// synchronisation. Created by the combined recorder when audio, video and
// sync are all enabled; it holds its initial values until destroyed.
// Constructed and destroyed on the recorder's controlling thread.
class AVSynchronizer {
public:
    explicit AVSynchronizer(const SyncParams& params);
    ~AVSynchronizer();

    AVSynchronizer(const AVSynchronizer&) = delete;
    AVSynchronizer& operator=(const AVSynchronizer&) = delete;

    const SyncParams& params() const { return params_; }
    int32_t syncMode() const { return syncMode_; }
    SyncClock audioClock() const;
    SyncClock videoClock() const;
    SyncClock externalClock() const;
    double constructedAt() const { return constructedAt_; }

private:
    void resetClock(SyncClock& clock);

    std::atomic<bool> started_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> paused_{false};

    SyncParams params_;
    int32_t syncMode_ = 0;

    mutable std::mutex clockMutex_; // guards the three clocks
    SyncClock audioClock_;
    SyncClock videoClock_;
    SyncClock externalClock_;
    double speed_ = 1.0;

    std::function<void(double)> onSyncDiff_;
    std::function<void(int)> onSyncError_;

    double constructedAt_ = 0.0; // seconds on FFmpeg's monotonic clock
};

} // namespace av::utils
