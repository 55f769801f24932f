#pragma once

#include "AvRecorder/encoder/Resampler.h"

#include <atomic>
#include <memory>
#include <string>

// One input of the audio mixer, or its output (which has no resampler).
// `volume` is written by the GUI thread and `level` by the mixing thread
// while the other reads: single floats, accessed atomically without a lock.
struct AudioInfo
{
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;  // kept; the mix goes by `format`
    int format = AV_SAMPLE_FMT_NONE;
    std::string name;  // "input<index>" or "output"
    std::unique_ptr<Resampler> resampler;
    // The volume-scaled first sample of the last frame mixed from this input.
    std::atomic<float> level { 0.0f };
    std::atomic<float> volume { 1.0f };
};
