/*
 * Opens the audio device with the audio codec's sample rate and channel count, in signed 16-bit
 * samples, then prepares the resampler; the result is only logged, so the worker ends the same way
 * on failure.
 */
#include "player/StartPlayThread.h"

#include "player/AudioPlayThread.h"
#include "player/PlayerLog.h"
#include "player/VideoStateData.h"

StartPlayThread::StartPlayThread(AudioPlayThread *audioPlayThread, VideoStateData *data)
    : m_audioPlayThread(audioPlayThread)
    , m_data(data)
{
}

StartPlayThread::~StartPlayThread()
{
    stopAndJoin();
}

void StartPlayThread::run()
{
    if (exitRequested())
        return;
    bool ret = false;
    if (m_data) {
        AVCodecContext *ctx = m_data->codecContext(AVMEDIA_TYPE_AUDIO);
        VideoState *is = m_data->state();
        if (ctx && m_audioPlayThread) {
            ret = m_audioPlayThread->openAudioDevice(ctx->sample_rate, ctx->ch_layout.nb_channels,
                                                     AV_SAMPLE_FMT_S16, 1.0f);
            // The resampler is set up only once the device is open.
            if (ret)
                ret = m_audioPlayThread->initResampler(ctx, AV_SAMPLE_FMT_S16, is);
        }
    }
    qCDebug(lcStartPlayThread) << "[StartPlayThread] run finished, ret=" << ret;
}
