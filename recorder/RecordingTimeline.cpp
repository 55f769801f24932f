/*
 * Turns capture times into file times by keeping an ordered list of pauses and subtracting the
 * ones that ended before the asked time. Pausing appends an open entry and resuming closes it; the
 * two queries walk the list from the oldest entry. The four share mutex_, so a query sees a pause
 * either open or closed, never half changed.
 */
#include "recorder/RecordingTimeline.h"

#include <algorithm>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace av::recorder {

RecordingTimeline::RecordingTimeline(int64_t originUs, AVRational quantum)
    : originUs_(originUs)
    , quantum_(quantum)
{
}

void RecordingTimeline::pause(int64_t atUs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pauses_.empty() && pauses_.back().endUs == kOpen)
        return;
    // A pause never reaches back over an earlier one.
    const int64_t start = pauses_.empty() ? atUs : std::max(atUs, pauses_.back().endUs);
    pauses_.push_back({start, kOpen});
}

void RecordingTimeline::resume(int64_t atUs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (pauses_.empty() || pauses_.back().endUs != kOpen)
        return;
    Pause& running = pauses_.back();
    int64_t length = std::max<int64_t>(atUs - running.startUs, 0);
    if (quantum_.num > 0 && quantum_.den > 0) {
        // Whole quanta, rounded up: the end never comes before the resume.
        const AVRational microseconds{1, 1000000};
        // With a quantum of 1/30 s, a pause of 50000 us is 1.5 quanta, becomes 2, and is stored as
        // 66667 us.
        const int64_t quanta = av_rescale_q_rnd(length, microseconds, quantum_, AV_ROUND_UP);
        length = av_rescale_q_rnd(quanta, quantum_, microseconds, AV_ROUND_NEAR_INF);
    }
    running.endUs = running.startUs + length;
}

std::optional<int64_t> RecordingTimeline::position(int64_t captureUs) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t paused = 0;
    for (const Pause& pause : pauses_) {
        // The list is in time order, so later pauses cannot matter either.
        if (captureUs < pause.startUs)
            break;
        // An open pause ends at kOpen, so its endless length never reaches the sum below.
        if (captureUs < pause.endUs)
            return std::nullopt;
        paused += pause.endUs - pause.startUs;
    }
    return captureUs - originUs_ - paused;
}

std::vector<RecordingTimeline::Pause> RecordingTimeline::pausesWithin(int64_t fromUs, int64_t toUs) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Pause> within;
    for (const Pause& pause : pauses_) {
        if (pause.startUs < toUs && pause.endUs > fromUs)
            within.push_back(pause);
    }
    return within;
}

} // namespace av::recorder
