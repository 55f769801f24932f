#pragma once

#include "framework/FFmpegDeleters.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace av::codec {

// Converts audio frames between sample formats, rates and channel layouts
// with libswresample. Owned and used by one audio encoder under its lock.
class AudioResampler {
public:
    AudioResampler();
    ~AudioResampler();

    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    bool init(const AVChannelLayout& inLayout, int inFormat, int inRate, const AVChannelLayout& outLayout,
              int outFormat, int outRate);
    // A new frame owned by the caller, or null on failure. The input pts is
    // taken as a count of input samples and rescaled to the output rate. A
    // frame of 0 samples (no buffers) when the resampler held back all input.
    AVFramePtr convert(const AVFrame* frame);
    // Samples held back by the resampler, as one frame (null when none):
    // called once at the end of a stream.
    AVFramePtr drain();

    bool isInitialized() const { return initialized_; }
    // True when frames of this format, rate and layout are what init set up.
    bool acceptsInput(int format, int rate, const AVChannelLayout& layout) const;
    int defaultOutSamples() const { return defaultOutSamples_; }

private:
    AVFramePtr convertSamples(const uint8_t* const* data, int samples, const AVFrame* props);

    SwrContextPtr context_;
    AVChannelLayout inLayout_{};
    AVChannelLayout outLayout_{};
    int inFormat_ = -1;
    int outFormat_ = -1;
    int inRate_ = 0;
    int outRate_ = 0;
    int defaultOutSamples_ = 0;
    AVFramePtr output_; // reused between conversions
    bool initialized_ = false;
};

} // namespace av::codec
