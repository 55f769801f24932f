#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace av::recorder {

// The time line of one recording, shared by its picture and its sound:
// where something captured at a given wall-clock time (CaptureClock,
// microseconds) goes in the file. It begins at the origin (when the
// recording was asked for) and leaves the pauses out. A pause runs from the
// moment it is asked for to the moment it is asked to end, rounded up to a
// whole number of quanta (the picture interval): so the pictures keep their
// phase against the time line across pauses, and picture and sound both
// lose exactly the same time whenever their samples arrive.
//
// Threads: the controlling thread pauses and resumes; the recorders'
// capture and processing threads ask. mutex_ guards the pauses.
class RecordingTimeline {
public:
    static constexpr int64_t kOpen = std::numeric_limits<int64_t>::max();

    // A pause on the wall clock: [startUs, endUs), endUs kOpen while it runs.
    struct Pause {
        int64_t startUs = 0;
        int64_t endUs = kOpen;
    };

    // `quantum`: the length pauses are rounded up to, in seconds (1/fps);
    // {0, 1} for none (a recording of sound alone).
    RecordingTimeline(int64_t originUs, AVRational quantum);

    int64_t originUs() const { return originUs_; }

    // A pause from `atUs` (nothing when one runs already), and its end at
    // `atUs` rounded up (nothing when none runs).
    void pause(int64_t atUs);
    void resume(int64_t atUs);

    // Where a capture time lands, in microseconds from the origin with the
    // pauses before it taken out; empty inside a pause. Negative before the
    // origin.
    std::optional<int64_t> position(int64_t captureUs) const;

    // The pauses that cut into [fromUs, toUs), in order.
    std::vector<Pause> pausesWithin(int64_t fromUs, int64_t toUs) const;

private:
    const int64_t originUs_;
    const AVRational quantum_;
    mutable std::mutex mutex_;
    std::vector<Pause> pauses_; // guarded by mutex_; in order, only the last may be open
};

} // namespace av::recorder
