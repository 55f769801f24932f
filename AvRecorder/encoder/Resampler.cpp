/*
 * Turns arbitrary-length blocks of one input's samples into output frames by passing them through
 * two queues with swresample between them. Open must succeed before Convert does any work, because
 * a failed Open drops the context that Convert checks for. Convert drains the input queue, writes
 * each result into one reused frame and copies it to the output queue, which the owner empties.
 */
#include "AvRecorder/encoder/Resampler.h"

#include "AvRecorder/basic/DebugPrint.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace {
constexpr const char *kSource = "AvRecorder/encoder/audio_mixer";
constexpr const char *kOpen = "Resampler::Open";
} // namespace

// Leaves both queues as they are; Open's Init calls empty them.
void Resampler::_Free()
{
    _swrFrame.reset();
    _swrCtx.reset();
}

bool Resampler::Open(int inChannels, int inSampleRate, AVSampleFormat inFormat, int outChannels, int outSampleRate,
                     AVSampleFormat outFormat, int outFrameSize)
{
    _Free();
    _swrCtx.reset(swr_alloc());
    if (!_swrCtx) {
        AVR_PRINT(kSource, kOpen, "swr_alloc failed");
        return false;
    }
    AVChannelLayout inLayout {};
    AVChannelLayout outLayout {};
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_default(&outLayout, outChannels);
    av_opt_set_chlayout(_swrCtx.get(), "in_chlayout", &inLayout, 0);
    av_opt_set_int(_swrCtx.get(), "in_sample_rate", inSampleRate, 0);
    av_opt_set_sample_fmt(_swrCtx.get(), "in_sample_fmt", inFormat, 0);
    // 20 ms of input per conversion.
    if (!_fromQueue.Init(inChannels, inSampleRate, inFormat, inSampleRate / 100 * 2)) {
        AVR_PRINT(kSource, kOpen, "_fromQueue.Init failed");
        _Free();
        return false;
    }
    av_opt_set_chlayout(_swrCtx.get(), "out_chlayout", &outLayout, 0);
    av_opt_set_int(_swrCtx.get(), "out_sample_rate", outSampleRate, 0);
    av_opt_set_sample_fmt(_swrCtx.get(), "out_sample_fmt", outFormat, 0);
    // The options set above take effect only here, so they must all come first.
    if (swr_init(_swrCtx.get()) < 0) {
        _Free();
        AVR_PRINT(kSource, kOpen, "swr_init(_swrCtx) failed\n");
        return false;
    }
    if (!_toQueue.Init(outChannels, outSampleRate, outFormat, outFrameSize)) {
        AVR_PRINT(kSource, kOpen, "_toQueue.Init failed");
        _Free();
        return false;
    }
    _swrFrame.reset(Frame<MediaType::AUDIO>::Alloc(outFormat, &outLayout, outSampleRate, outSampleRate / 100 * 2));
    if (!_swrFrame) {
        AVR_PRINT(kSource, kOpen, "Alloc _swrFrame failed");
        _Free();
        return false;
    }
    _outChannels = outChannels;
    _outBytesPerSample = av_get_bytes_per_sample(outFormat);
    return true;
}

bool Resampler::Convert(const uint8_t *bytes, int length)
{
    if (!bytes || !_swrCtx)
        return false;
    _fromQueue.Push(bytes, length);
    // Pop yields complete frames only, so a remainder shorter than 20 ms waits for the next call.
    while (AVFrame *popped = _fromQueue.Pop()) {
        // Pop hands over ownership; the holder frees the frame on the error return too.
        avrecorder::FramePtr frame(popped);
        const int produced = swr_convert(_swrCtx.get(), _swrFrame->extended_data, _swrFrame->nb_samples,
                                         const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
        if (produced < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(produced, text, sizeof text);
            AVR_PRINT(kSource, "Resampler::Convert", "swr_convert failed %d %s", produced, text);
            return false;
        }
        // The resampler may hold samples back, so the size comes from the count produced, not the
        // frame's capacity: 882 stereo float samples give 882 * 2 * 4 = 7056 bytes.
        _toQueue.Push(_swrFrame->data[0], produced * _outChannels * _outBytesPerSample);
    }
    return true;
}
