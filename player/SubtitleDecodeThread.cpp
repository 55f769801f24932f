/*
 * Takes a free slot of the subtitle queue, decodes straight into it and pushes it only if the
 * subtitle is text, so a dropped bitmap leaves the slot for the next round.
 */
#include "player/SubtitleDecodeThread.h"

#include "player/VideoState.h"

SubtitleDecodeThread::SubtitleDecodeThread(VideoState *state)
    : m_pState(state)
{
}

SubtitleDecodeThread::~SubtitleDecodeThread()
{
    stopAndJoin();
}

void SubtitleDecodeThread::run()
{
    VideoState *is = m_pState;
    if (!is)
        return;
    for (;;) {
        if (exitRequested())
            break;
        QueuedFrame *sp = frameq_peek_writable(&is->subpq);
        if (!sp)
            break;
        const int got = decoder_decode_frame(&is->subdec, nullptr, &sp->sub);
        if (got < 0)
            break;
        if (got == 0)
            continue;
        if (sp->sub.format == 0) {
            avsubtitle_free(&sp->sub);
            continue;
        }
        // AVSubtitle times count microseconds: 2500000 becomes 2.5 seconds, and a missing time
        // becomes 0.
        sp->pts = sp->sub.pts != AV_NOPTS_VALUE ? sp->sub.pts / double(AV_TIME_BASE) : 0;
        sp->serial = is->subdec.packet_serial;
        sp->width = is->subdec.avctx->width;
        sp->height = is->subdec.avctx->height;
        sp->uploaded = 0;
        frameq_push(&is->subpq);
    }
}
