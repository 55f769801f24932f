#include "AvRecorder/encoder/AudioMixer.h"

#include "AvRecorder/basic/DebugPrint.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char *kSource = "AvRecorder/encoder/audio_mixer";

// An input this many frames ahead of another is cut back (and an input that
// delivers nothing is mixed as silence past it).
constexpr int MaxLead = 10;
// When every input holds more than this, all are cut back to two frames.
constexpr int MaxBacklog = 20;

float softClip(float v)
{
    if (v > 0.8f)
        return (v - 0.8f) * 0.3f + 0.8f;
    if (v < -0.8f)
        return (v + 0.8f) * 0.3f - 0.8f;
    return v;
}

void dropFrames(SampleFrameQueue &queue, int count)
{
    for (int i = 0; i < count; ++i)
        avrecorder::FramePtr(queue.Pop());
}

} // namespace

AudioMixer::~AudioMixer()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _CloseLocked();
}

AudioInfo *AudioMixer::_Find(uint32_t index)
{
    for (auto &input : _inputs) {
        if (input.first == index)
            return input.second.get();
    }
    return nullptr;
}

bool AudioMixer::AddAudioInput(uint32_t index, int sampleRate, int channels, int bitsPerSample, int format)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_inited) {
        AVR_PRINT(kSource, "AudioMixer::AddAudioInput", "AddAudioInput called after init");
        return false;
    }
    if (_Find(index)) {
        AVR_PRINT(kSource, "AudioMixer::AddAudioInput", "AddAudioInput duplicate index %u", index);
        return false;
    }
    auto info = std::make_unique<AudioInfo>();
    info->sampleRate = sampleRate;
    info->channels = channels;
    info->bitsPerSample = bitsPerSample;
    info->format = format;
    info->name = "input" + std::to_string(index);
    _inputs.emplace_back(index, std::move(info));
    return true;
}

bool AudioMixer::AddAudioOutput(int sampleRate, int channels, int bitsPerSample, int format)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_inited) {
        AVR_PRINT(kSource, "AudioMixer::AddAudioOutput", "AddAudioOutput called after init");
        return false;
    }
    // The mix adds 32-bit float samples: any other output would be read and
    // written past the end of its frames.
    if (format != AV_SAMPLE_FMT_FLT && format != AV_SAMPLE_FMT_FLTP) {
        AVR_PRINT(kSource, "AudioMixer::AddAudioOutput", "AddAudioOutput unsupported sample format %d", format);
        return false;
    }
    _output.sampleRate = sampleRate;
    _output.channels = channels;
    _output.bitsPerSample = bitsPerSample;
    _output.format = format;
    _output.name = "output";
    return true;
}

bool AudioMixer::SetOutFrameSize(int frameSize)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_inited && frameSize == _outFrameSize)
        return true;
    // Until this succeeds, Convert touches nothing of what is replaced here.
    _inited = false;
    _outFrameSize = frameSize;
    for (auto &input : _inputs) {
        AudioInfo &info = *input.second;
        info.resampler = std::make_unique<Resampler>();
        if (!info.resampler->Open(info.channels, info.sampleRate, AVSampleFormat(info.format), _output.channels,
                                  _output.sampleRate, AVSampleFormat(_output.format), frameSize)) {
            AVR_PRINT(kSource, "AudioMixer::SetOutFrameSize", "Resampler::Open failed for input %s",
                      info.name.c_str());
            return false;
        }
    }
    AVChannelLayout layout {};
    av_channel_layout_default(&layout, _output.channels);
    _outputFrame.reset(Frame<MediaType::AUDIO>::Alloc(AVSampleFormat(_output.format), &layout, _output.sampleRate,
                                                      frameSize));
    if (!_outputFrame) {
        AVR_PRINT(kSource, "AudioMixer::SetOutFrameSize", "Alloc _outputFrame failed");
        return false;
    }
    _inited = true;
    return true;
}

AVFrame *AudioMixer::Convert(uint32_t index, const uint8_t *bytes, int length)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_inited)
        return nullptr;
    AudioInfo *info = _Find(index);
    if (!info) {
        AVR_PRINT(kSource, "AudioMixer::Convert", "Audio input index %u not found", index);
        return nullptr;
    }
    if (!info->resampler->Convert(bytes, length)) {
        AVR_PRINT(kSource, "AudioMixer::Convert", "Resampler::Convert failed");
        return nullptr;
    }
    return _Mix();
}

AVFrame *AudioMixer::_Mix()
{
    if (_inputs.empty())
        return nullptr;
    // Frames queued per input, the one being filled included: an input with
    // fewer than 2 has no complete frame.
    int most = 0;
    for (auto &input : _inputs)
        most = std::max(most, input.second->resampler->ToQueue().Size());
    // The counts of the inputs that have a frame to mix.
    int min = 0;
    int max = 0;
    SampleFrameQueue *fullest = nullptr;
    bool allHaveFrames = true;
    for (auto &input : _inputs) {
        SampleFrameQueue &queue = input.second->resampler->ToQueue();
        const int count = queue.Size();
        if (count < 2) {
            // Wait for a late input, but only while no other is more than
            // MaxLead frames ahead: past that it is mixed as silence, so a
            // muted or dead input never stops the others.
            if (most - count <= MaxLead)
                return nullptr;
            allHaveFrames = false;
            continue;
        }
        if (!fullest || count < min)
            min = count;
        if (!fullest || count > max) {
            max = count;
            fullest = &queue;
        }
    }
    if (!fullest)
        return nullptr;

    // Drift rule 1: an input running ahead loses its surplus.
    if (max - min > MaxLead)
        dropFrames(*fullest, max - min);

    // The encoder may still hold a reference to the previous frame's buffer.
    if (av_frame_make_writable(_outputFrame.get()) < 0)
        return nullptr;
    const int samples = _outputFrame->nb_samples * (av_sample_fmt_is_planar(AVSampleFormat(_output.format))
                                                        ? 1 : _outputFrame->ch_layout.nb_channels);
    float *out = reinterpret_cast<float *>(_outputFrame->data[0]);
    std::fill(out, out + samples, 0.0f);

    for (auto &input : _inputs) {
        AudioInfo &info = *input.second;
        SampleFrameQueue &queue = info.resampler->ToQueue();
        if (queue.Size() < 2) {
            info.level.store(0.0f, std::memory_order_relaxed);
            continue;
        }
        // Drift rule 2: when every input lags far behind, all catch up.
        if (allHaveFrames && min > MaxBacklog)
            dropFrames(queue, min - 2);
        avrecorder::FramePtr frame(queue.Pop());
        const float volume = info.volume.load(std::memory_order_relaxed);
        const float *in = reinterpret_cast<const float *>(frame->data[0]);
        info.level.store(volume * in[0], std::memory_order_relaxed);
        for (int i = 0; i < samples; ++i)
            out[i] += softClip(volume * in[i]);
    }
    return _outputFrame.get();
}

AudioInfo *AudioMixer::GetInputInfo(uint32_t index)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _Find(index);
}

void AudioMixer::_CloseLocked()
{
    _inited = false;
    _inputs.clear();
    _outputFrame.reset();
    _outFrameSize = 0;
}

bool AudioMixer::Close()
{
    // Also after a failed SetOutFrameSize: the inputs go, so that the next
    // set of inputs can reuse their indices.
    std::lock_guard<std::mutex> lock(_mutex);
    _CloseLocked();
    return true;
}
