#pragma once

#include "framework/FFmpegDeleters.h"
#include "framework/codec/AudioResampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <map>
#include <memory>

namespace av::recorder {

// Mixes further sound inputs into the main input's frames: each further
// input is first converted to the main input's format, rate and layout, then
// kept in a FIFO of its own (at most one second: an input that runs ahead
// loses its oldest samples), and added, sample by sample with clipping, into
// the main frames as they pass. The inputs deliver on their own schedules:
// an input is mixed in only once it holds kPrefillMs of sound, and after it
// ran dry it fills up again first, so that delivery jitter does not chop its
// sound into pieces. An input that has not filled up adds silence.
//
// Used by one thread (the audio recorder's processing thread).
class AudioInputMixer {
public:
    static constexpr int kPrefillMs = 100;

    AudioInputMixer();
    ~AudioInputMixer();

    AudioInputMixer(const AudioInputMixer&) = delete;
    AudioInputMixer& operator=(const AudioInputMixer&) = delete;

    // The output format: that of the main input's frames. Drops what the
    // inputs held.
    void configure(int sampleFormat, int sampleRate, int channels);

    // Buffers a frame of further input `input` (any format). False when it
    // could not be converted.
    bool addInput(int input, const AVFrame* frame);

    // Adds the further inputs into `frame` (the main input's, in the output
    // format), which is made writable first (it may share its buffers).
    // False when the frame could not be made writable or its format is not
    // one the mixer adds; the frame then passes unmixed.
    bool mixInto(AVFrame* frame);

    // Samples buffered for `input`.
    int bufferedSamples(int input) const;
    bool hasInputs() const { return !inputs_.empty(); }

private:
    struct Input {
        std::unique_ptr<codec::AudioResampler> resampler;
        AVAudioFifoPtr fifo;
        bool flowing = false; // holds enough to be mixed in
    };

    int sampleFormat_ = -1;
    int sampleRate_ = 0;
    AVChannelLayout layout_{};
    std::map<int, Input> inputs_;
};

} // namespace av::recorder
