/*
 * Turns video packets into pictures for the picture queue: a decoded frame that is not dropped as
 * late passes a filter graph, is copied to system memory if it is a DXVA2 or VAAPI surface, and is
 * moved into a queue slot. The packet serial travels with the picture, and a change of serial,
 * size, format or filter rebuilds the graph. The measured filter delay feeds back into the next
 * test for late frames.
 */
#include "player/VideoDecodeThread.h"

#include "player/FfmpegPointers.h"
#include "player/PlayerLog.h"
#include "player/VideoState.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>

VideoDecodeThread::VideoDecodeThread(VideoState *state)
    : m_pState(state)
{
}

VideoDecodeThread::~VideoDecodeThread()
{
    stopAndJoin();
}

int VideoDecodeThread::fetch_video_frame(VideoState *is, AVFrame *frame)
{
    const int got = decoder_decode_frame(&is->viddec, frame, nullptr);
    if (got < 0)
        return -1;
    if (got == 0)
        return 0;

    AVStream *st = is->video_st;
    double dpts = NAN;
    if (frame->pts != AV_NOPTS_VALUE)
        dpts = av_q2d(st->time_base) * frame->pts;
    frame->sample_aspect_ratio = av_guess_sample_aspect_ratio(is->format_ctx, st, frame);

    const int drop = frame_drop_mode;
    // A positive mode drops late frames whatever the master clock, a negative one only when video
    // is not the master, and 0 drops none.
    if ((drop > 0 || (drop && master_sync_mode(is) != AV_SYNC_VIDEO_MASTER)) && frame->pts != AV_NOPTS_VALUE) {
        const double diff = dpts - master_clock(is);
        // At dpts 5.00 with the master clock at 5.03 and a filter delay of 0.01, diff is -0.03 and
        // the test gives -0.04, so the frame is late. Gaps of 10 seconds or more are not treated
        // as lateness, and with no packet waiting the frame is kept.
        if (!std::isnan(diff) && std::fabs(diff) < 10.0 && diff - is->filter_delay < 0
            && is->viddec.packet_serial == clock_serial(&is->video_clk) && is->videoq.packet_count) {
            av_frame_unref(frame);
            return 0;
        }
    }
    return 1;
}

int VideoDecodeThread::queue_video_picture(VideoState *is, AVFrame *src_frame, double pts, double duration,
                                           int64_t pos, int serial)
{
    QueuedFrame *vp = frameq_peek_writable(&is->pictq);
    if (!vp)
        return -1;
    vp->sar = src_frame->sample_aspect_ratio;
    vp->uploaded = 0;
    vp->width = src_frame->width;
    vp->height = src_frame->height;
    vp->format = src_frame->format;
    vp->pos = pos;
    vp->serial = serial;
    vp->pts = pts;
    vp->duration = duration;
    // Moves the buffers instead of copying them and resets src_frame, so its size, format and
    // aspect ratio must be read before this.
    av_frame_move_ref(vp->frame, src_frame);
    frameq_push(&is->pictq);
    return 0;
}

void VideoDecodeThread::run()
{
    VideoState *is = m_pState;
    qCDebug(lcVideoDecodeThread) << "[VideoDecodeThread] run start, m_pState:" << is;
    if (!is)
        return;
    qCDebug(lcVideoDecodeThread) << "[VideoDecodeThread] VideoState* is:" << is
                                 << ", abort_request:" << is->abort_request.load();
    lc_av::FramePtr frame(av_frame_alloc());
    lc_av::FramePtr sw_frame(av_frame_alloc());
    if (!frame || !sw_frame)
        return;

    AVRational frame_rate = av_guess_frame_rate(is->format_ctx, is->video_st, nullptr);
    // No decoded frame matches these start values, so the first one builds the graph before
    // filt_in is used.
    int last_w = 0, last_h = 0, last_format = -1, last_serial = -1;
    AVFilterGraph *graph = nullptr;
    AVFilterContext *filt_in = nullptr, *filt_out = nullptr;

    while (!exitRequested() && !is->abort_request) {
        int ret = fetch_video_frame(is, frame.get());
        if (ret < 0)
            break;
        if (ret == 0)
            continue;

        bool dirty;
        {
            std::lock_guard<std::mutex> lock(is->filter_mutex);
            dirty = is->video_filter_dirty;
        }
        // A new serial also needs a new graph, or frames held in the filters from before the
        // change could come out after it.
        if (last_w != frame->width || last_h != frame->height || last_format != frame->format
            || last_serial != is->viddec.packet_serial || dirty) {
            const char *oldName = av_get_pix_fmt_name(AVPixelFormat(last_format));
            const char *newName = av_get_pix_fmt_name(AVPixelFormat(frame->format));
            av_log(nullptr, AV_LOG_DEBUG,
                   "Video frame changed from size:%dx%d format:%s serial:%d to size:%dx%d format:%s serial:%d\n",
                   last_w, last_h, oldName ? oldName : "none", last_serial, frame->width, frame->height,
                   newName ? newName : "none", is->viddec.packet_serial.load());
            avfilter_graph_free(&graph);
            is->video_graph = nullptr;
            graph = avfilter_graph_alloc();
            if (!graph)
                break;
            graph->nb_threads = 0;
            is->video_graph = graph;
            char *spec = take_filter_spec(is, true);
            ret = configure_video_graph(graph, is, spec && *spec ? spec : nullptr, frame.get());
            av_free(spec);
            if (ret < 0)
                break;
            filt_in = is->video_src_filter;
            filt_out = is->video_sink_filter;
            last_w = frame->width;
            last_h = frame->height;
            last_format = frame->format;
            last_serial = is->viddec.packet_serial;
            // Filters may change the frame rate, so durations follow the sink rather than the
            // stream.
            frame_rate = av_buffersink_get_frame_rate(filt_out);
        }

        ret = av_buffersrc_add_frame(filt_in, frame.get());
        if (ret < 0)
            break;

        bool leave = false;
        // One input frame may give no output or several; a negative result, such as the filters
        // wanting more input, ends the round.
        while (ret >= 0) {
            is->filter_start_time = now_seconds();
            ret = av_buffersink_get_frame_flags(filt_out, frame.get(), 0);
            if (ret < 0) {
                if (ret == AVERROR_EOF)
                    is->viddec.finished_serial = is->viddec.packet_serial.load();
                break;
            }
            is->filter_delay = now_seconds() - is->filter_start_time;
            if (std::fabs(is->filter_delay) > 1.0)
                is->filter_delay = 0;
            const AVRational tb = av_buffersink_get_time_base(filt_out);
            AVFrame *out = frame.get();
            if (frame->format == AV_PIX_FMT_DXVA2_VLD || frame->format == AV_PIX_FMT_VAAPI) {
                if (av_hwframe_transfer_data(sw_frame.get(), frame.get(), 0) < 0) {
                    av_log(nullptr, AV_LOG_WARNING, "Error transferring the data to system memory\n");
                    leave = true;
                    break;
                }
                // The transfer does not bring the timestamps along, so they are copied by hand.
                sw_frame->pts = frame->pts;
                sw_frame->pkt_dts = frame->pkt_dts;
                av_frame_unref(frame.get());
                out = sw_frame.get();
            }
            // At 25/1 frames per second the swapped fraction 1/25 gives 0.04 seconds; an unknown
            // rate gives 0.
            const double duration = (frame_rate.num && frame_rate.den) ? av_q2d(AVRational{frame_rate.den, frame_rate.num}) : 0;
            const double pts = out->pts == AV_NOPTS_VALUE ? NAN : out->pts * av_q2d(tb);
            ret = queue_video_picture(is, out, pts, duration, lc_compat::framePacketPosition(out),
                                      is->viddec.packet_serial);
            // After a successful hand-over out is already empty; this matters when no slot was
            // given and it still holds its buffers.
            av_frame_unref(out);
            if (ret < 0) {
                leave = true;
                break;
            }
            // The queue has moved to another serial, so further output of this graph would be
            // stale.
            if (is->videoq.serial != is->viddec.packet_serial)
                break;
        }
        if (leave)
            break;
    }

    avfilter_graph_free(&graph);
    is->video_graph = nullptr;
    is->video_src_filter = nullptr;
    is->video_sink_filter = nullptr;
    // The filter spec is shared state, so it is freed under the mutex that also guards the dirty
    // flag.
    std::lock_guard<std::mutex> lock(is->filter_mutex);
    av_freep(&is->video_filter_spec);
}
