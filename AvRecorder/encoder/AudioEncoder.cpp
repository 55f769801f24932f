/*
 * Encodes mono float audio at 48000 Hz, recutting incoming frames to the length the codec demands.
 * Open picks and opens a codec and creates the sample queue; PushFrame fills that queue and sends
 * a chunk whenever a whole codec frame is waiting. Packets are then fetched through the base
 * class's Encode. The queue and _fifoPts belong together: the stamp is that of the oldest queued
 * sample. A flush sends the remainder and must come before Close, which discards whatever is still
 * queued.
 */
#include "AvRecorder/encoder/AudioEncoder.h"

#include "AvRecorder/basic/DebugPrint.h"
#include "AvRecorder/encoder/CodecSupport.h"
#include "AvRecorder/basic/Frame.h"
#include "AvRecorder/encoder/UsableEncoderProbe.h"

#include <QDebug>
#include <QString>

namespace {
constexpr const char *kSource = "AvRecorder/encoder/audio_encoder";
// Nothing here resamples, so frames at another rate are refused by _Accepts.
constexpr int kSampleRate = 48000;
} // namespace

Encoder<MediaType::AUDIO>::~Encoder()
{
    Close();
}

bool Encoder<MediaType::AUDIO>::Open(const AudioEncoderSettings &settings, const AVFormatContext *outputContext)
{
    Close();
    opened = false;
    qDebug() << "AudioEncoder::Open: Initializing audio encoder with bitrate" << settings.bitrate << ", name:"
             << (settings.codec.empty() ? QStringLiteral("<auto>") : QString::fromStdString(settings.codec));
    if (!_Init(settings, outputContext)) {
        qDebug() << "AudioEncoder::Open failed: Audio encoder initialization failed";
        return false;
    }
    const int rc = avcodec_open2(_codecCtx.get(), _codec, nullptr);
    if (rc < 0) {
        qDebug() << "AudioEncoder::Open failed: Cannot open audio codec. Error:" << avrecorder::ErrorText(rc).c_str() << "("
                           << rc << ")";
        qDebug() << "Codec name:" << _codec->name << "ID:" << int(_codec->id);
        qDebug() << "Sample rate:" << _codecCtx->sample_rate << "Channels:" << _codecCtx->ch_layout.nb_channels;
        return false;
    }
    // Opening may have exchanged planar for packed float (the same bytes for
    // one channel): the queue holds what the codec takes.
    _fifo.reset(av_audio_fifo_alloc(_codecCtx->sample_fmt, _codecCtx->ch_layout.nb_channels,
                                    std::max(_codecCtx->frame_size, 1024) * 2));
    if (!_fifo) {
        qDebug() << "AudioEncoder::Open failed: Audio encoder initialization failed";
        return false;
    }
    // The first pushed frame replaces this, because the queue starts out empty.
    _fifoPts = 0;
    opened = true;
    qDebug() << "AudioEncoder::Open: Audio encoder opened successfully";
    return true;
}

// Chooses the codec and fills in the context without opening it; these fields have to be set
// before avcodec_open2.
bool Encoder<MediaType::AUDIO>::_Init(const AudioEncoderSettings &settings, const AVFormatContext *outputContext)
{
    const AVOutputFormat *format = outputContext ? outputContext->oformat : nullptr;
    // An unknown name gives null just like an empty one, so both fall through to the container's
    // default and then to AAC.
    _codec = settings.codec.empty() ? nullptr : avcodec_find_encoder_by_name(settings.codec.c_str());
    if (!_codec && format && format->audio_codec != AV_CODEC_ID_NONE)
        _codec = avcodec_find_encoder(format->audio_codec);
    if (!_codec)
        _codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!_codec) {
        AVR_PRINT(kSource, "Encoder<0>::_Init", "audio avcodec_find_encoder failed");
        return false;
    }
    _codecCtx.reset(avcodec_alloc_context3(_codec));
    if (!_codecCtx) {
        AVR_PRINT(kSource, "Encoder<0>::_Init", "avcodec_alloc_context3 failed");
        return false;
    }
    _codecCtx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    _codecCtx->bit_rate = settings.bitrate;
    _codecCtx->sample_rate = kSampleRate;
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&_codecCtx->ch_layout, &mono);
    // Such containers keep the codec's set-up data in their own header, so the encoder must put it
    // in extradata instead of the packets.
    if (format && (format->flags & AVFMT_GLOBALHEADER))
        _codecCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return true;
}

// With a 1024-sample codec frame and pushes of 480 at pts 0, 480 and 960, the third push brings
// the queue to 1440: one chunk leaves with pts 0, 416 samples stay, and _fifoPts becomes 1024.
bool Encoder<MediaType::AUDIO>::PushFrame(AVFrame *frame, bool isFlush, int64_t pts)
{
    if (isFlush) {
        // What is left of the last codec frame goes out before the end: as a
        // short frame where the codec takes one, else padded with silence.
        const int left = _fifo ? av_audio_fifo_size(_fifo.get()) : 0;
        if (left > 0 && _codecCtx) {
            // With 416 samples left and a frame size of 1024, the last frame is 416 long if the
            // codec allows it, else 1024.
            const bool shortLast = _codec && (_codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
            if (!_SendQueued(left, shortLast ? left : _codecCtx->frame_size))
                return false;
        }
        // A null frame starts draining: Encode then yields the delayed packets until the codec
        // reports its end, and the codec takes no further frames.
        return _Send(nullptr);
    }
    if (!frame)
        return false;
    if (!_codecCtx || !_fifo || !_Accepts(frame)) {
        AVR_PRINT(kSource, "Encoder<0>::PushFrame", "avcodec_send_frame failed: %d", AVERROR(EINVAL));
        return false;
    }
    const int frameSize = _codecCtx->frame_size;
    // The queue stays empty on this path, so a later flush finds nothing left over. The pts is
    // written into the caller's frame.
    if (frameSize <= 0) { // the codec takes frames of any length
        frame->pts = pts;
        return _Send(frame);
    }
    // While samples are still waiting, the pts argument is not used: stamps run on by sample count
    // from the oldest one.
    if (av_audio_fifo_size(_fifo.get()) == 0)
        _fifoPts = pts;
    // The queue grows by itself when a frame exceeds its free space; a short or negative result
    // therefore means failure.
    if (av_audio_fifo_write(_fifo.get(), reinterpret_cast<void **>(frame->extended_data), frame->nb_samples)
        < frame->nb_samples) {
        AVR_PRINT(kSource, "Encoder<0>::PushFrame", "avcodec_send_frame failed: %d", AVERROR(ENOMEM));
        return false;
    }
    // One long input can fill several codec frames: 2500 samples at 1024 each give two chunks and
    // leave 452 queued.
    while (av_audio_fifo_size(_fifo.get()) >= frameSize) {
        if (!_SendQueued(frameSize, frameSize))
            return false;
    }
    return true;
}

bool Encoder<MediaType::AUDIO>::_Accepts(const AVFrame *frame) const
{
    // Same rate and channels; the same sample layout, where planar and packed
    // are one layout for a single channel.
    const AVSampleFormat have = static_cast<AVSampleFormat>(frame->format);
    const AVSampleFormat want = _codecCtx->sample_fmt;
    const int channels = _codecCtx->ch_layout.nb_channels;
    // Mono FLT passes for FLTP, since one channel has the same bytes either way; with two channels
    // the samples would be interleaved differently, so the formats must match exactly.
    const bool sameLayout = have == want
        || (channels == 1 && av_get_packed_sample_fmt(have) == av_get_packed_sample_fmt(want));
    return frame->nb_samples > 0 && frame->ch_layout.nb_channels == channels
        && frame->sample_rate == _codecCtx->sample_rate && sameLayout;
}

bool Encoder<MediaType::AUDIO>::_SendQueued(int samples, int frameSamples)
{
    // A fresh frame each time: the codec may keep a reference to the last
    // one it was sent.
    avrecorder::FramePtr chunk(Frame<MediaType::AUDIO>::Alloc(_codecCtx->sample_fmt, &_codecCtx->ch_layout,
                                                              _codecCtx->sample_rate, frameSamples));
    if (!chunk || av_audio_fifo_read(_fifo.get(), reinterpret_cast<void **>(chunk->extended_data), samples) < samples) {
        AVR_PRINT(kSource, "Encoder<0>::PushFrame", "avcodec_send_frame failed: %d", AVERROR(ENOMEM));
        return false;
    }
    chunk->pts = _fifoPts;
    // Advanced by the real samples, not the padded length, and before sending: they have left the
    // queue even if the codec refuses the chunk.
    _fifoPts += samples;
    return _Send(chunk.get());
}

bool Encoder<MediaType::AUDIO>::_Send(AVFrame *frame)
{
    // The codec takes its own reference to the data, so the caller still owns and frees the frame.
    const int rc = _codecCtx ? avcodec_send_frame(_codecCtx.get(), frame) : AVERROR(EINVAL);
    if (rc < 0) {
        AVR_PRINT(kSource, "Encoder<0>::PushFrame", "avcodec_send_frame failed: %d", rc);
        return false;
    }
    return true;
}

// Can be called repeatedly, or before any Open, since resetting empty pointers does nothing.
void Encoder<MediaType::AUDIO>::Close()
{
    _codecCtx.reset();
    _fifo.reset();
    _fifoPts = 0;
}

std::vector<std::string> &Encoder<MediaType::AUDIO>::GetUsableEncoders()
{
    static std::vector<std::string> usable;
    // An empty result is not remembered: if no encoder opened, the next call probes again.
    if (usable.empty()) {
        AudioEncoderSettings settings;
        settings.bitrate = 128000;
        const auto rank = [](const std::string &name) {
            if (name == "aac" || name == "libfdk_aac")
                return 0;
            if (name == "libopus" || name == "opus")
                return 1;
            if (name == "libmp3lame")
                return 2;
            return 100;
        };
        // A name this FFmpeg lacks is not tried: Open would quietly take the
        // container's default encoder under that name.
        const auto present = [](const char *name) { return avcodec_find_encoder_by_name(name) != nullptr; };
        usable = avrecorder::ProbeUsableEncoders<Encoder<MediaType::AUDIO>>(
            QStringLiteral("AudioEncoder"), {"aac", "libfdk_aac", "libopus", "opus", "libmp3lame"}, settings, rank,
            present);
    }
    return usable;
}
