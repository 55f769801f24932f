/*
 * Adds the sound of extra inputs onto the frames of a main one. configure fixes the target format,
 * rate and channel count and must come first; addInput then converts each input's frames to that
 * target and queues them in a FIFO of its own, and mixInto takes as many samples as the main frame
 * holds from each queue and adds them in place. An input joins only after its queue has reached a
 * prefill level, which absorbs uneven delivery. There is no locking here, so calls must not
 * overlap.
 */
#include "recorder/AudioInputMixer.h"

#include "framework/FFmpegCompat.h"
#include "framework/logging/Logger.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace av::recorder {

namespace {

// Wide must hold the sum of two T values, so the addition cannot overflow before clamping: for 16
// bits, 30000 + 10000 = 40000 becomes 32767 instead of wrapping negative.
template <typename T, typename Wide>
void addClipped(uint8_t* destination, const uint8_t* source, int count)
{
    auto* out = reinterpret_cast<T*>(destination);
    const auto* in = reinterpret_cast<const T*>(source);
    for (int i = 0; i < count; ++i) {
        const Wide sum = static_cast<Wide>(out[i]) + static_cast<Wide>(in[i]);
        out[i] = static_cast<T>(std::clamp<Wide>(sum, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()));
    }
}

// Floating-point samples have their full scale at -1 to 1, so 0.8 + 0.5 is limited to 1.
template <typename T>
void addFloat(uint8_t* destination, const uint8_t* source, int count)
{
    auto* out = reinterpret_cast<T*>(destination);
    const auto* in = reinterpret_cast<const T*>(source);
    for (int i = 0; i < count; ++i)
        out[i] = std::clamp<T>(out[i] + in[i], T(-1), T(1));
}

// Adds `count` values of one plane; false for a format the mixer does not add.
bool addPlane(int format, uint8_t* destination, const uint8_t* source, int count)
{
    // Mapping a planar format to its packed twin lets one case serve both, because within a plane
    // the values are contiguous either way.
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
    case AV_SAMPLE_FMT_S16:
        addClipped<int16_t, int32_t>(destination, source, count);
        return true;
    case AV_SAMPLE_FMT_S32:
        addClipped<int32_t, int64_t>(destination, source, count);
        return true;
    case AV_SAMPLE_FMT_FLT:
        addFloat<float>(destination, source, count);
        return true;
    case AV_SAMPLE_FMT_DBL:
        addFloat<double>(destination, source, count);
        return true;
    default:
        return false;
    }
}

} // namespace

AudioInputMixer::AudioInputMixer() = default;

AudioInputMixer::~AudioInputMixer()
{
    av_channel_layout_uninit(&layout_);
}

void AudioInputMixer::configure(int sampleFormat, int sampleRate, int channels)
{
    // Queues and resamplers were built for the previous target, so they are dropped before it
    // changes.
    inputs_.clear();
    sampleFormat_ = sampleFormat;
    sampleRate_ = sampleRate;
    av_channel_layout_uninit(&layout_);
    layout_ = compat::defaultChannelLayout(channels);
}

bool AudioInputMixer::addInput(int index, const AVFrame* frame)
{
    if (!frame || frame->nb_samples <= 0 || sampleRate_ <= 0)
        return false;
    // This creates the entry on first use, and it stays even if conversion fails below; mixInto
    // skips it while it has no FIFO.
    Input& input = inputs_[index];
    AVChannelLayout inLayout{};
    // An unspecified order carries only a channel count, so the default layout for that count
    // stands in and can be compared and resampled.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&inLayout, &frame->ch_layout);

    AVFramePtr converted;
    const AVFrame* samples = frame;
    const bool same = frame->format == sampleFormat_ && frame->sample_rate == sampleRate_
        && av_channel_layout_compare(&inLayout, &layout_) == 0;
    if (!same) {
        // The resampler is kept between frames and rebuilt only when the input's format, rate or
        // layout changes.
        if (!input.resampler || !input.resampler->acceptsInput(frame->format, frame->sample_rate, inLayout)) {
            input.resampler = std::make_unique<codec::AudioResampler>();
            if (!input.resampler->init(inLayout, frame->format, frame->sample_rate, layout_, sampleFormat_,
                                       sampleRate_)) {
                input.resampler.reset();
                av_channel_layout_uninit(&inLayout);
                return false;
            }
        }
        converted = input.resampler->convert(frame);
        if (!converted) {
            av_channel_layout_uninit(&inLayout);
            return false;
        }
        samples = converted.get();
    }
    av_channel_layout_uninit(&inLayout);
    if (samples->nb_samples <= 0)
        return true; // held back by the resampler

    if (!input.fifo) {
        // One second is the initial capacity; av_audio_fifo_write enlarges the FIFO when a frame
        // does not fit.
        input.fifo.reset(
            av_audio_fifo_alloc(static_cast<AVSampleFormat>(sampleFormat_), layout_.nb_channels, sampleRate_));
        if (!input.fifo)
            return false;
    }
    if (av_audio_fifo_write(input.fifo.get(), reinterpret_cast<void**>(samples->extended_data),
                            samples->nb_samples) < samples->nb_samples)
        return false;
    // Bounded: an input that runs ahead of the main one keeps its newest second.
    const int excess = av_audio_fifo_size(input.fifo.get()) - sampleRate_;
    // Draining removes the oldest samples: at 48000 Hz, 47500 queued plus 1024 new makes 48524, so
    // 524 are dropped.
    if (excess > 0)
        av_audio_fifo_drain(input.fifo.get(), excess);
    return true;
}

bool AudioInputMixer::mixInto(AVFrame* frame)
{
    if (!frame || inputs_.empty())
        return true;
    // The samples are changed in place, so a buffer shared with other references must be copied
    // first. The planes are walked by the configured layout, so the frame must have that channel
    // count.
    if (frame->format != sampleFormat_ || av_frame_make_writable(frame) < 0)
        return false;
    const auto format = static_cast<AVSampleFormat>(sampleFormat_);
    const bool planar = av_sample_fmt_is_planar(format);
    const int channels = layout_.nb_channels;
    const int planes = planar ? channels : 1;
    // For 1024 stereo samples, packed data is one plane of 2048 values, while planar data is two
    // planes of 1024.
    const int valuesPerPlane = planar ? 1 : channels;

    std::vector<uint8_t> scratch;
    for (auto& entry : inputs_) {
        Input& input = entry.second;
        if (!input.fifo)
            continue;
        const int held = av_audio_fifo_size(input.fifo.get());
        // At 48000 Hz each millisecond of prefill stands for 48 samples; the 64-bit product avoids
        // overflow at high rates.
        if (!input.flowing && held >= static_cast<int64_t>(sampleRate_) * kPrefillMs / 1000)
            input.flowing = true;
        if (!input.flowing)
            continue;
        if (held < frame->nb_samples)
            input.flowing = false; // ran dry: fill up again after this frame
        // With 600 samples held and a frame of 1024, the first 600 positions are mixed and the
        // rest keep the main sound alone.
        const int available = std::min(held, frame->nb_samples);
        if (available <= 0)
            continue;
        // For planar data one channel is passed, giving the size of a single plane; alignment 1
        // means no padding, so the planes lie back to back in scratch.
        const int planeBytes = av_samples_get_buffer_size(nullptr, planar ? 1 : channels, available, format, 1);
        scratch.resize(static_cast<size_t>(planeBytes) * static_cast<size_t>(planes));
        std::vector<uint8_t*> pointers(static_cast<size_t>(planes));
        for (int p = 0; p < planes; ++p)
            pointers[static_cast<size_t>(p)] = scratch.data() + static_cast<size_t>(p) * static_cast<size_t>(planeBytes);
        if (av_audio_fifo_read(input.fifo.get(), reinterpret_cast<void**>(pointers.data()), available) < available)
            continue;
        for (int p = 0; p < planes; ++p) {
            if (!addPlane(sampleFormat_, frame->extended_data[p], pointers[static_cast<size_t>(p)],
                          available * valuesPerPlane))
                return false;
        }
    }
    return true;
}

int AudioInputMixer::bufferedSamples(int index) const
{
    // Using find rather than the index operator keeps a query from creating an entry; an unknown
    // input counts as 0.
    const auto found = inputs_.find(index);
    if (found == inputs_.end() || !found->second.fifo)
        return 0;
    return av_audio_fifo_size(found->second.fifo.get());
}

} // namespace av::recorder
