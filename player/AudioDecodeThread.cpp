/*
 * Decodes the audio of a VideoState on a thread of its own and fills the sample queue. Each
 * decoded frame enters the filter graph at its source, and whatever the sink gives back is moved
 * into sampq, from which AudioPlayThread plays. The graph is configured inside the loop, whenever
 * the frame format, the packet serial or the filter settings differ from those last used. Once the
 * loop ends, the same thread frees the graph.
 */
#include "player/AudioDecodeThread.h"

#include "player/FfmpegPointers.h"
#include "player/PlayerLog.h"
#include "player/VideoState.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <cmath>

AudioDecodeThread::AudioDecodeThread(VideoState *state)
    : m_pState(state)
{
}

AudioDecodeThread::~AudioDecodeThread()
{
    qCDebug(lcAudioDecodeThread) << "[AudioDecodeThread] ~AudioDecodeThread, m_pState:" << m_pState;
    // Joined here rather than left to the base class: run() uses m_pState, which must not go away
    // while the thread still runs.
    stopAndJoin();
}

void AudioDecodeThread::run()
{
    VideoState *is = m_pState;
    qCDebug(lcAudioDecodeThread) << "[AudioDecodeThread] run start, m_pState:" << is;
    if (!is)
        return;
    qCDebug(lcAudioDecodeThread) << "[AudioDecodeThread] VideoState* is:" << is
                                 << ", abort_request:" << is->abort_request.load();
    // One frame serves for both decoder output and filter output; it is empty again each time its
    // data has been handed on.
    lc_av::FramePtr frame(av_frame_alloc());
    if (!frame) {
        qCWarning(lcAudioDecodeThread) << "[AudioDecodeThread] av_frame_alloc failed!";
        return;
    }
    qCDebug(lcAudioDecodeThread) << "[AudioDecodeThread] Starting decode loop";
    // Starts at -1 so that a first packet serial of any other value forces the graph to be
    // configured before a frame is fed to it.
    int last_serial = -1;

    for (;;) {
        if (is->abort_request) {
            qCDebug(lcAudioDecodeThread) << "[AudioDecodeThread] abort_request set, exit.";
            break;
        }
        if (exitRequested()) {
            qCDebug(lcAudioDecodeThread) << "[AudioDecodeThread] m_exit set, exit.";
            break;
        }
        qCDebug(lcPlayerTrace) << "[AudioDecodeThread] call decoder_decode_frame, auddec.avctx:"
                                     << is->auddec.avctx;
        const int got = decoder_decode_frame(&is->auddec, frame.get(), nullptr);
        if (got < 0) {
            qCWarning(lcAudioDecodeThread) << "[AudioDecodeThread] decoder_decode_frame failed, ret:" << got;
            break;
        }
        // Zero means no frame this time, not an error; going round again also rechecks both stop
        // conditions.
        if (got == 0) {
            qCDebug(lcPlayerTrace) << "[AudioDecodeThread] no frame decoded, continue.";
            continue;
        }
        const int channels = lc_compat::channelCount(frame.get());
        qCDebug(lcPlayerTrace) << "[AudioDecodeThread] got audio frame, pts:" << frame->pts
                                     << ", sample_rate:" << frame->sample_rate << ", nb_samples:" << frame->nb_samples
                                     << ", format:" << frame->format << ", channels:" << channels;

        AudioSourceParams &src = is->audio_src_params;
        bool dirty;
        {
            // The lock covers only the copy of the flag, so it is not held while the graph is
            // rebuilt.
            std::lock_guard<std::mutex> lock(is->filter_mutex);
            dirty = is->audio_filter_dirty;
        }
        // A new serial counts as a change even when the format is the same. The layout comparison
        // gives nonzero for different layouts and for an error, and both lead to a rebuild.
        const bool reconfigure =
            audio_formats_differ(src.fmt, src.ch_layout.nb_channels, AVSampleFormat(frame->format), channels)
            || av_channel_layout_compare(&src.ch_layout, &frame->ch_layout) || src.freq != frame->sample_rate
            || is->auddec.packet_serial != last_serial || dirty;
        if (reconfigure) {
            char buf1[1024], buf2[1024];
            av_channel_layout_describe(&src.ch_layout, buf1, sizeof(buf1));
            av_channel_layout_describe(&frame->ch_layout, buf2, sizeof(buf2));
            const char *oldFmt = av_get_sample_fmt_name(src.fmt);
            const char *newFmt = av_get_sample_fmt_name(AVSampleFormat(frame->format));
            av_log(nullptr, AV_LOG_DEBUG,
                   "Audio frame changed from rate:%d ch:%d fmt:%s layout:%s serial:%d to rate:%d ch:%d fmt:%s "
                   "layout:%s serial:%d\n",
                   src.freq, src.ch_layout.nb_channels, oldFmt ? oldFmt : "none", buf1, last_serial,
                   frame->sample_rate, channels, newFmt ? newFmt : "none", buf2, is->auddec.packet_serial.load());
            // Remember this frame's format as the current one, so that following frames of the
            // same kind compare equal and leave the graph alone.
            src.fmt = AVSampleFormat(frame->format);
            if (av_channel_layout_copy(&src.ch_layout, &frame->ch_layout) < 0)
                break;
            src.freq = frame->sample_rate;
            last_serial = is->auddec.packet_serial;

            char *spec = take_filter_spec(is, false);
            // An empty filter text is passed as null, the same as having none. The text belongs to
            // this function, which frees it whether or not the configuration succeeds.
            const int ret = configure_audio_graph(is, spec && *spec ? spec : nullptr, 1);
            av_free(spec);
            if (ret < 0)
                break;
        }

        qCDebug(lcPlayerTrace) << "[AudioDecodeThread] adding frame to audio filter";
        // On success the graph takes over the frame's buffers and leaves the frame blank, which
        // lets the loop below reuse it for output.
        int ret = av_buffersrc_add_frame(is->audio_src_filter, frame.get());
        if (ret < 0) {
            qCWarning(lcAudioDecodeThread) << "[AudioDecodeThread] av_buffersrc_add_frame failed, ret:" << ret;
            break;
        }

        bool aborted = false;
        // One input frame may yield none, one or several output frames. The usual end is a
        // negative code asking for more input, which just leads to the next decode.
        while ((ret = av_buffersink_get_frame_flags(is->audio_sink_filter, frame.get(), 0)) >= 0) {
            qCDebug(lcPlayerTrace) << "[AudioDecodeThread] got filtered audio frame";
            const AVRational tb = av_buffersink_get_time_base(is->audio_sink_filter);
            QueuedFrame *af = frameq_peek_writable(&is->sampq);
            // Without a slot to write to, the whole thread ends; the flag is needed because break
            // leaves only the inner loop.
            if (!af) {
                aborted = true;
                break;
            }
            // Timestamps are in the sink's time base: with 1/48000, a pts of 96000 becomes 2.0
            // seconds. NAN marks an unknown time, which AudioPlayThread passes on to the audio
            // clock.
            af->pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
            af->pos = lc_compat::framePacketPosition(frame.get());
            af->serial = is->auddec.packet_serial;
            af->duration = double(frame->nb_samples) / frame->sample_rate;
            qCDebug(lcPlayerTrace) << "[AudioDecodeThread] pushing audio frame to queue, pts:" << af->pts
                                         << ", duration:" << af->duration << ", serial:" << af->serial;
            // Moves the buffers into the slot without copying samples. The slot must be filled
            // completely before the push makes it visible to the reader.
            av_frame_move_ref(af->frame, frame.get());
            frameq_push(&is->sampq);
            // The packet queue has moved on to another serial, so the rest of this output is stale
            // and would be skipped by the player anyway.
            if (is->audioq.serial != is->auddec.packet_serial)
                break;
        }
        if (aborted)
            break;
        if (ret == AVERROR_EOF) {
            qCDebug(lcAudioDecodeThread) << "[AudioDecodeThread] audio filter EOF, marking decoder finished";
            // AudioPlayThread ends playback at the end of input only when this equals the queue's
            // serial, so that the last filtered frames are still heard.
            is->auddec.finished_serial = is->auddec.packet_serial.load();
        }
    }

    // Freeing the graph also frees its filters, so both pointers are cleared rather than left
    // dangling; initResampler tests the sink pointer for null.
    avfilter_graph_free(&is->audio_graph);
    is->audio_src_filter = nullptr;
    is->audio_sink_filter = nullptr;
    {
        std::lock_guard<std::mutex> lock(is->filter_mutex);
        av_freep(&is->audio_filter_spec);
    }
    qCDebug(lcAudioDecodeThread) << "[AudioDecodeThread] run end, abort_request:" << is->abort_request.load()
                                 << ", m_exit:" << (m_exit ? int(m_exit->load()) : -1)
                                 << ", total frames processed in this session";
}
