/*
 * Keeps playback time: a clock stores a pts with the moment it was set and extrapolates when read,
 * so nothing has to tick. Each clock has its own mutex, which the _locked helpers expect to be
 * held. A set stamps the clock with a serial; once the linked queue's serial moves on, the clock
 * reads NAN until it is set again. The functions on VideoState build on this to pick the master,
 * nudge the external speed and time the video frames.
 */
#include "player/VideoState.h"

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <cmath>

double now_seconds()
{
    return av_gettime_relative() / 1000000.0;
}

static bool serial_current(const MediaClock *c)
{
    return !c->queue_serial || *c->queue_serial == c->serial;
}

static double clock_get_locked(const MediaClock *c, double time)
{
    if (!serial_current(c))
        return NAN;
    if (c->paused)
        return c->pts;
    // Equals pts + elapsed * speed. Set to 10 at time 100, drift is -90; at time 104 with speed
    // 0.9 this gives -90 + 104 - 4 * 0.1 = 13.6.
    return c->drift + time - (time - c->last_updated) * (1.0 - c->speed);
}

static void clock_set_at_locked(MediaClock *c, double pts, int serial, double time)
{
    c->pts = pts;
    c->last_updated = time;
    c->drift = pts - time;
    c->serial = serial;
}

void clock_init(MediaClock *c, const std::atomic<int> *queue_serial)
{
    std::lock_guard<std::mutex> lock(c->lock);
    c->speed = 1.0;
    c->paused = 0;
    c->queue_serial = queue_serial;
    clock_set_at_locked(c, NAN, -1, now_seconds());
}

double clock_get(const MediaClock *c)
{
    std::lock_guard<std::mutex> lock(c->lock);
    return clock_get_locked(c, now_seconds());
}

void clock_set_at(MediaClock *c, double pts, int serial, double time)
{
    std::lock_guard<std::mutex> lock(c->lock);
    clock_set_at_locked(c, pts, serial, time);
}

bool clock_set_at_running(MediaClock *c, double pts, int serial, double time)
{
    std::lock_guard<std::mutex> lock(c->lock);
    // Tested under the same lock as the set, so a pause cannot slip in between.
    if (c->paused)
        return false;
    clock_set_at_locked(c, pts, serial, time);
    return true;
}

void clock_set(MediaClock *c, double pts, int serial)
{
    clock_set_at(c, pts, serial, now_seconds());
}

void clock_set_speed(MediaClock *c, double speed)
{
    std::lock_guard<std::mutex> lock(c->lock);
    const double time = now_seconds();
    // Rebases at the old speed first; otherwise the time since the last set would be counted again
    // at the new one.
    clock_set_at_locked(c, clock_get_locked(c, time), c->serial, time);
    c->speed = speed;
}

void clock_set_paused(MediaClock *c, int paused)
{
    std::lock_guard<std::mutex> lock(c->lock);
    // pts and last_updated stay as they are: after resuming, the paused time counts as played
    // unless the clock is set again.
    c->paused = paused;
}

double clock_speed(const MediaClock *c)
{
    std::lock_guard<std::mutex> lock(c->lock);
    return c->speed;
}

double clock_pts(const MediaClock *c)
{
    std::lock_guard<std::mutex> lock(c->lock);
    return c->pts;
}

int clock_serial(const MediaClock *c)
{
    std::lock_guard<std::mutex> lock(c->lock);
    return c->serial;
}

double clock_last_updated(const MediaClock *c)
{
    std::lock_guard<std::mutex> lock(c->lock);
    return c->last_updated;
}

void clock_follow(MediaClock *c, MediaClock *other)
{
    double o;
    int other_serial;
    {
        // The two locks are taken one after the other, not nested, so clocks following each other
        // cannot deadlock.
        std::lock_guard<std::mutex> lock(other->lock);
        o = clock_get_locked(other, now_seconds());
        other_serial = other->serial;
    }
    std::lock_guard<std::mutex> lock(c->lock);
    const double v = clock_get_locked(c, now_seconds());
    // Small differences are left alone: at 5 s against 16 s the clock jumps, against 14 s it keeps
    // running. A NAN in other changes nothing.
    if (!std::isnan(o) && (std::isnan(v) || std::fabs(v - o) > 10.0))
        clock_set_at_locked(c, o, other_serial, now_seconds());
}

int master_sync_mode(VideoState *is)
{
    if (is->sync_mode == AV_SYNC_VIDEO_MASTER)
        return is->video_st ? AV_SYNC_VIDEO_MASTER : AV_SYNC_AUDIO_MASTER;
    if (is->sync_mode == AV_SYNC_AUDIO_MASTER && is->audio_st)
        return AV_SYNC_AUDIO_MASTER;
    return AV_SYNC_EXTERNAL_CLOCK;
}

double master_clock(VideoState *is)
{
    switch (master_sync_mode(is)) {
    case AV_SYNC_VIDEO_MASTER:
        return clock_get(&is->video_clk);
    case AV_SYNC_AUDIO_MASTER:
        return clock_get(&is->audio_clk);
    default:
        return clock_get(&is->external_clk);
    }
}

void adjust_external_speed(VideoState *is)
{
    const bool v = is->video_index >= 0;
    const bool a = is->audio_index >= 0;
    const double speed = clock_speed(&is->external_clk);
    // A nearly empty queue slows the clock, well-filled ones speed it up, anything between leads
    // it back towards 1.0, by 0.001 a call. A missing stream has no say.
    if ((v && is->videoq.packet_count <= 2) || (a && is->audioq.packet_count <= 2)) {
        clock_set_speed(&is->external_clk, std::max(0.900, speed - 0.001));
    } else if ((!v || is->videoq.packet_count > 10) && (!a || is->audioq.packet_count > 10)) {
        clock_set_speed(&is->external_clk, std::min(1.010, speed + 0.001));
    } else if (speed != 1.0) {
        // The fraction is only the sign; the test for 1.0 above keeps it from being 0/0.
        clock_set_speed(&is->external_clk, speed + 0.001 * (1.0 - speed) / std::fabs(1.0 - speed));
    }
}

double frame_gap(VideoState *is, const QueuedFrame *a, const QueuedFrame *b)
{
    // Frames from different serials have no common timeline, so there is no gap to wait for.
    if (a->serial != b->serial)
        return 0.0;
    const double d = b->pts - a->pts;
    if (std::isnan(d) || d <= 0 || d > is->max_frame_gap)
        return a->duration;
    return d;
}

double target_delay(double delay, VideoState *is)
{
    double diff = 0;
    if (master_sync_mode(is) != AV_SYNC_VIDEO_MASTER) {
        diff = clock_get(&is->video_clk) - master_clock(is);
        // With delay 0.04 the threshold is 0.04: video 0.06 behind gives 0, 0.06 ahead gives 0.08.
        // With delay 0.2, video 0.15 ahead waits 0.35 in one go.
        const double threshold = std::max(0.04, std::min(0.1, delay));
        if (!std::isnan(diff) && std::fabs(diff) < is->max_frame_gap) {
            if (diff <= -threshold)
                delay = std::max(0.0, delay + diff);
            else if (diff >= threshold && delay > 0.1)
                delay = delay + diff;
            else if (diff >= threshold)
                delay = 2 * delay;
        }
    }
    av_log(nullptr, AV_LOG_TRACE, "video: delay=%0.3f A-V=%f\n", delay, -diff);
    return delay;
}

bool drop_for_live_backlog(bool realtime, double backlog, bool *catching_up)
{
    if (!realtime || std::isnan(backlog)) {
        *catching_up = false;
        return false;
    }
    // Two limits give hysteresis: between them the earlier decision stands, so dropping does not
    // flicker on and off.
    if (backlog > kLiveAudioMaxBacklog)
        *catching_up = true;
    else if (backlog <= kLiveAudioTargetBacklog)
        *catching_up = false;
    return *catching_up;
}

void update_video_clock(VideoState *is, double pts, int64_t /*pos*/, int serial)
{
    clock_set(&is->video_clk, pts, serial);
    clock_follow(&is->external_clk, &is->video_clk);
}
