/*
 * Decoding core for audio, video and subtitle streams: it takes packets from a queue, feeds the
 * codec and hands back one frame or subtitle per call. When the queue's serial moves on, packets
 * with an older serial are dropped, and the first packet with a new one flushes the codec. A
 * decoder is set up, launched, used by its worker, stopped and then released, since release frees
 * the codec context the worker needs.
 */
#include "player/ThreadBase.h"
#include "player/VideoState.h"

int decoder_setup(StreamDecoder *d, AVCodecContext *avctx, MediaPacketQueue *queue, std::condition_variable *wakeup)
{
    d->packet = av_packet_alloc();
    // On failure avctx is not stored yet, so it stays with the caller.
    if (!d->packet)
        return AVERROR(ENOMEM);
    d->queue = queue;
    d->avctx = avctx;
    d->wakeup = wakeup;
    d->packet_serial = -1;
    d->finished_serial = 0;
    d->pending = 0;
    d->start_pts = AV_NOPTS_VALUE;
    d->start_tb = AVRational{0, 1};
    d->next_pts = AV_NOPTS_VALUE;
    d->next_tb = AVRational{0, 1};
    d->thread = nullptr;
    d->name = nullptr;
    return 0;
}

int decoder_launch(StreamDecoder *d, ThreadBase *thread, const char *name)
{
    pktq_start(d->queue);
    d->thread = thread;
    av_freep(&d->name);
    d->name = av_strdup(name ? name : "");
    return 0;
}

void decoder_stop(StreamDecoder *d, MediaFrameQueue *fq)
{
    if (!d->queue)
        return;
    // Aborting and signalling come first because the worker may be blocked on either queue and
    // could not be joined; the flush waits until the worker is done.
    pktq_abort(d->queue);
    frameq_signal(fq);
    if (d->thread && d->thread->isRunning()) {
        d->thread->stop();
        d->thread->join();
    }
    d->thread = nullptr;
    pktq_flush(d->queue);
}

void decoder_release(StreamDecoder *d)
{
    av_packet_free(&d->packet);
    avcodec_free_context(&d->avctx);
    av_freep(&d->name);
}

// Returns 1 with a frame or subtitle, 0 when the codec is fully drained, and a negative value on
// abort or lack of memory.
int decoder_decode_frame(StreamDecoder *d, AVFrame *frame, AVSubtitle *sub)
{
    int ret = AVERROR(EAGAIN);

    for (;;) {
        if (d->queue->serial == d->packet_serial) {
            do {
                if (d->queue->aborted)
                    return -1;
                switch (d->avctx->codec_type) {
                case AVMEDIA_TYPE_VIDEO:
                    ret = avcodec_receive_frame(d->avctx, frame);
                    if (ret >= 0)
                        frame->pts = frame->best_effort_timestamp;
                    break;
                case AVMEDIA_TYPE_AUDIO:
                    ret = avcodec_receive_frame(d->avctx, frame);
                    if (ret >= 0) {
                        const AVRational tb{1, frame->sample_rate};
                        // With 48 kHz sound, 90000 in a 1/90000 time base becomes 48000; after
                        // 1024 samples next_pts is 49024, which stands in for a missing timestamp
                        // on the next frame.
                        if (frame->pts != AV_NOPTS_VALUE)
                            frame->pts = av_rescale_q(frame->pts, d->avctx->pkt_timebase, tb);
                        else if (d->next_pts != AV_NOPTS_VALUE)
                            frame->pts = av_rescale_q(d->next_pts, d->next_tb, tb);
                        if (frame->pts != AV_NOPTS_VALUE) {
                            d->next_pts = frame->pts + frame->nb_samples;
                            d->next_tb = tb;
                        }
                    }
                    break;
                default:
                    break;
                }
                if (ret == AVERROR_EOF) {
                    d->finished_serial = d->packet_serial.load();
                    // Without the flush, a drained codec would accept no further packets.
                    avcodec_flush_buffers(d->avctx);
                    return 0;
                }
                if (ret >= 0)
                    return 1;
            } while (ret != AVERROR(EAGAIN));
        }

        do {
            if (d->queue->packet_count == 0 && d->wakeup)
                d->wakeup->notify_all();
            // A packet held back earlier goes again before a new one is fetched, unless its serial
            // is stale by now.
            if (d->pending) {
                d->pending = 0;
            } else {
                const int old_serial = d->packet_serial;
                int serial = 0;
                if (pktq_get(d->queue, d->packet, &serial) < 0)
                    return -1;
                d->packet_serial = serial;
                if (old_serial != serial) {
                    avcodec_flush_buffers(d->avctx);
                    d->finished_serial = 0;
                    d->next_pts = d->start_pts;
                    d->next_tb = d->start_tb;
                }
            }
            if (d->queue->serial == d->packet_serial)
                break;
            av_packet_unref(d->packet);
        } while (true);

        if (d->avctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            int got_frame = 0;
            ret = avcodec_decode_subtitle2(d->avctx, sub, &got_frame, d->packet);
            if (ret < 0) {
                ret = AVERROR(EAGAIN);
            } else {
                if (got_frame && !d->packet->data)
                    d->pending = 1;
                // ret is judged at the top of the loop: 0 makes the call return 1, EOF ends the
                // stream. A null packet that still gave a subtitle is sent again until nothing
                // comes.
                ret = got_frame ? 0 : (d->packet->data ? AVERROR(EAGAIN) : AVERROR_EOF);
            }
            av_packet_unref(d->packet);
        } else {
            if (lc_compat::tagPacketPosition(d->packet) < 0)
                return AVERROR(ENOMEM);
            if (avcodec_send_packet(d->avctx, d->packet) == AVERROR(EAGAIN)) {
                av_log(d->avctx, AV_LOG_ERROR,
                       "Receive_frame and send_packet both returned EAGAIN, which is an API violation.\n");
                d->pending = 1;
            } else {
                // Reached on success and on any other error, so one damaged packet does not end
                // decoding.
                av_packet_unref(d->packet);
            }
        }
    }
}
