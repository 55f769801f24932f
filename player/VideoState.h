#pragma once

// The shared state of one playback and the algorithms that keep audio and
// video in step: packet queues, frame queues, clocks, decoder records and the
// control fields that the controller and the workers exchange.
//
// Thread rules: each packet queue and frame queue is guarded by its own
// mutex; a clock is read and written whole under its own lock; every
// single-word control field read across threads is atomic; the filter texts
// and dirty flags are exchanged under `filter_mutex`.

#include "player/FfmpegCompat.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/fifo.h>
}

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class ThreadBase;

struct QueuedPacket {
    AVPacket *pkt;  // owned by the queue while queued
    int serial;
};

struct MediaPacketQueue {
    AVFifo *fifo = nullptr;
    // Written under `mutex`; atomic so that the read thread's fill checks may
    // look without taking it.
    std::atomic<int> packet_count{0};
    std::atomic<int> size{0};
    std::atomic<int64_t> duration{0};
    std::atomic<int> aborted{1};
    // Read lock-free by the clocks (queue_serial) and the workers.
    std::atomic<int> serial{0};
    std::mutex *mutex = nullptr;
    std::condition_variable *cond = nullptr;
};

struct QueuedFrame {
    AVFrame *frame = nullptr;
    AVSubtitle sub{};
    int serial = 0;
    double pts = 0;
    double duration = 0;
    int64_t pos = -1;
    int width = 0;
    int height = 0;
    int format = 0;
    AVRational sar{0, 1};
    int uploaded = 0;
};

constexpr int kFrameQueueMaxSlots = 20;

// One producer (a decode thread) and one consumer (a play thread): only the
// producer moves write_index, only the consumer moves read_index and
// last_shown; count changes under the lock and is read atomically.
struct MediaFrameQueue {
    QueuedFrame queue_slots[kFrameQueueMaxSlots];  // "slots" is a Qt keyword
    int read_index = 0;
    int write_index = 0;
    std::atomic<int> count{0};
    int capacity = 0;
    int keep_last = 0;
    std::atomic<int> last_shown{0};
    std::mutex *mutex = nullptr;
    std::condition_variable *cond = nullptr;
    MediaPacketQueue *packets = nullptr;
};

// A clock is read and written whole under `lock` (several threads set and
// read the same clock: the audio play thread, the video play thread and the
// controller's pause).
struct MediaClock {
    double pts = 0;
    double drift = 0;
    double last_updated = 0;
    double speed = 1.0;
    int serial = 0;
    int paused = 0;
    // null = the clock's own serial (the external clock)
    const std::atomic<int> *queue_serial = nullptr;
    mutable std::mutex lock;
};

struct StreamDecoder {
    AVPacket *packet = nullptr;
    MediaPacketQueue *queue = nullptr;
    AVCodecContext *avctx = nullptr;
    // Serials are read by the play threads and the read loop.
    std::atomic<int> packet_serial{-1};
    std::atomic<int> finished_serial{0};
    int pending = 0;
    std::condition_variable *wakeup = nullptr;
    int64_t start_pts = AV_NOPTS_VALUE;
    AVRational start_tb{0, 1};
    int64_t next_pts = AV_NOPTS_VALUE;
    AVRational next_tb{0, 1};
    ThreadBase *thread = nullptr;
    char *name = nullptr;
};

struct AudioSourceParams {
    int freq = 0;
    AVChannelLayout ch_layout{};
    AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
};

enum { AV_SYNC_AUDIO_MASTER = 0, AV_SYNC_VIDEO_MASTER = 1, AV_SYNC_EXTERNAL_CLOCK = 2 };

struct VideoState {
    // input: set up by the opening thread before the workers start; the
    // read thread may swap the context and stream pointers when it reopens a
    // live input, so the pointers are atomic and replaced contexts are kept
    // until the close (decode threads may still look at them).
    const AVInputFormat *input_format = nullptr;
    std::atomic<AVFormatContext *> format_ctx{nullptr};
    char *source_url = nullptr;
    int realtime = 0;
    // Written by the controller's thread (the player window's loop switch),
    // read by the read thread at the end of the input.
    std::atomic<int> loop_playback{0};
    // The input is probed thoroughly (see open_and_probe); a reopen does the same.
    bool thorough_probe = false;
    std::atomic<int> eof{0};
    // A live input reached its end (the publisher stopped): the read thread
    // has queued the drain markers and keeps reconnecting; the next packet
    // read clears it. Unlike eof, nothing treats the playback as finished.
    std::atomic<int> live_ended{0};
    // Deadline (monotonic microseconds, 0 = none) after which the interrupt
    // callback ends a blocking open, probe or read.
    std::atomic<int64_t> io_deadline{0};

    // control: written by the controller, read by the workers
    std::atomic<int> abort_request{0};
    std::atomic<int> show_frame{0};
    std::atomic<int> paused{0};
    std::atomic<int> reader_paused{0};
    std::atomic<int> read_pause_result{0};
    std::atomic<int> queue_attachments_req{0};
    std::atomic<int> seek_req{0};
    std::atomic<int> seek_flags{0};
    std::atomic<int64_t> seek_pos{0};
    std::atomic<int64_t> seek_rel{0};
    std::atomic<int> step_mode{0};

    MediaClock video_clk;
    MediaClock audio_clk;
    MediaClock external_clk;
    int sync_mode = AV_SYNC_AUDIO_MASTER;

    MediaPacketQueue videoq;
    MediaPacketQueue audioq;
    MediaPacketQueue subtitleq;
    MediaFrameQueue pictq;
    MediaFrameQueue sampq;
    MediaFrameQueue subpq;

    StreamDecoder viddec;
    StreamDecoder auddec;
    StreamDecoder subdec;

    // audio: audio_clock and its serial are written by the audio play thread
    std::atomic<int> audio_index{-1};
    std::atomic<AVStream *> audio_st{nullptr};
    std::atomic<double> audio_clock{0};
    std::atomic<int> audio_clock_serial{-1};
    std::atomic<double> speed_base_clock{0};
    // Time of the latest video packet queued (read thread), NaN if unknown:
    // how far the received pictures reach, for the live catch-up.
    std::atomic<double> newest_video_pts{NAN};
    AudioSourceParams audio_src_params;  // audio decode thread (opening thread before)

    std::atomic<int> subtitle_index{-1};
    std::atomic<AVStream *> subtitle_st{nullptr};

    std::atomic<int> video_index{-1};
    std::atomic<AVStream *> video_st{nullptr};
    std::atomic<double> frame_shown_time{0};  // video play thread; shifted by set_paused
    double filter_start_time = 0;             // video decode thread
    double filter_delay = 0;                  // video decode thread
    double max_frame_gap = 2.0;

    // filters: texts and dirty flags under filter_mutex; graphs belong to
    // their decode thread (the opening thread builds the first audio graph
    // before that thread starts).
    std::atomic<double> playback_speed{1.0};
    std::mutex filter_mutex;
    char *audio_filter_spec = nullptr;
    char *video_filter_spec = nullptr;
    int audio_filter_dirty = 0;
    int video_filter_dirty = 0;
    AVFilterGraph *audio_graph = nullptr;
    AVFilterGraph *video_graph = nullptr;
    AVFilterContext *audio_src_filter = nullptr;
    AVFilterContext *audio_sink_filter = nullptr;
    AVFilterContext *video_src_filter = nullptr;
    AVFilterContext *video_sink_filter = nullptr;

    std::condition_variable *read_wakeup = nullptr;
    std::atomic<int> read_thread_exit{-1};
    ThreadBase *workers[6] = {};

    // Input contexts replaced by a reopen (read thread), closed with the state.
    std::vector<AVFormatContext *> retired_inputs;
    // Set by a reopen: the next packet of each stream carries the new
    // input's codec extradata (read thread only).
    bool resend_extradata[3] = {false, false, false};
};

// Process-wide settings shared by all playbacks.
extern std::atomic<int> frame_drop_mode;
extern std::atomic<int> unbounded_buffering;
extern int64_t start_offset;
extern int64_t play_limit;
extern std::atomic<double> last_overlay_update;

double now_seconds();

// Packet queue
int pktq_init(MediaPacketQueue *q);
int pktq_put(MediaPacketQueue *q, AVPacket *pkt);
int pktq_put_null(MediaPacketQueue *q, AVPacket *pkt, int stream_index);
void pktq_flush(MediaPacketQueue *q);
void pktq_destroy(MediaPacketQueue *q);
void pktq_start(MediaPacketQueue *q);
void pktq_abort(MediaPacketQueue *q);
// 1 = got a packet, -1 = aborted. Blocks while the queue is empty.
int pktq_get(MediaPacketQueue *q, AVPacket *pkt, int *serial);

// Frame queue
int frameq_init(MediaFrameQueue *f, MediaPacketQueue *pktq, int size, int keep_last);
void frameq_destroy(MediaFrameQueue *f);
void frameq_signal(MediaFrameQueue *f);
QueuedFrame *frameq_peek_writable(MediaFrameQueue *f);
void frameq_push(MediaFrameQueue *f);
QueuedFrame *frameq_peek_readable(MediaFrameQueue *f);
void frameq_next(MediaFrameQueue *f);
int frameq_remaining(MediaFrameQueue *f);
QueuedFrame *frameq_current(MediaFrameQueue *f);
QueuedFrame *frameq_last(MediaFrameQueue *f);
QueuedFrame *frameq_following(MediaFrameQueue *f);

// Clocks and synchronisation
void clock_init(MediaClock *c, const std::atomic<int> *queue_serial);
double clock_get(const MediaClock *c);
void clock_set_at(MediaClock *c, double pts, int serial, double time);
void clock_set(MediaClock *c, double pts, int serial);
// As clock_set_at, but leaves a paused clock as it stands (false then).
bool clock_set_at_running(MediaClock *c, double pts, int serial, double time);
void clock_set_speed(MediaClock *c, double speed);
void clock_set_paused(MediaClock *c, int paused);
double clock_speed(const MediaClock *c);
double clock_pts(const MediaClock *c);
int clock_serial(const MediaClock *c);
double clock_last_updated(const MediaClock *c);
void clock_follow(MediaClock *c, MediaClock *other);
int master_sync_mode(VideoState *is);
double master_clock(VideoState *is);
void adjust_external_speed(VideoState *is);
double frame_gap(VideoState *is, const QueuedFrame *a, const QueuedFrame *b);
double target_delay(double delay, VideoState *is);
void update_video_clock(VideoState *is, double pts, int64_t pos, int serial);
// Audio of a real-time input that waits longer than this to be heard is
// dropped down to the target, so that the sound (and the pictures synced to
// it) stay near the live edge instead of keeping a start-up backlog forever.
constexpr double kLiveAudioMaxBacklog = 0.5;
constexpr double kLiveAudioTargetBacklog = 0.3;
// Whether the next audio frame of a real-time input is dropped, given the
// seconds of sound buffered before it is heard. `catching_up` is the caller's
// state between frames: dropping starts above the limit and goes on until the
// backlog is down to the target. Never drops for other inputs.
bool drop_for_live_backlog(bool realtime, double backlog, bool *catching_up);

// Playback control
void set_paused(VideoState *is, bool paused);
void step_frame(VideoState *is);
void request_seek(VideoState *is, int64_t pos, int64_t rel, int by_bytes);
bool has_enough_packets(AVStream *st, int stream_id, MediaPacketQueue *q);
bool is_realtime_input(AVFormatContext *s);
// The URL names a live stream (RTMP), read at the publisher's pace.
bool is_realtime_url(const char *url);
// The path of a local input, named by a plain path or a "file:" URL; null
// for a URL of any other protocol.
const char *local_file_path(const char *url);

VideoState *stream_open(const char *filename, const AVInputFormat *iformat, int loop = 0);
// Releases what stream_open built (queues, conditions, texts, the state).
void stream_free(VideoState *is);

// Filter graphs, speed and overlay
int configure_filtergraph(AVFilterGraph *graph, const char *filtergraph,
                          AVFilterContext *source_ctx, AVFilterContext *sink_ctx);
int configure_audio_graph(VideoState *is, const char *afilters, int force_output_format);
int configure_video_graph(AVFilterGraph *graph, VideoState *is, const char *vfilters, AVFrame *frame);
void set_playback_speed(VideoState *is, double speed);
void update_watermark(VideoState *is, const char *name);
bool audio_formats_differ(AVSampleFormat fmt1, int64_t channel_count1,
                          AVSampleFormat fmt2, int64_t channel_count2);
// The overlay's font file, found at run time; empty when none is installed.
const char *overlay_font_path();
// Copies the text under filter_mutex (empty string when none) and clears the
// dirty flag. The returned buffer is freed with av_free.
char *take_filter_spec(VideoState *is, bool video);

// Decoder record
int decoder_setup(StreamDecoder *d, AVCodecContext *avctx, MediaPacketQueue *queue, std::condition_variable *wakeup);
int decoder_launch(StreamDecoder *d, ThreadBase *thread, const char *name);
void decoder_stop(StreamDecoder *d, MediaFrameQueue *fq);
void decoder_release(StreamDecoder *d);
int decoder_decode_frame(StreamDecoder *d, AVFrame *frame, AVSubtitle *sub);
