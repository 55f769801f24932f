/*
 * Keeps an audio, a video and an external clock behind one mutex. The constructor resets all three
 * under it, and each getter copies its clock out under it, so callers hold a consistent snapshot
 * that later updates do not change.
 */
#include "framework/utils/AVSynchronizer.h"

extern "C" {
#include <libavutil/time.h>
}

namespace av::utils {

namespace {

double monotonicSeconds()
{
    // Microseconds to seconds: 2500000 becomes 2.5.
    return static_cast<double>(av_gettime_relative()) / 1000000.0;
}

} // namespace

AVSynchronizer::AVSynchronizer(const SyncParams& params)
    : params_(params)
    , syncMode_(params.syncMode)
{
    std::lock_guard<std::mutex> lock(clockMutex_);
    resetClock(audioClock_);
    resetClock(videoClock_);
    resetClock(externalClock_);
    constructedAt_ = monotonicSeconds();
}

AVSynchronizer::~AVSynchronizer()
{
    if (started_) {
        if (running_) {
            running_ = false;
            paused_ = false;
        }
        started_ = false;
    }
}

// Takes no lock itself: the constructor already holds clockMutex_, and locking a std::mutex again
// on the same thread is undefined.
void AVSynchronizer::resetClock(SyncClock& clock)
{
    clock.pts = 0.0;
    clock.drift = 0.0;
    clock.lastUpdated = monotonicSeconds();
    clock.speed = speed_;
    clock.serial = 0;
    clock.paused = false;
    clock.queueSerial = 0;
}

SyncClock AVSynchronizer::audioClock() const
{
    std::lock_guard<std::mutex> lock(clockMutex_);
    return audioClock_;
}

SyncClock AVSynchronizer::videoClock() const
{
    std::lock_guard<std::mutex> lock(clockMutex_);
    return videoClock_;
}

SyncClock AVSynchronizer::externalClock() const
{
    std::lock_guard<std::mutex> lock(clockMutex_);
    return externalClock_;
}

} // namespace av::utils
