/*
 * Hands decoded frames over without copying: the producer fills the slot from frameq_peek_writable
 * and publishes it with frameq_push, the consumer looks at slots in place and moves on with
 * frameq_next. With keep_last, the frame shown last stays in its slot, still counted, so it can be
 * drawn again; last_shown is then the offset from it to the next frame.
 */
#include "player/VideoState.h"

#include <algorithm>

// Ring of decoded frames between one decode thread (producer) and one play
// thread (consumer). The aborted flag of the stream's packet queue ends
// every wait.

int frameq_init(MediaFrameQueue *f, MediaPacketQueue *pktq, int size, int keep_last)
{
    f->read_index = f->write_index = 0;
    f->count = 0;
    f->last_shown = 0;
    f->mutex = new (std::nothrow) std::mutex;
    if (!f->mutex) {
        av_log(nullptr, AV_LOG_FATAL, "new QMutex() error!\n");
        return AVERROR(ENOMEM);
    }
    f->cond = new (std::nothrow) std::condition_variable;
    if (!f->cond) {
        av_log(nullptr, AV_LOG_FATAL, "new QWaitCondition() error\n");
        return AVERROR(ENOMEM);
    }
    f->packets = pktq;
    f->capacity = std::min(size, kFrameQueueMaxSlots);
    f->keep_last = keep_last != 0;
    for (int i = 0; i < f->capacity; ++i) {
        if (!(f->queue_slots[i].frame = av_frame_alloc()))
            return AVERROR(ENOMEM);
    }
    return 0;
}

static void release_slot(QueuedFrame *vp)
{
    if (vp->frame)
        av_frame_unref(vp->frame);
    // Runs for every slot, whatever it holds; avsubtitle_free leaves a zeroed struct, so repeating
    // it does no harm.
    avsubtitle_free(&vp->sub);
}

void frameq_destroy(MediaFrameQueue *f)
{
    for (int i = 0; i < f->capacity; ++i) {
        QueuedFrame *vp = &f->queue_slots[i];
        release_slot(vp);
        av_frame_free(&vp->frame);
    }
    delete f->mutex;
    f->mutex = nullptr;
    delete f->cond;
    f->cond = nullptr;
}

void frameq_signal(MediaFrameQueue *f)
{
    // Call it after the packet queue's aborted flag is set. Taking the mutex keeps the wake-up
    // from falling between a waiter's test and its sleep.
    std::unique_lock<std::mutex> lock(*f->mutex);
    f->cond->notify_all();
}

QueuedFrame *frameq_peek_writable(MediaFrameQueue *f)
{
    {
        std::unique_lock<std::mutex> lock(*f->mutex);
        while (f->count >= f->capacity && !f->packets->aborted)
            f->cond->wait(lock);
    }
    if (f->packets->aborted)
        return nullptr;
    // Used outside the lock: the slot is not counted yet, so the consumer does not reach it before
    // frameq_push.
    return &f->queue_slots[f->write_index];
}

void frameq_push(MediaFrameQueue *f)
{
    if (++f->write_index == f->capacity)
        f->write_index = 0;
    std::unique_lock<std::mutex> lock(*f->mutex);
    f->count += 1;
    f->cond->notify_all();
}

QueuedFrame *frameq_peek_readable(MediaFrameQueue *f)
{
    {
        std::unique_lock<std::mutex> lock(*f->mutex);
        while (f->count - f->last_shown <= 0 && !f->packets->aborted)
            f->cond->wait(lock);
    }
    if (f->packets->aborted)
        return nullptr;
    return frameq_current(f);
}

void frameq_next(MediaFrameQueue *f)
{
    // The first call only marks the frame as shown. With read_index 0 and count 3, frameq_last is
    // then slot 0, frameq_current slot 1 and two frames remain.
    if (f->keep_last && !f->last_shown) {
        f->last_shown = 1;
        return;
    }
    // Emptied before count drops, or the producer could be filling the slot at the same time.
    release_slot(&f->queue_slots[f->read_index]);
    if (++f->read_index == f->capacity)
        f->read_index = 0;
    std::unique_lock<std::mutex> lock(*f->mutex);
    f->count -= 1;
    f->cond->notify_all();
}

int frameq_remaining(MediaFrameQueue *f)
{
    return f->count - f->last_shown;
}

QueuedFrame *frameq_current(MediaFrameQueue *f)
{
    return &f->queue_slots[(f->read_index + f->last_shown) % f->capacity];
}

QueuedFrame *frameq_following(MediaFrameQueue *f)
{
    // Holds a valid frame only while frameq_remaining is above 1.
    return &f->queue_slots[(f->read_index + f->last_shown + 1) % f->capacity];
}

QueuedFrame *frameq_last(MediaFrameQueue *f)
{
    return &f->queue_slots[f->read_index];
}
