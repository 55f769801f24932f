/*
 * Stamps every packet with the serial current when it was queued, so that data from before a flush
 * or restart can be told from newer data. A queue starts out aborted and takes or gives packets
 * only after pktq_start. pktq_abort wakes the reader and makes both ends fail, but leaves the
 * packets for a flush or pktq_destroy.
 */
#include "player/VideoState.h"

// Packet queue of one stream: filled by the read thread, drained by the
// stream's decode thread. Every field changes under `mutex`.

int pktq_init(MediaPacketQueue *q)
{
    q->packet_count = 0;
    q->size = 0;
    q->duration = 0;
    q->serial = 0;
    q->fifo = av_fifo_alloc2(1, sizeof(QueuedPacket), AV_FIFO_FLAG_AUTO_GROW);
    if (!q->fifo)
        return AVERROR(ENOMEM);
    q->mutex = new (std::nothrow) std::mutex;
    if (!q->mutex) {
        av_log(nullptr, AV_LOG_FATAL, "new QMutex() error.\n");
        return AVERROR(ENOMEM);
    }
    q->cond = new (std::nothrow) std::condition_variable;
    if (!q->cond) {
        av_log(nullptr, AV_LOG_FATAL, "new QWaitCondition() error.\n");
        return AVERROR(ENOMEM);
    }
    q->aborted = 1;
    return 0;
}

// Takes over the packet's data in every case: pkt comes back blank, and on failure the data is
// freed.
int pktq_put(MediaPacketQueue *q, AVPacket *pkt)
{
    AVPacket *owned = av_packet_alloc();
    if (!owned) {
        av_packet_unref(pkt);
        return -1;
    }
    av_packet_move_ref(owned, pkt);

    int ret;
    {
        std::unique_lock<std::mutex> lock(*q->mutex);
        if (q->aborted) {
            ret = -1;
        } else {
            QueuedPacket entry{owned, q->serial};
            ret = av_fifo_write(q->fifo, &entry, 1);
            if (ret >= 0) {
                q->packet_count += 1;
                // The entry's own size counts too; pktq_get must subtract the same sum.
                q->size += owned->size + int(sizeof(entry));
                q->duration += owned->duration;
                q->cond->notify_all();
            }
        }
    }
    if (ret < 0)
        av_packet_free(&owned);
    return ret;
}

// Expects a blank pkt; an FFmpeg decoder takes a packet without data as the end of the stream and
// drains.
int pktq_put_null(MediaPacketQueue *q, AVPacket *pkt, int stream_index)
{
    pkt->stream_index = stream_index;
    return pktq_put(q, pkt);
}

void pktq_flush(MediaPacketQueue *q)
{
    std::unique_lock<std::mutex> lock(*q->mutex);
    QueuedPacket entry;
    while (av_fifo_read(q->fifo, &entry, 1) >= 0)
        av_packet_free(&entry.pkt);
    q->packet_count = 0;
    q->size = 0;
    q->duration = 0;
    // Marks packets already taken out as stale too.
    q->serial += 1;
}

// Both threads must be done with the queue. The test lets a half-initialised one through.
void pktq_destroy(MediaPacketQueue *q)
{
    if (q->mutex && q->fifo)
        pktq_flush(q);
    av_fifo_freep2(&q->fifo);
    delete q->mutex;
    q->mutex = nullptr;
    delete q->cond;
    q->cond = nullptr;
}

void pktq_start(MediaPacketQueue *q)
{
    std::unique_lock<std::mutex> lock(*q->mutex);
    q->aborted = 0;
    q->serial += 1;
}

void pktq_abort(MediaPacketQueue *q)
{
    std::unique_lock<std::mutex> lock(*q->mutex);
    q->aborted = 1;
    q->cond->notify_all();
}

int pktq_get(MediaPacketQueue *q, AVPacket *pkt, int *serial)
{
    std::unique_lock<std::mutex> lock(*q->mutex);
    for (;;) {
        // Abort wins over packets still queued.
        if (q->aborted)
            return -1;
        QueuedPacket entry;
        if (av_fifo_read(q->fifo, &entry, 1) >= 0) {
            q->packet_count -= 1;
            // Counters first: av_packet_move_ref resets the entry's size and duration.
            q->size -= entry.pkt->size + int(sizeof(entry));
            q->duration -= entry.pkt->duration;
            av_packet_move_ref(pkt, entry.pkt);
            if (serial)
                *serial = entry.serial;
            av_packet_free(&entry.pkt);
            return 1;
        }
        q->cond->wait(lock);
    }
}
