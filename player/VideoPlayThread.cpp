/*
 * Takes decoded pictures off the queue when each is due, converts them to RGB24 and hands them,
 * with any subtitle text, to callbacks. The loop in run() sleeps, then calls video_refresh(),
 * which compares the current time with frame_shown_time plus a delay; it either shortens the next
 * sleep or advances the queue and sets show_frame. displayFrame() draws the entry last taken off,
 * so the queue has to move before the drawing. Callbacks and initRgbFrame() come before the thread
 * starts, since the scaler and RGB buffer have no lock.
 */
#include "player/VideoPlayThread.h"

#include "player/PlayerLog.h"
#include "player/VideoState.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include <QMetaType>

#include <cmath>
#include <cstdio>

Q_DECLARE_METATYPE(AVFrame *)

const QRegularExpression subtitleTagRegex(QStringLiteral(R"({\\.*?})"));
const QRegularExpression subtitleLineBreakRegex(QStringLiteral(R"(\\n|\\N)"));

namespace {

// The stream has ended for good: end of input was seen and the decoder has
// delivered everything it had (not merely an empty queue while the decoder
// still works on the last packets).
bool video_input_finished(VideoState *is)
{
    // The serials must match as well: finished_serial 2 with the queue at serial 3 means the
    // decoder drained an older run of packets, not the current one.
    return is->eof && is->viddec.finished_serial == is->videoq.serial;
}

// A live input ended and the decoder has delivered all it received; the
// thread goes on for the stream's return.
bool live_input_drained(VideoState *is)
{
    return is->live_ended && is->viddec.finished_serial == is->videoq.serial;
}

} // namespace

VideoPlayThread::VideoPlayThread(VideoState *state)
    : m_pState(state)
{
    // The static local registers the type once per process; Qt needs this to carry an AVFrame
    // pointer through a queued signal.
    static const int id = qRegisterMetaType<AVFrame *>("AVFrame*");
    (void)id;
}

VideoPlayThread::~VideoPlayThread()
{
    // Joined here because run() uses the members released below, and the base class destructor
    // would run only after they are gone.
    stopAndJoin();
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    m_rgbBuffer.reset();
    m_rgbFrame.reset();
    m_frameCallback = nullptr;
    m_subtitleCallback = nullptr;
    m_liveEndedCallback = nullptr;
}

bool VideoPlayThread::allocRgbFrame(int width, int height)
{
    if (!m_rgbFrame) {
        m_rgbFrame.reset(av_frame_alloc());
        if (!m_rgbFrame) {
            std::printf("Could not allocate rgb frame.\n");
            return false;
        }
    }
    // Rows are padded to a multiple of 32 bytes: a width of 1918 needs 5754 bytes but gets 5760,
    // so readers must step by linesize and not by width times 3.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_RGB24, width, height, 32);
    if (size <= 0)
        return false;
    lc_av::AvBufferPtr buffer(static_cast<uint8_t *>(av_malloc(size_t(size))));
    if (!buffer) {
        std::printf("Could not allocate buffer.\n");
        return false;
    }
    m_rgbFrame->width = width;
    m_rgbFrame->height = height;
    m_rgbFrame->format = AV_PIX_FMT_RGB24;
    av_image_fill_arrays(m_rgbFrame->data, m_rgbFrame->linesize, buffer.get(), AV_PIX_FMT_RGB24, width, height, 32);
    m_rgbBuffer = std::move(buffer);
    return true;
}

bool VideoPlayThread::initRgbFrame(AVCodecContext *ctx, bool hardware)
{
    if (!ctx)
        return false;
    const AVPixelFormat src = hardware ? AV_PIX_FMT_NV12 : ctx->pix_fmt;
    // A stream tells its picture format (and sometimes its size) only once
    // a picture has been decoded, which a damaged file or a stream cut
    // after its header may never allow while it is probed. Such a stream is
    // prepared for display with its first picture (displayFrame), not here:
    // a scaler asked for an unknown format aborts the process.
    if (!av_pix_fmt_desc_get(src) || ctx->width <= 0 || ctx->height <= 0)
        return true;
    SwsContext *scaler = sws_getContext(ctx->width, ctx->height, src, ctx->width, ctx->height, AV_PIX_FMT_RGB24,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return false;
    // The new scaler stays in a local until the buffer exists too. A failed allocation drops the
    // frame, which makes displayFrame() allocate again.
    if (!allocRgbFrame(ctx->width, ctx->height)) {
        sws_freeContext(scaler);
        m_rgbFrame.reset();
        return false;
    }
    sws_freeContext(m_scaler);
    m_scaler = scaler;
    return true;
}

void VideoPlayThread::run()
{
    VideoState *is = m_pState;
    if (!is)
        return;
    qCDebug(lcVideoPlayThread) << "[VideoPlayThread] VideoState* is:" << static_cast<void *>(is)
                               << ", abort_request:" << is->abort_request.load();
    double remaining_time = 0.0;
    for (;;) {
        if (exitRequested()) {
            qCDebug(lcVideoPlayThread) << "[VideoPlayThread] m_exit set, exit.";
            break;
        }
        if (is->abort_request) {
            qCDebug(lcVideoPlayThread) << "[VideoPlayThread] abort_request set, exit.";
            break;
        }
        if (video_input_finished(is) && frameq_remaining(&is->pictq) == 0) {
            qCDebug(lcVideoPlayThread) << "[VideoPlayThread] eof且队列空，退出线程";
            break;
        }
        // Cleared once the input is back, so the next break is reported again while passes during
        // the same break stay silent.
        if (!is->live_ended) {
            m_liveEndReported = false;
        } else if (!m_liveEndReported && live_input_drained(is) && frameq_remaining(&is->pictq) == 0) {
            m_liveEndReported = true;
            qCInfo(lcVideoPlayThread) << "[VideoPlayThread] live input ended, every picture shown";
            if (m_liveEndedCallback)
                m_liveEndedCallback();
        }
        if (is->paused) {
            qCDebug(lcPlayerTrace) << "[VideoPlayThread] paused, wait.";
            waitFor(10);
            if (!is->show_frame)
                continue;
        }
        qCDebug(lcPlayerTrace) << "[VideoPlayThread] call video_refresh, loop:" << m_loop
                                   << ", pictq size:" << frameq_remaining(&is->pictq)
                                   << ", remaining_time:" << remaining_time;
        if (remaining_time > 0.0)
            av_usleep(unsigned(remaining_time * 1000000.0));
        // An upper bound that video_refresh() can lower: a picture due in 3 ms gives 0.003, one
        // due in 25 ms leaves 0.01 and is checked again on a later pass.
        remaining_time = 0.01;
        if (is->paused && !is->show_frame)
            continue;
        qCDebug(lcPlayerTrace) << "[VideoPlayThread] call video_refresh, loop:" << m_loop;
        ++m_loop;
        video_refresh(is, &remaining_time);
    }
    qCDebug(lcVideoPlayThread) << "[VideoPlayThread] run end, abort_request:" << is->abort_request.load()
                               << ", m_exit:" << (m_exit ? int(m_exit->load()) : -1);
}

void VideoPlayThread::video_refresh(VideoState *is, double *remaining_time)
{
    if (!is->paused && master_sync_mode(is) == AV_SYNC_EXTERNAL_CLOCK && is->realtime)
        adjust_external_speed(is);

    const double now = now_seconds();
    if (now - last_overlay_update >= 1.0) {
        update_watermark(is, "Time");
        last_overlay_update = now;
    }

    if (is->video_st) {
        for (;;) {
            if (video_input_finished(is) && frameq_remaining(&is->pictq) == 1) {
                frameq_next(&is->pictq);
                return;
            }
            if (frameq_remaining(&is->pictq) == 0) {
                *remaining_time = 0.01;
                break;
            }
            QueuedFrame *lastvp = frameq_last(&is->pictq);
            QueuedFrame *vp = frameq_current(&is->pictq);
            // A picture from before the latest serial change is discarded unseen.
            if (vp->serial != is->videoq.serial) {
                frameq_next(&is->pictq);
                continue;
            }
            // The first picture of a new serial restarts the timer, as the old schedule says
            // nothing about when it is due.
            if (lastvp->serial != vp->serial)
                is->frame_shown_time = now_seconds();
            if (is->paused)
                break;

            const double delay = target_delay(frame_gap(is, lastvp, vp), is);
            const double time = now_seconds();
            if (time < is->frame_shown_time + delay) {
                *remaining_time = std::min(is->frame_shown_time + delay - time, *remaining_time);
                break;
            }
            // The schedule advances by the delay, not to the current time, so small lateness does
            // not add up. From 10.00 with a delay of 0.04 it becomes 10.04; at time 10.09 it stays
            // there, but at 10.30 the lag of 0.26 exceeds 0.1 and it restarts at 10.30.
            is->frame_shown_time = is->frame_shown_time + delay;
            if (delay > 0 && time - is->frame_shown_time > 0.1)
                is->frame_shown_time = time;
            {
                std::unique_lock<std::mutex> lock(*is->pictq.mutex);
                if (!std::isnan(vp->pts))
                    update_video_clock(is, vp->pts, vp->pos, vp->serial);
            }

            if (frameq_remaining(&is->pictq) > 1) {
                QueuedFrame *nextvp = frameq_following(&is->pictq);
                const double duration = frame_gap(is, vp, nextvp);
                // Positive drops late pictures under any master clock, negative only when video is
                // not the master, 0 not at all. With the schedule at 10.04 and a gap of 0.04, a
                // picture handled at 10.09 is dropped, since its successor was due at 10.08. The
                // last queued picture has no successor and is kept.
                const int drop = frame_drop_mode;
                if (!is->step_mode && (drop > 0 || (drop && master_sync_mode(is) != AV_SYNC_VIDEO_MASTER))
                    && time > is->frame_shown_time + duration) {
                    frameq_next(&is->pictq);
                    continue;
                }
            }

            if (is->subtitle_st) {
                while (frameq_remaining(&is->subpq) > 0) {
                    QueuedFrame *sp = frameq_current(&is->subpq);
                    QueuedFrame *sp2 = frameq_remaining(&is->subpq) > 1 ? frameq_following(&is->subpq) : nullptr;
                    const double vclock = clock_pts(&is->video_clk);
                    // A subtitle leaves when its serial is stale, its end has passed or the next
                    // one has started. Display times are milliseconds after pts: 12.0 with an end
                    // of 3000 goes once the video clock passes 15.0.
                    if (sp->serial != is->subtitleq.serial
                        || vclock > sp->pts + float(sp->sub.end_display_time) / 1000
                        || (sp2 && vclock > sp2->pts + float(sp2->sub.start_display_time) / 1000)) {
                        frameq_next(&is->subpq);
                    } else {
                        break;
                    }
                }
            }

            frameq_next(&is->pictq);
            is->show_frame = 1;
            if (is->step_mode && !is->paused)
                set_paused(is, false);
            break;
        }
    }

    // Reached with an empty queue too: a show_frame set from outside redraws the last picture,
    // provided one has been shown.
    if (is->show_frame && is->pictq.last_shown && is->video_st)
        displayFrame(is);
    is->show_frame = 0;
}

QString VideoPlayThread::cleanSubtitleText(const QByteArray &assLine)
{
    const QString line = QString::fromUtf8(assLine);
    int commas = 0;
    int start = -1;
    for (int i = 0; i < line.size(); ++i) {
        // Counting stops at the eighth comma, so commas in the spoken text survive:
        // 0,0,Default,,0,0,0,,{\i1}Yes, go ends up as Yes, go once the tag is removed.
        if (line.at(i) == QLatin1Char(',') && ++commas == 8) {
            start = i + 1;
            break;
        }
    }
    if (start < 0)
        return QString();
    QString text = line.mid(start);
    qDebug("ass: %s", text.toUtf8().constData());
    text.remove(subtitleTagRegex);
    text.replace(subtitleLineBreakRegex, QStringLiteral("\n"));
    return text.trimmed();
}

void VideoPlayThread::displayFrame(VideoState *is)
{
    QueuedFrame *vp = frameq_last(&is->pictq);

    if (frameq_remaining(&is->subpq) > 0) {
        QueuedFrame *sp = frameq_current(&is->subpq);
        // The uploaded mark lets a subtitle reach the callback once, although later pictures pass
        // here while it is still queued. With pts 12.0 and a start of 500 ms it goes out with the
        // first picture at 12.5 or later.
        if (vp->pts >= sp->pts + float(sp->sub.start_display_time) / 1000 && !sp->uploaded) {
            if (!sp->width || !sp->height) {
                sp->width = vp->width;
                sp->height = vp->height;
            }
            for (unsigned i = 0; i < sp->sub.num_rects; ++i) {
                AVSubtitleRect *rect = sp->sub.rects[i];
                if (rect->type == SUBTITLE_ASS) {
                    qDebug("subtitle[%d], format:%d, type:%d, text:%s, flags:%d", int(i), int(sp->sub.format),
                           int(rect->type), rect->text ? rect->text : "", rect->flags);
                    const QString text = cleanSubtitleText(QByteArray(rect->ass ? rect->ass : ""));
                    if (!text.isEmpty() && m_subtitleCallback)
                        m_subtitleCallback(text);
                } else {
                    qWarning("not handled yet, type:%d", int(rect->type));
                }
            }
            sp->uploaded = 1;
        }
    }

    AVFrame *src = vp->frame;
    // Returns before the callback, so nothing is delivered for a picture without pixels or with an
    // unknown format.
    if (!src || src->width <= 0 || src->height <= 0 || !src->data[0]
        || !av_pix_fmt_desc_get(AVPixelFormat(src->format)))
        return;
    // The picture's own size and format decide the conversion: a stream may
    // change either mid-way, and a scaler built for other dimensions would
    // read past the picture.
    if (!m_rgbFrame || m_rgbFrame->width != src->width || m_rgbFrame->height != src->height) {
        if (!allocRgbFrame(src->width, src->height))
            return;
    }
    // Reuses the scaler while size and format stay the same, otherwise frees it and builds
    // another. The result must replace m_scaler, since the old pointer may be gone.
    m_scaler = sws_getCachedContext(m_scaler, src->width, src->height, AVPixelFormat(src->format), src->width,
                                    src->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_scaler)
        return;
    sws_scale(m_scaler, src->data, src->linesize, 0, src->height, m_rgbFrame->data, m_rgbFrame->linesize);
    m_rgbFrame->pts = src->pts;
    if (m_frameCallback)
        m_frameCallback(m_rgbFrame.get());
}
