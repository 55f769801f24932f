#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>

namespace av::recorder {

// Capture times on the wall clock, in microseconds: the clock the screen
// grabber and the sound server stamp their packets with, so that picture and
// sound of one recording can be laid on one time line.
class CaptureClock {
public:
    // Now, in wall-clock microseconds.
    static int64_t nowUs();

    // The capture time a capturer gave `frame` (pts in frame->time_base),
    // in wall-clock microseconds. A frame without a usable stamp, or one more
    // than ten seconds away from `nowUs` (a device stamping on another
    // clock), is taken as captured at `nowUs`.
    static int64_t frameTimeUs(const AVFrame* frame, int64_t nowUs);
};

} // namespace av::recorder
