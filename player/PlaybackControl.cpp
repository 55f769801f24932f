/*
 * Holds the playback state's life cycle and the controls that act on it: pausing, stepping,
 * seeking and judging the input. stream_open builds a VideoState with its queues and clocks, and
 * stream_free takes down a whole or half-built one. Pausing works by re-anchoring clocks to the
 * present moment, while a seek is only recorded in the state, with a wake-up for whoever waits on
 * read_wakeup.
 */
#include "player/VideoState.h"

#include "player/VideoStateData.h"

#include <cstring>
#include <initializer_list>

std::atomic<int> frame_drop_mode{-1};
std::atomic<int> unbounded_buffering{-1};
// AV_NOPTS_VALUE is FFmpeg's mark for no timestamp, so both start unset; 0 would be a valid time.
int64_t start_offset = AV_NOPTS_VALUE;
int64_t play_limit = AV_NOPTS_VALUE;
std::atomic<double> last_overlay_update{0};

// Sets a clock to its own current value, so time spent paused is not counted.
static void clock_reanchor(MediaClock *c, bool unpause)
{
    std::lock_guard<std::mutex> lock(c->lock);
    if (unpause)
        c->paused = 0;
    const double time = now_seconds();
    double value;
    // A clock whose serial differs from its queue's has no usable time, hence NAN. A running one
    // advances by speed: pts 10 set at time 100 gives drift -90, and at 103 with speed 2.0 the
    // value is -90 + 103 + 3 = 16.
    if (c->queue_serial && *c->queue_serial != c->serial)
        value = NAN;
    else if (c->paused)
        value = c->pts;
    else
        value = c->drift + time - (time - c->last_updated) * (1.0 - c->speed);
    c->pts = value;
    c->last_updated = time;
    c->drift = value - time;
}

static void resume_clocks(VideoState *is)
{
    // Moves the frame's shown time on by the time since the video clock was last updated: 8
    // seconds for an update at 50 and a resume at 58. It must precede the re-anchoring, which
    // overwrites that update time.
    is->frame_shown_time = is->frame_shown_time + now_seconds() - clock_last_updated(&is->video_clk);
    clock_reanchor(&is->video_clk, is->read_pause_result != AVERROR(ENOSYS));
}

void set_paused(VideoState *is, bool paused)
{
    if (is->paused)
        resume_clocks(is);
    // Done while the clock still has its old paused flag: on pausing it stores the current time as
    // pts, on resuming it carries on from the stored pts without a jump.
    clock_reanchor(&is->external_clk, false);
    is->paused = paused;
    clock_set_paused(&is->audio_clk, paused);
    clock_set_paused(&is->video_clk, paused);
    clock_set_paused(&is->external_clk, paused);
    is->step_mode = 0;
}

void step_frame(VideoState *is)
{
    if (is->paused)
        set_paused(is, false);
    // Set after set_paused, which clears step_mode.
    is->step_mode = 1;
}

void request_seek(VideoState *is, int64_t pos, int64_t rel, int by_bytes)
{
    // One request at a time: while one is pending, a new one is dropped, not queued.
    if (is->seek_req)
        return;
    is->seek_pos = pos;
    is->seek_rel = rel;
    int flags = is->seek_flags;
    if (by_bytes)
        flags |= AVSEEK_FLAG_BYTE;
    else
        flags &= ~AVSEEK_FLAG_BYTE;
    // The byte flag is set or cleared on each request, so an earlier byte seek does not leak into
    // a timed one. AVSEEK_FLAG_ANY allows landing on frames that are not key frames.
    is->seek_flags = flags | AVSEEK_FLAG_ANY;
    is->seek_req = 1;
    if (is->read_wakeup)
        is->read_wakeup->notify_all();
}

bool has_enough_packets(AVStream *st, int stream_id, MediaPacketQueue *q)
{
    // An absent stream, an aborted queue or a cover picture needs no more packets. Otherwise both
    // limits must be passed: 26 packets of 3600 ticks at 1/90000 make 1.04 s and are enough, 25
    // are not, whatever their length. An unknown duration (0) leaves only the count.
    return stream_id < 0 || q->aborted || (st && (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        || (q->packet_count > 25 && (!q->duration || av_q2d(st->time_base) * q->duration > 1.0));
}

bool is_realtime_input(AVFormatContext *s)
{
    if (!s || !s->iformat)
        return false;
    const char *name = s->iformat->name;
    if (!strcmp(name, "rtp") || !strcmp(name, "rtsp") || !strcmp(name, "sdp"))
        return true;
    if (s->pb && s->url && (!strncmp(s->url, "rtp:", 4) || !strncmp(s->url, "udp:", 4)))
        return true;
    return is_realtime_url(s->url);
}

bool is_realtime_url(const char *url)
{
    // A room's live stream: the server sends at the publisher's pace.
    if (url) {
        for (const char *scheme : {"rtmp://", "rtmps://", "rtmpt://", "rtmpe://", "rtmpte://", "rtmpts://"}) {
            if (!strncmp(url, scheme, strlen(scheme)))
                return true;
        }
    }
    return false;
}

const char *local_file_path(const char *url)
{
    if (!url)
        return nullptr;
    if (!strncmp(url, "file:", 5))
        return url + 5;
    return strstr(url, "://") ? nullptr : url;
}

VideoState *stream_open(const char *filename, const AVInputFormat *iformat, int loop)
{
    VideoState *is = new (std::nothrow) VideoState;
    if (!is)
        return nullptr;
    is->source_url = av_strdup(filename);
    if (!is->source_url) {
        delete is;
        return nullptr;
    }
    is->input_format = iformat;

    if (frameq_init(&is->pictq, &is->videoq, 3, 1) < 0
        || frameq_init(&is->subpq, &is->subtitleq, 16, 0) < 0
        || frameq_init(&is->sampq, &is->audioq, 20, 1) < 0
        || pktq_init(&is->videoq) < 0 || pktq_init(&is->audioq) < 0 || pktq_init(&is->subtitleq) < 0) {
        stream_free(is);
        return nullptr;
    }
    is->read_wakeup = new (std::nothrow) std::condition_variable;
    if (!is->read_wakeup) {
        av_log(nullptr, AV_LOG_FATAL, "new QWaitCondition() failed!\n");
        stream_free(is);
        return nullptr;
    }
    // The audio and video clocks watch their packet queue's serial, so they turn stale when it
    // changes; the external clock follows no queue.
    clock_init(&is->video_clk, &is->videoq.serial);
    clock_init(&is->audio_clk, &is->audioq.serial);
    clock_init(&is->external_clk, nullptr);
    is->audio_clock_serial = -1;
    is->sync_mode = AV_SYNC_AUDIO_MASTER;
    is->read_thread_exit = -1;
    is->loop_playback = loop;
    is->playback_speed = 1.0;
    return is;
}

void stream_free(VideoState *is)
{
    if (!is)
        return;
    // Threads that use the state must have ended by now: this stops none of them, and read_wakeup
    // must not be destroyed with a waiter on it.
    pktq_destroy(&is->videoq);
    pktq_destroy(&is->audioq);
    pktq_destroy(&is->subtitleq);
    frameq_destroy(&is->pictq);
    frameq_destroy(&is->sampq);
    frameq_destroy(&is->subpq);
    delete is->read_wakeup;
    avfilter_graph_free(&is->audio_graph);
    avfilter_graph_free(&is->video_graph);
    av_freep(&is->audio_filter_spec);
    av_freep(&is->video_filter_spec);
    av_channel_layout_uninit(&is->audio_src_params.ch_layout);
    for (AVFormatContext *&ic : is->retired_inputs)
        close_media_input(&ic);
    av_freep(&is->source_url);
    delete is;
}
