#pragma once

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <cstdint>

// The format in which an audio capturer delivers its bytes: interleaved
// samples, one block of all channels per sample instant.
struct AudioFormat
{
    // Whether the samples are integers or floats: bits per sample alone does
    // not say (32-bit samples come both ways).
    enum FormatTag : uint16_t {
        PcmTag = 1,
        IeeeFloatTag = 3,
    };

    int sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    int avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t formatTag = PcmTag;

    // The packed FFmpeg sample format of these bytes, from the sample type
    // and size; AV_SAMPLE_FMT_NONE where FFmpeg has none (packed 24-bit).
    AVSampleFormat SampleFormat() const;
};
