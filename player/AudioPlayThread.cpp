#include "player/AudioPlayThread.h"

#include "player/NullAudioDevice.h"
#include "player/PlayerLog.h"
#include "player/VideoState.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
}

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QDebug>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

AudioPlayThread::AudioPlayThread(VideoState *state)
    : m_pState(state)
{
    qRegisterMetaType<AudioData>("AudioData");
}

AudioPlayThread::~AudioPlayThread()
{
    stopAndJoin();
    m_audioDevice = nullptr;
    if (m_audioOutput) {
        onOutputThread([this] {
            m_audioOutput->stop();
            m_audioOutput->reset();
            m_audioOutput.reset();
        });
    }
    if (m_outputThread) {
        m_outputThread->quit();
        m_outputThread->wait();
    }
    m_outputContext.reset();
    m_outputThread.reset();
    m_resampler.reset();
    m_nullDevice.reset();
    m_playTimeCallback = nullptr;
    m_audioDataCallback = nullptr;
}

bool AudioPlayThread::openAudioDevice(int sampleRate, int channels, int sampleFormat, float volume)
{
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleSize(av_get_bytes_per_sample(AVSampleFormat(sampleFormat)) * 8);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);

    if (device.isNull() || !device.isFormatSupported(format)) {
        qWarning("Raw audio format not supported!");
        openNullOutput(sampleRate, channels);
        return false;
    }
    setVolume(volume);
    if (!m_outputThread) {
        m_outputThread = std::make_unique<QThread>();
        m_outputThread->setObjectName(QStringLiteral("AudioOutput"));
        m_outputContext = std::make_unique<QObject>();
        m_outputContext->moveToThread(m_outputThread.get());
        m_outputThread->start();
    }
    QIODevice *io = nullptr;
    onOutputThread([&] {
        auto output = std::make_unique<QAudioOutput>(device, format);
        io = output->start();
        // A device that cannot be opened may still hand back an object,
        // stopped and in error: look at the state, not only at the pointer.
        if (!io || output->error() == QAudio::OpenError || output->state() == QAudio::StoppedState) {
            output->stop();
            io = nullptr;
            return;
        }
        m_audioOutput = std::move(output);
    });
    if (!io) {
        qWarning("Raw audio format not supported!");
        openNullOutput(sampleRate, channels);
        return false;
    }
    m_audioDevice = io;
    return true;
}

void AudioPlayThread::onOutputThread(const std::function<void()> &fn)
{
    // Handed over under a lock of this code's own, held until the wait
    // begins, rather than through Qt's blocking connection alone: what each
    // side wrote before is then seen by the other (and by the tools that
    // check this, which cannot look into Qt's own locks).
    std::mutex handOver;
    std::condition_variable doneCond;
    bool done = false;
    std::unique_lock<std::mutex> lock(handOver);
    QMetaObject::invokeMethod(
        m_outputContext.get(),
        [&] {
            std::lock_guard<std::mutex> guard(handOver);
            fn();
            done = true;
            doneCond.notify_one();
        },
        Qt::QueuedConnection);
    doneCond.wait(lock, [&done] { return done; });
}

void AudioPlayThread::openNullOutput(int sampleRate, int channels)
{
    qCInfo(lcAudioPlayThread) << "[AudioPlayThread] no sound device, pacing with the null output";
    m_nullDevice = std::make_unique<NullAudioDevice>(sampleRate * channels * 2);
    m_audioDevice = m_nullDevice.get();
}

bool AudioPlayThread::initResampler(AVCodecContext *ctx, int outFormat, VideoState *state)
{
    if (!ctx || !state || !state->audio_sink_filter)
        return false;
    AVChannelLayout inLayout{};
    if (av_buffersink_get_ch_layout(state->audio_sink_filter, &inLayout) < 0)
        return false;
    const auto inFormat = AVSampleFormat(av_buffersink_get_format(state->audio_sink_filter));
    SwrContext *swr = nullptr;
    const int ret = swr_alloc_set_opts2(&swr, &ctx->ch_layout, AVSampleFormat(outFormat), ctx->sample_rate,
                                        &inLayout, inFormat, ctx->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (ret < 0 || !swr) {
        swr_free(&swr);
        return false;
    }
    swr_init(swr);
    m_resampler.reset(swr);
    return true;
}

float AudioPlayThread::volume() const
{
    return m_audioOutput ? m_volume.load() : 0.0f;
}

void AudioPlayThread::setVolume(float volume)
{
    m_volume = volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume);
}

void AudioPlayThread::run()
{
    VideoState *is = m_pState;
    qCDebug(lcAudioPlayThread) << "[AudioPlayThread] run start, m_pState:" << static_cast<void *>(is);
    if (!is)
        return;
    qCDebug(lcAudioPlayThread) << "[AudioPlayThread] VideoState* is:" << static_cast<void *>(is)
                               << ", abort_request:" << is->abort_request.load();
    for (;;) {
        if (exitRequested()) {
            qCDebug(lcAudioPlayThread) << "[AudioPlayThread] m_exit set, exit.";
            break;
        }
        if (is->abort_request) {
            qCDebug(lcAudioPlayThread) << "[AudioPlayThread] abort_request set, exit.";
            break;
        }
        if (is->paused) {
            qCDebug(lcPlayerTrace) << "[AudioPlayThread] paused, wait.";
            waitFor(10);
            continue;
        }
        qCDebug(lcPlayerTrace) << "[AudioPlayThread] call audio_decode_frame, loop:" << m_loop
                                   << ", sampq size:" << frameq_remaining(&is->sampq);
        const int written = audio_decode_frame(is);
        qCDebug(lcPlayerTrace) << "[AudioPlayThread] audio_decode_frame ret:" << written << ", loop:" << m_loop;
        ++m_loop;
        if (written < 0) {
            qCWarning(lcAudioPlayThread) << "[AudioPlayThread] audio_decode_frame failed, exit.";
            break;
        }
        const double clock = is->audio_clock;
        // The byte rate comes from the frame just played, not from the codec
        // context, which the decode thread updates when the format changes.
        const int bytesPerSecond = m_bytesPerSecond;
        if (!std::isnan(clock) && is->auddec.avctx) {
            if (bytesPerSecond > 0) {
                // A frame that was still being written when pause came must
                // not move the frozen clock.
                if (clock_set_at_running(&is->audio_clk, clock - double(written) / bytesPerSecond,
                                         is->audio_clock_serial, av_gettime_relative() / 1000000.0))
                    clock_follow(&is->external_clk, &is->audio_clk);
            }
        }
    }
    qCDebug(lcAudioPlayThread) << "[AudioPlayThread] run end, abort_request:" << is->abort_request.load()
                               << ", m_exit:" << (m_exit ? int(m_exit->load()) : -1);
}

double AudioPlayThread::liveBacklogSeconds(VideoState *is, const QueuedFrame *af) const
{
    double device = 0;
    if (m_audioOutput && m_bytesPerSecond > 0)
        device = double(std::max(0, m_audioOutput->bufferSize() - m_audioOutput->bytesFree())) / m_bytesPerSecond;
    double audio = device + af->duration + frameq_remaining(&is->sampq) * af->duration;
    if (AVStream *st = is->audio_st.load())
        audio += is->audioq.duration * av_q2d(st->time_base);

    // Only what both streams hold is latency: audio that merely arrives
    // ahead of its pictures must wait for them, or every picture is late.
    // Measured against the frame about to play, so that each dropped frame
    // lowers it at once, before the video threads have reacted.
    AVStream *vst = is->video_st.load();
    if (!vst || (vst->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return audio;
    const double video = is->newest_video_pts - af->pts + device;
    // Unknown, or a timestamp jump between the streams: no decision.
    if (std::isnan(video) || std::fabs(video) > 10.0)
        return NAN;
    return std::min(audio, video);
}

void AudioPlayThread::writeToDevice(const uint8_t *data, qint64 size)
{
    std::vector<int16_t> scaled;
    const float volume = m_volume;
    if (m_audioOutput && volume < 1.0f) {
        scaled.resize(size_t(size) / 2);
        std::memcpy(scaled.data(), data, scaled.size() * 2);
        for (int16_t &s : scaled)
            s = int16_t(s * volume);
        data = reinterpret_cast<const uint8_t *>(scaled.data());
        size = qint64(scaled.size()) * 2;
    }
    qint64 offset = 0;
    while (offset < size) {
        // Qt's PulseAudio output fails (and warns) on a write into a full
        // stream once its volume is below 1: ask first.
        const bool full = m_audioOutput && m_audioOutput->bytesFree() <= 0;
        const qint64 n =
            full ? 0 : m_audioDevice->write(reinterpret_cast<const char *>(data) + offset, size - offset);
        if (n < 0)
            return;
        if (n == 0) {
            // The device is full: wait for it to drain, but let a stop or an
            // abort end the wait instead of spinning.
            if (exitRequested() || m_pState->abort_request)
                return;
            waitFor(2, &m_pState->abort_request);
            continue;
        }
        offset += n;
    }
}

int AudioPlayThread::audio_decode_frame(VideoState *is)
{
    QueuedFrame *af = nullptr;
    for (;;) {
        while (frameq_remaining(&is->sampq) == 0) {
            // Ended only once the decoder has delivered its last frame too,
            // not merely when the reader has reached the end of the input.
            if (is->eof && is->auddec.finished_serial == is->audioq.serial)
                return -1;
            av_usleep(1000);
            if (is->abort_request)
                return -1;
            if (exitRequested())
                break;
        }
        if (is->abort_request || exitRequested())
            return -1;
        af = frameq_peek_readable(&is->sampq);
        if (!af)
            return -1;
        frameq_next(&is->sampq);
        if (af->serial != is->audioq.serial)
            continue;
        // A live input plays at the speed it was asked for; only then is a
        // backlog latency rather than the user's choice.
        const bool live = is->realtime && is->playback_speed == 1.0;
        const bool wasCatchingUp = m_catchingUp;
        if (!drop_for_live_backlog(live, live ? liveBacklogSeconds(is, af) : 0.0, &m_catchingUp)) {
            if (wasCatchingUp)
                qCInfo(lcAudioPlayThread) << "[AudioPlayThread] caught up with the live input after dropping"
                                          << m_droppedFrames << "audio frames";
            break;
        }
        if (!wasCatchingUp) {
            qCInfo(lcAudioPlayThread) << "[AudioPlayThread] live backlog of" << liveBacklogSeconds(is, af)
                                      << "s, dropping audio to catch up";
            m_droppedFrames = 0;
        }
        ++m_droppedFrames;
    }

    AVFrame *frame = af->frame;
    const int channels = frame->ch_layout.nb_channels;
    // A frame without samples gives an error code here; it is played as an
    // empty frame, not taken for a failure that would end the sound for good.
    const int size =
        std::max(0, av_samples_get_buffer_size(nullptr, channels, frame->nb_samples, AV_SAMPLE_FMT_S16, 1));
    m_bytesPerSecond = av_samples_get_buffer_size(nullptr, channels, frame->sample_rate, AV_SAMPLE_FMT_S16, 1);

    std::vector<uint8_t> buffer;
    if (size > 0) {
        try {
            buffer.assign(frame->data[0], frame->data[0] + size);
        } catch (const std::bad_alloc &) {
            return 0;
        }
    }

    if (m_sendingAudioData) {
        AudioData record;
        if (size > 0) {
            if (size > AudioData::kCapacity)
                qCWarning(lcAudioPlayThread) << "Audio frame too large, data_size:" << size
                                             << ", buffer_len:" << AudioData::kCapacity << ", will truncate";
            const int len = std::min(size, int(AudioData::kCapacity));
            std::memcpy(record.data, buffer.data(), size_t(len));
            record.length = uint16_t(len);
            if (m_audioDataCallback) {
                try {
                    m_audioDataCallback(record);
                } catch (...) {
                    qCWarning(lcAudioPlayThread) << "Exception in visual data callback";
                }
            }
        } else {
            qCWarning(lcAudioPlayThread) << "Invalid audio data size:" << size;
        }
    }

    if (m_audioDevice && size > 0)
        writeToDevice(buffer.data(), size);

    if (std::isnan(af->pts)) {
        is->audio_clock = NAN;
    } else {
        const double base = is->speed_base_clock;
        is->audio_clock = base + (af->pts + double(frame->nb_samples) / frame->sample_rate - base) * is->playback_speed;
    }
    is->audio_clock_serial = af->serial;

    if (m_playTimeCallback)
        m_playTimeCallback();
    return size;
}
