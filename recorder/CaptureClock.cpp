/*
 * Turns frame stamps into wall-clock microseconds, falling back to the caller's time for unusable
 * ones.
 */
#include "recorder/CaptureClock.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/time.h>
}

#include <cstdlib>

namespace av::recorder {

namespace {

constexpr int64_t kPlausibleSkewUs = 10 * 1000000LL;

} // namespace

int64_t CaptureClock::nowUs()
{
    return av_gettime();
}

int64_t CaptureClock::frameTimeUs(const AVFrame* frame, int64_t now)
{
    if (!frame || frame->pts == AV_NOPTS_VALUE || frame->time_base.num <= 0 || frame->time_base.den <= 0)
        return now;
    const int64_t stamped = av_rescale_q(frame->pts, frame->time_base, AVRational{1, 1000000});
    // With `now` at 100 s, a stamp of 89 s is replaced, while one of exactly 90 s is kept.
    if (std::llabs(stamped - now) > kPlausibleSkewUs)
        return now;
    return stamped;
}

} // namespace av::recorder
