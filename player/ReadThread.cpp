/*
 * Reads packets from an opened FFmpeg input and sorts them into the audio, video and subtitle
 * queues until a stop is asked for, playback has run out without looping, or a file fails with an
 * I/O error. A pass of loop_read() carries out pause changes, seeks and attached pictures, then
 * waits if the queues are full, and only then reads. Failed reads go to handleReadError(), which
 * ends a file with null packets but sends a network input to reconnect(), where reopenInput() may
 * swap the whole input. VideoState carries the requests in and the results out.
 */
#include "player/ReadThread.h"

#include "player/PlayerLog.h"
#include "player/VideoState.h"
#include "player/VideoStateData.h"

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// Process-wide read statistics, shared by every read thread: the thread of a
// playback being replaced can still run for a moment beside the new one.
std::atomic<int> reconnect_attempts{0};
std::atomic<int> packets_read_total{0};
std::atomic<bool> infinite_mode{false};
std::atomic<int64_t> last_error_time_ns{0};
std::atomic<int64_t> rate_window_count{0};
std::atomic<int64_t> rate_window_start_ns{0};

constexpr int kFastAttempts = 5;
constexpr int kNormalAttempts = 15;
constexpr int kMaxQueueSize = 15 * 1024 * 1024;

int64_t now_ns()
{
    // FFmpeg counts microseconds here from an unspecified starting point, so the values are good
    // for differences only and not as a time of day.
    return av_gettime_relative() * 1000;
}

// The prefixes are matched in lower case, and null or anything else counts as a file. The answer
// decides whether a failed read leads to a reconnection or to the end of the input.
bool is_network_url(const char *url)
{
    static const char *const prefixes[] = {"rtmp://", "rtsp://", "rtp://", "udp://",
                                           "tcp://",  "http://", "https://"};
    if (!url)
        return false;
    for (const char *p : prefixes) {
        if (!std::strncmp(url, p, std::strlen(p)))
            return true;
    }
    return false;
}

// AVERROR_EOF is left out because the end of the input is tested separately. A read that overran
// its deadline arrives as ETIMEDOUT, since loop_read() replaces the code first.
bool is_network_error(int ret)
{
    static const int codes[] = {AVERROR(EPIPE),     AVERROR(EAGAIN),       AVERROR(EIO),
                                AVERROR(ETIMEDOUT), AVERROR(ENOTCONN),     AVERROR(ENETUNREACH),
                                AVERROR(ENETDOWN),  AVERROR(EHOSTUNREACH), AVERROR(ECONNRESET),
                                AVERROR(ECONNREFUSED), AVERROR(ECONNABORTED)};
    return std::find(std::begin(codes), std::end(codes), ret) != std::end(codes);
}

} // namespace

ReadThread::ReadThread(VideoState *state)
    : m_pState(state)
{
    qCDebug(lcReadThread) << "[ReadThread] constructed, pState:" << static_cast<void *>(state);
}

ReadThread::~ReadThread()
{
    qCDebug(lcReadThread) << "[ReadThread] destructed.";
    stop();
    join();
    stopAndJoin();
}

// n counts from 1; 0 would give a negative delay. The stable waits run from 200 ms (n = 1) to 1400
// ms (n = 5), then from 2000 ms (n = 6) to 6500 ms (n = 15), then from 7000 ms (n = 16) up in
// steps of 2000 ms. The cap of 60000 ms is first reached at n = 43, where the sum would be 61000.
int ReadThread::reconnectDelayMs(int n, bool unstable)
{
    switch (reconnectPhase(n)) {
    case Phase::Fast:
        return unstable ? 400 * n + 100 : 300 * n - 100;
    case Phase::Normal:
        return unstable ? 1000 * (n - 3) : 500 * (n - 2);
    case Phase::Infinite:
        break;
    }
    return std::min(60000, 2000 * (n - 15) + (unstable ? 8000 : 5000));
}

ReadThread::Phase ReadThread::reconnectPhase(int n)
{
    if (n <= kFastAttempts)
        return Phase::Fast;
    if (n <= kNormalAttempts)
        return Phase::Normal;
    return Phase::Infinite;
}

int ReadThread::reconnectAttempts()
{
    return reconnect_attempts;
}

int ReadThread::packetsReadTotal()
{
    return packets_read_total;
}

void ReadThread::run()
{
    qCDebug(lcReadThread) << "[ReadThread] run start";
    const int ret = loop_read();
    qCDebug(lcReadThread) << "[ReadThread] run end, loop_read ret:" << ret;
}

bool ReadThread::stopRequested() const
{
    // Either source is enough: the thread's own exit flag or the abort flag of the playback, which
    // is looked at only when there is a state.
    return exitRequested() || (m_pState && m_pState->abort_request);
}

void ReadThread::waitInterruptible(int ms)
{
    waitFor(ms, m_pState ? &m_pState->abort_request : nullptr);
}

// Runs for each packet read, before it is queued or dropped. Besides measuring the packet rate it
// is the place where a recovery is noticed: the first packet after failures sets the attempt
// counter back to 0, so the next failure starts again with the shortest delay.
void ReadThread::countPacket()
{
    const int64_t now = now_ns();
    int64_t start = rate_window_start_ns;
    if (start == 0) {
        rate_window_start_ns = now;
        start = now;
    }
    const int64_t count = ++rate_window_count;
    const int64_t elapsed_ms = (now - start) / 1000000;
    // The window closes at every hundredth packet, or with the first packet after more than 5
    // seconds. 40 packets in 5001 ms give about 8 per second and a warning; 100 packets in 2000 ms
    // give 50 and none. An elapsed time of 0 ms skips the division.
    if (count % 100 == 0 || elapsed_ms > 5000) {
        if (elapsed_ms > 0) {
            const double rate = count * 1000.0 / elapsed_ms;
            if (rate < 10)
                qCWarning(lcReadThread) << "[ReadThread] Low packet rate detected:" << rate << "packets/sec";
        }
        rate_window_count = 0;
        rate_window_start_ns = now;
    }
    ++packets_read_total;

    const int n = reconnect_attempts;
    if (n > 0) {
        // Measured from the latest failed read, not the first of the row, because
        // handleReadError() renews the time stamp before each reconnection.
        const int64_t duration_ms = (now - last_error_time_ns) / 1000000;
        // Reads and clears the mode in one step, so when two read threads overlap only one of them
        // reports the end of it.
        if (infinite_mode.exchange(false)) {
            qCInfo(lcReadThread) << "[ReadThread] Stream recovered from infinite reconnection mode after" << n
                                 << "attempts, error duration:" << duration_ms << "ms";
        } else {
            qCInfo(lcReadThread) << "[ReadThread] Stream recovered after" << n
                                 << "attempts, error duration:" << duration_ms << "ms";
        }
        if (duration_ms < 5000)
            qCDebug(lcReadThread) << "[ReadThread] Quick recovery detected, network seems stable";
        else if (duration_ms > 30000)
            qCWarning(lcReadThread) << "[ReadThread] Long recovery time, network may be unstable";
        reconnect_attempts = 0;
        last_error_time_ns = now;
    }
}

int ReadThread::loop_read()
{
    VideoState *is = m_pState;
    if (!is)
        return -1;
    AVPacket *pkt = av_packet_alloc();
    if (!pkt) {
        av_log(nullptr, AV_LOG_FATAL, "Could not allocate packet.\n");
        return AVERROR(ENOMEM);
    }
    // Lent to queueDrainMarkers(), which may therefore run only while this loop does; the member
    // is cleared before the packet is freed.
    m_pkt = pkt;
    qCDebug(lcReadThread) << "[ReadThread] loop_read start, file:" << (is->format_ctx ? is->source_url : "null");
    is->read_thread_exit = 0;
    const bool network = is_network_url(is->source_url);

    for (;;) {
        if (exitRequested()) {
            qCDebug(lcReadThread) << "[ReadThread] m_exit set, break.";
            break;
        }
        if (is->abort_request) {
            qCDebug(lcReadThread) << "[ReadThread] abort_request set, break.";
            break;
        }
        // Fetched anew in each pass, because a reconnection in the previous one may have put
        // another context in its place.
        AVFormatContext *ic = is->format_ctx;

        // reader_paused holds the state last passed on to the input, so av_read_pause() or
        // av_read_play() is called once per change and not in every pass.
        if (is->paused != is->reader_paused) {
            is->reader_paused = is->paused.load();
            if (is->paused) {
                is->read_pause_result = av_read_pause(ic);
            } else {
                av_read_play(ic);
                // The server ended the connection of a paused live input
                // (nginx-rtmp tells a paused viewer the stream stopped):
                // playing goes on over a new one, from the live edge.
                if (m_endedWhilePaused) {
                    m_endedWhilePaused = false;
                    if (reopenInput())
                        qCInfo(lcReadThread) << "[ReadThread] Live input reopened after the pause";
                    // A successful reopen has closed the connection of the old context, so the
                    // rest of this pass must work with the new one.
                    ic = is->format_ctx;
                }
            }
        }

        if (is->seek_req && is->realtime) {
            // A live input has no position to go to: it is always read at
            // its live edge.
            qCWarning(lcReadThread) << "[ReadThread] seek on a live input ignored, seek_pos:" << is->seek_pos.load();
            // Cleared here because the branch below, which normally clears it, is now skipped;
            // left set, it would repeat the warning in every pass.
            is->seek_req = 0;
        }
        if (is->seek_req) {
            const int64_t seek_target = is->seek_pos;
            const int64_t rel = is->seek_rel;
            const int flags = is->seek_flags;
            qCDebug(lcReadThread) << "[ReadThread] seek_req, seek_pos:" << seek_target << ", seek_rel:" << rel
                                  << ", seek_flags:" << flags;
            // The bounds keep the result on the right side of the starting point. A jump of
            // +5000000 to 15000000 gives a minimum of 10000002, just after the start at 10000000;
            // a jump of -5000000 to 5000000 gives a maximum of 9999998, just before it. With rel
            // at 0 both ends stay open.
            const int64_t seek_min = rel > 0 ? seek_target - rel + 2 : INT64_MIN;
            const int64_t seek_max = rel < 0 ? seek_target - rel - 2 : INT64_MAX;
            const int ret = avformat_seek_file(ic, -1, seek_min, seek_target, seek_max, flags);
            if (ret < 0) {
                av_log(nullptr, AV_LOG_ERROR, "%s: error while seeking\n", ic->url);
                qCWarning(lcReadThread) << "[ReadThread] avformat_seek_file failed, ret:" << ret;
            } else {
                qCDebug(lcReadThread) << "[ReadThread] avformat_seek_file success, flush queues.";
                if (is->audio_index >= 0)
                    pktq_flush(&is->audioq);
                if (is->subtitle_index >= 0)
                    pktq_flush(&is->subtitleq);
                if (is->video_index >= 0)
                    pktq_flush(&is->videoq);
                // A byte position says nothing about time, so the clock gets NAN; otherwise
                // microseconds become seconds, 15000000 giving 15.0.
                clock_set(&is->external_clk, (flags & AVSEEK_FLAG_BYTE) ? NAN : seek_target / double(AV_TIME_BASE), 0);
            }
            // Cleared after a failed seek as well, so that the same request is not tried again in
            // every pass.
            is->seek_req = 0;
            is->queue_attachments_req = 1;
            // If the seek lands where no packet follows, a flag left set would keep
            // handleReadError() from seeing a new end, and no null packets would be queued for it.
            is->eof = 0;
            if (is->paused)
                step_frame(is);
        }

        if (is->queue_attachments_req) {
            AVStream *vst = is->video_st;
            qCDebug(lcReadThread) << "[ReadThread] queue_attachments_req, video_st:" << static_cast<void *>(vst);
            // An attached picture is one packet stored with the stream, and the flush of a seek
            // discards it, so it is queued again. The null packet behind it tells the decoder that
            // nothing more follows, so the picture comes out without waiting for further input.
            if (vst && (vst->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                if (av_packet_ref(pkt, &vst->attached_pic) < 0)
                    break;
                pktq_put(&is->videoq, pkt);
                pktq_put_null(&is->videoq, pkt, is->video_index);
            }
            is->queue_attachments_req = 0;
        }

        // A real-time input is read as fast as it comes (unless set otherwise)
        // so that its backlog shows in the queues, where the audio side can
        // drop it, and not in the socket; the size cap still bounds memory
        // while it is paused. Decided per input: the setting is shared with
        // every later playback.
        const int unbounded = unbounded_buffering;
        const bool live = unbounded < 0 && is->realtime;
        // A setting of 1 or more lifts both limits, and 0 applies both to any input. Below 0 a
        // realtime input keeps only the size cap of 15 * 1024 * 1024 = 15728640, while other
        // inputs keep both.
        if (unbounded < 1
            && (is->audioq.size + is->videoq.size + is->subtitleq.size > kMaxQueueSize
                || (!live && has_enough_packets(is->audio_st, is->audio_index, &is->audioq)
                    && has_enough_packets(is->video_st, is->video_index, &is->videoq)
                    && has_enough_packets(is->subtitle_st, is->subtitle_index, &is->subtitleq)))) {
            qCDebug(lcPlayerTrace) << "[ReadThread] queues full, waiting... audioq:" << is->audioq.size.load()
                                  << ", videoq:" << is->videoq.size.load() << ", subtitleq:" << is->subtitleq.size.load();
            // Skipping the read but not the checks above lets stops, pauses and seeks be noticed
            // about every 10 ms while the queues are full.
            waitInterruptible(10);
            continue;
        }

        // A live input that ended only waits for its stream to return.
        if (!is->paused && !is->live_ended
            && (!is->audio_st
                || (is->auddec.finished_serial == is->audioq.serial && frameq_remaining(&is->sampq) == 0))
            && (!is->video_st
                || (is->viddec.finished_serial == is->videoq.serial && frameq_remaining(&is->pictq) == 0))) {
            // Reached once the audio and video streams that exist are decoded to their end and
            // their frame queues are empty. The serials must match, so a decoder that finished
            // under an earlier serial of its queue does not count. Subtitles are not waited for.
            if (!is->loop_playback)
                break;
            // An unset offset is AV_NOPTS_VALUE, a huge negative number, so 0 stands in for it as
            // the place to begin again.
            request_seek(is, start_offset != AV_NOPTS_VALUE ? start_offset : 0, 0, 0);
        }

        // A live input that goes silent must not hold the reader forever.
        // While paused the server may rightly send nothing, so the read only
        // gives way often enough for a resume to be carried out.
        const bool pausedRead = is->reader_paused;
        if (network)
            is->io_deadline = av_gettime_relative() + (pausedRead ? kPausedPollUs : kReadTimeoutUs);
        int ret = av_read_frame(ic, pkt);
        // FFmpeg returns AVERROR_EXIT when an interrupt callback breaks off a call, which a stop
        // can cause as well as the deadline. It counts as a timeout only without an abort request
        // and with the deadline behind us, so the deadline may be cleared only after this test.
        const bool expired = network && ret == AVERROR_EXIT && !is->abort_request
            && av_gettime_relative() > is->io_deadline;
        is->io_deadline = 0;
        // While paused, the end of a live input is the server's answer to
        // the pause, not the publisher's end: it is dealt with on resuming.
        const bool endedWhilePaused = pausedRead && network && is->realtime
            && (ret == AVERROR_EOF || lc_compat::isEndOfFile(ic->pb));
        if (endedWhilePaused)
            m_endedWhilePaused = true;
        if ((expired || endedWhilePaused) && pausedRead) {
            // Both fields keep their values until they are cleared, and would make later reads on
            // this connection look failed or finished.
            if (ic->pb) {
                ic->pb->error = 0;
                ic->pb->eof_reached = 0;
            }
            continue;
        }
        if (expired)
            ret = AVERROR(ETIMEDOUT);

        if (ret >= 0) {
            is->eof = 0;
            // One packet is enough to count a live input as back, so its next end is announced and
            // drained anew.
            is->live_ended = 0;
            countPacket();
            qCDebug(lcPlayerTrace) << "[ReadThread] av_read_frame success, stream_index:" << pkt->stream_index
                                  << ", pts:" << pkt->pts;
            AVStream *st = ic->streams[pkt->stream_index];
            const int64_t stream_start_time = st->start_time;
            const int64_t pkt_ts = pkt->pts == AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
            // The packet's time from the stream's start, less the start offset, must not exceed
            // the play limit. With a time base of 1/90000 and a stream start of 0, a pts of 900000
            // is 10 s; an offset of 4000000 leaves 6 s, so a limit of 5000000 drops the packet.
            const bool in_range = play_limit == AV_NOPTS_VALUE
                || (pkt_ts - (stream_start_time != AV_NOPTS_VALUE ? stream_start_time : 0)) * av_q2d(st->time_base)
                        - double(start_offset != AV_NOPTS_VALUE ? start_offset : 0) / 1000000
                    <= double(play_limit) / 1000000;
            MediaPacketQueue *target = nullptr;
            // Index into resend_extradata: 0 for video, 1 for audio, 2 for subtitles. It stays -1
            // when the packet has no queue to go to.
            int kind = -1;
            if (in_range && pkt->stream_index == is->audio_index) {
                qCDebug(lcPlayerTrace) << "[ReadThread] put audio packet, pts:" << pkt->pts;
                target = &is->audioq;
                kind = 1;
            } else if (in_range && pkt->stream_index == is->video_index
                       && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                qCDebug(lcPlayerTrace) << "[ReadThread] put video packet, pts:" << pkt->pts;
                target = &is->videoq;
                kind = 0;
                is->newest_video_pts = pkt_ts == AV_NOPTS_VALUE ? NAN : pkt_ts * av_q2d(st->time_base);
            } else if (in_range && pkt->stream_index == is->subtitle_index) {
                qCDebug(lcPlayerTrace) << "[ReadThread] put subtitle packet, pts:" << pkt->pts;
                target = &is->subtitleq;
                kind = 2;
            }
            if (target) {
                if (is->resend_extradata[kind] && st->codecpar->extradata_size > 0) {
                    // After a reopen the decoder still holds the old input's
                    // parameter sets; hand it the new ones with the first packet.
                    uint8_t *side = av_packet_new_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA,
                                                            size_t(st->codecpar->extradata_size));
                    if (side)
                        std::memcpy(side, st->codecpar->extradata, size_t(st->codecpar->extradata_size));
                }
                // Cleared even if there was no extradata or the allocation failed: the new data is
                // offered with the first packet of each kind and not again.
                is->resend_extradata[kind] = false;
                // Unlike the branch below, this path has no unref, so the put must leave pkt free
                // for the next read.
                pktq_put(target, pkt);
            } else {
                qCDebug(lcPlayerTrace) << "[ReadThread] drop packet, stream_index:" << pkt->stream_index;
                av_packet_unref(pkt);
                const AVMediaType type = st->codecpar->codec_type;
                // An audio or video stream counts as late when none of its kind is selected for
                // decoding. Cover art is left out, as it is not moving video.
                const bool late = (type == AVMEDIA_TYPE_AUDIO && is->audio_index < 0)
                    || (type == AVMEDIA_TYPE_VIDEO && is->video_index < 0
                        && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC));
                if (late && is->realtime && !m_lateStreamReported) {
                    m_lateStreamReported = true;
                    qCInfo(lcReadThread) << "[ReadThread] A stream began after the probe, type:" << int(type);
                    // Runs on the read thread between two reads, at most once for this object, so
                    // no packets are read until it returns.
                    if (m_lateStreamCallback)
                        m_lateStreamCallback();
                }
            }
            continue;
        }

        if (handleReadError(ret) == ReadStep::Leave)
            break;
    }

    AVFormatContext *ic = is->format_ctx;
    qCWarning(lcReadThread) << "[ReadThread] loop_read about to exit, eof:" << is->eof.load()
                            << ", audioq.size:" << is->audioq.size.load() << ", videoq.size:" << is->videoq.size.load()
                            << ", subtitleq.size:" << is->subtitleq.size.load()
                            << ", abort_request:" << is->abort_request.load()
                            << ", m_exit:" << (m_exit ? int(m_exit->load()) : -1);
    (void)ic;
    qCDebug(lcReadThread) << "[ReadThread] loop_read exit, set read_thread_exit = -1";
    is->read_thread_exit = -1;
    m_pkt = nullptr;
    av_packet_free(&pkt);
    return 0;
}

// Sorts a failed read into end of input, I/O error and network error, which can hold together.
// With none of them it waits 10 ms and lets the loop try again. A network input always continues
// after a reconnection attempt; a file leaves the loop only on an I/O error, and otherwise keeps
// being polled until the loop sees that playback has finished or a seek moves it.
ReadThread::ReadStep ReadThread::handleReadError(int ret)
{
    VideoState *is = m_pState;
    AVFormatContext *ic = is->format_ctx;
    char errbuf[256] = {0};
    av_strerror(ret, errbuf, sizeof(errbuf));
    const int pb_error = ic->pb ? ic->pb->error : 0;
    qCWarning(lcReadThread) << "[ReadThread] av_read_frame failed, ret:" << ret << ", eof:" << is->eof.load()
                            << ", pb_error:" << pb_error << "error:" << errbuf;

    // The eof flag makes the end of a file count once. The following reads fail in the same way,
    // but with the flag set they end in the short wait above the file handling and queue no second
    // set of null packets.
    const bool endOfInput = (ret == AVERROR_EOF || lc_compat::isEndOfFile(ic->pb)) && !is->eof;
    const bool ioError = pb_error != 0;
    const bool networkError = is_network_error(ret);
    if (!endOfInput && !ioError && !networkError) {
        waitInterruptible(10);
        return ReadStep::Continue;
    }
    last_error_time_ns = now_ns();
    if (endOfInput)
        qCDebug(lcReadThread) << "[ReadThread] EOF reached for stream:" << is->source_url;
    if (ioError)
        qCWarning(lcReadThread) << "[ReadThread] IO error detected, error code:" << pb_error;
    if (networkError)
        qCWarning(lcReadThread) << "[ReadThread] Network error detected, return code:" << ret;

    if (is_network_url(is->source_url)) {
        if (endOfInput && is->realtime && !is->live_ended) {
            // The publisher stopped (or the server went away): the viewer is
            // told once the decoders have delivered what they hold, and the
            // reconnection below waits for the stream to come back.
            qCInfo(lcReadThread) << "[ReadThread] Live input ended, waiting for it to return:" << is->source_url;
            // Set before reconnect() is called, which reads it to queue the null packets and to
            // reopen without going through the fast retries first. Later failures find it set and
            // do not announce the same end again.
            is->live_ended = 1;
            m_liveEndDrained = false;
        }
        reconnect(endOfInput, ioError);
        return ReadStep::Continue;
    }

    qCDebug(lcReadThread) << "[ReadThread] File stream error, send null packets.";
    if (endOfInput) {
        queueDrainMarkers();
        is->eof = 1;
    }
    if (ioError)
        return ReadStep::Leave;
    waitInterruptible(10);
    return ReadStep::Continue;
}

// A null packet tells a decoder that its input is over, so that it gives out the frames it still
// holds. Only kinds with a selected stream get one.
void ReadThread::queueDrainMarkers()
{
    VideoState *is = m_pState;
    if (is->video_index >= 0)
        pktq_put_null(&is->videoq, m_pkt, is->video_index);
    if (is->audio_index >= 0)
        pktq_put_null(&is->audioq, m_pkt, is->audio_index);
    if (is->subtitle_index >= 0)
        pktq_put_null(&is->subtitleq, m_pkt, is->subtitle_index);
}

// Makes one attempt per call: it waits, prepares the input and returns, and the next
// av_read_frame() in loop_read() shows whether it worked. The attempt number therefore keeps
// rising from call to call until countPacket() clears it.
void ReadThread::reconnect(bool endOfInput, bool ioError)
{
    VideoState *is = m_pState;
    const int n = ++reconnect_attempts;
    const char *kind = endOfInput ? "EOF" : (ioError ? "I/O error" : "Network error");
    // The packet total covers the whole process and is never reset, so this holds only while fewer
    // than ten packets have been read since the program started. The fourth attempt then waits
    // 1700 ms where it would otherwise wait 1100 ms.
    const bool unstable = packets_read_total < 10 && n >= 4;
    const int wait = reconnectDelayMs(n, unstable);
    switch (reconnectPhase(n)) {
    case Phase::Fast:
        if (unstable)
            qCWarning(lcReadThread) << "[ReadThread] Fast reconnection" << kind << "attempt" << n << "/" << kFastAttempts
                                    << "(unstable network detected)";
        else
            qCWarning(lcReadThread) << "[ReadThread] Fast reconnection" << kind << "attempt" << n << "/" << kFastAttempts;
        break;
    case Phase::Normal:
        if (unstable)
            qCWarning(lcReadThread) << "[ReadThread] Normal reconnection" << kind << "attempt" << n << "/"
                                    << kNormalAttempts << "(adaptive delay for unstable network)";
        else
            qCWarning(lcReadThread) << "[ReadThread] Normal reconnection" << kind << "attempt" << n << "/"
                                    << kNormalAttempts;
        break;
    case Phase::Infinite:
        infinite_mode = true;
        if (unstable)
            qCWarning(lcReadThread) << "[ReadThread] Infinite reconnection mode" << kind << "attempt" << n
                                    << "(never give up, wait" << wait << "ms)"
                                    << "[UNSTABLE NETWORK]";
        else
            qCWarning(lcReadThread) << "[ReadThread] Infinite reconnection mode" << kind << "attempt" << n
                                    << "(never give up, wait" << wait << "ms)";
        break;
    }

    AVFormatContext *ic = is->format_ctx;
    if (ic->pb) {
        ic->pb->error = 0;
        ic->pb->eof_reached = 0;
    }
    qCInfo(lcReadThread) << "[ReadThread] Seamless reconnection: waiting" << wait << "ms... (attempt" << n << ")";
    waitInterruptible(wait);
    // A stop may have come during the wait, so the queues and the input are left alone and
    // loop_read() gets to see the flag.
    if (stopRequested()) {
        waitInterruptible(10);
        return;
    }
    if (ic->pb)
        avio_flush(ic->pb);
    // Later attempts in a row have no fresh packets to clear, since a packet read in between would
    // have reset the counter. Flushing again would also throw away null packets that the decoders
    // have not yet taken.
    if (n == 1) {
        pktq_flush(&is->videoq);
        pktq_flush(&is->audioq);
        pktq_flush(&is->subtitleq);
        qCInfo(lcReadThread) << "[ReadThread] Cleared packet queues for fresh reconnection";
    }
    // After the flush, so that they are not dropped with the stale packets:
    // the decoders deliver what they hold and report the end.
    if (is->live_ended && !m_liveEndDrained) {
        queueDrainMarkers();
        // Keeps the following attempts from queuing more null packets for the same end;
        // handleReadError() lowers it when a new end is announced.
        m_liveEndDrained = true;
    }
    // A dropped publisher or server leaves the old connection at its end for
    // good: once the fast retries have failed, open the input anew. A live
    // input that ended (its publisher stopped) is reopened at once: its old
    // connection never delivers again, and the reopen waits for the stream.
    if ((reconnectPhase(n) != Phase::Fast || is->live_ended) && reopenInput())
        qCInfo(lcReadThread) << "[ReadThread] Input reopened for reconnection (attempt" << n << ")";
    qCInfo(lcReadThread) << "[ReadThread] Attempting seamless reconnection...";
}

// Opens and checks a complete second input before touching the one in use. On failure it returns
// false with the old context, streams and queues as they were, so the caller can simply try again
// later. On success the new context, its streams and its indexes are in place and the queues are
// empty.
bool ReadThread::reopenInput()
{
    VideoState *is = m_pState;
    AVFormatContext *ic = nullptr;
    bool probeFailed = false;
    if (open_and_probe(is, &ic, &probeFailed) < 0)
        return false;
    // Opening can take long enough for a stop to arrive meanwhile. The new context is still known
    // only here, so it has to be closed here.
    if (is->abort_request) {
        close_media_input(&ic);
        return false;
    }

    // The new input must offer every kind of stream that is being decoded.
    int v = -1, a = -1, s = -1;
    // A kind that is not being decoded keeps the index -1, which use() skips. The stream found
    // before is passed as the related one, so that FFmpeg prefers audio and subtitles from the
    // same program. One missing kind ends the search and rejects the input.
    bool complete = true;
    if (is->video_index >= 0)
        complete = complete && (v = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) >= 0;
    if (complete && is->audio_index >= 0)
        complete = (a = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0)) >= 0;
    if (complete && is->subtitle_index >= 0)
        complete = (s = av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, -1, a >= 0 ? a : v, nullptr, 0)) >= 0;
    if (!complete) {
        close_media_input(&ic);
        return false;
    }
    // Discards everything first, so the demuxer delivers only the streams that use() turns back
    // on.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        ic->streams[i]->discard = AVDISCARD_ALL;
    auto use = [&](int index, std::atomic<AVStream *> &st, std::atomic<int> &idx) {
        if (index < 0)
            return;
        ic->streams[index]->discard = AVDISCARD_DEFAULT;
        st = ic->streams[index];
        idx = index;
    };
    // Decode threads may still look at the old context's streams, so the old
    // context is only retired (its connection closed) and freed with the state.
    AVFormatContext *old = is->format_ctx.exchange(ic);
    use(v, is->video_st, is->video_index);
    use(a, is->audio_st, is->audio_index);
    use(s, is->subtitle_st, is->subtitle_index);
    if (old) {
        close_media_connection(old);
        is->retired_inputs.push_back(old);
    }
    std::fill(std::begin(is->resend_extradata), std::end(is->resend_extradata), true);
    // The new input has an end of its own to report, which handleReadError() would ignore with the
    // flag still set.
    is->eof = 0;
    // New timestamps begin: frames and clocks of the old input are dropped.
    if (is->video_index >= 0)
        pktq_flush(&is->videoq);
    if (is->audio_index >= 0)
        pktq_flush(&is->audioq);
    if (is->subtitle_index >= 0)
        pktq_flush(&is->subtitleq);
    return true;
}
