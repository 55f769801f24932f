/*
 * Picks FFmpeg's packed sample format from the sample type and bit size.
 */
#include "AvRecorder/capturer/audio/AudioFormat.h"

AVSampleFormat AudioFormat::SampleFormat() const
{
    if (formatTag == IeeeFloatTag) {
        switch (bitsPerSample) {
        case 32: return AV_SAMPLE_FMT_FLT;
        case 64: return AV_SAMPLE_FMT_DBL;
        default: return AV_SAMPLE_FMT_NONE;
        }
    }
    // Every tag other than the float one is treated as integer samples.
    switch (bitsPerSample) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
    }
}
