/*
 * Builds audio and video frames whose buffers are filled with silence or black before a caller
 * sees them. Both Alloc functions describe the frame, let FFmpeg size the buffers from that
 * description, then fill them; a failed step frees what exists and returns null. The constructors
 * wrap Alloc, so failure shows as a null frame member, not as an exception.
 */
#include "AvRecorder/basic/Frame.h"

#include "AvRecorder/basic/DebugPrint.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {
constexpr const char *kSource = "AvRecorder/basic/frame";
}

AVFrame *Frame<MediaType::AUDIO>::Alloc(AVSampleFormat sampleFormat, const AVChannelLayout *channelLayout,
                                        int sampleRate, int nbSamples)
{
    AVFrame *frame = av_frame_alloc();
    if (!frame) {
        AVR_PRINT(kSource, "Frame<0>::Alloc", "av_frame_alloc failed");
        return nullptr;
    }
    frame->format = sampleFormat;
    if (channelLayout && av_channel_layout_copy(&frame->ch_layout, channelLayout) < 0) {
        AVR_PRINT(kSource, "Frame<0>::Alloc", "av_frame_get_buffer failed");
        av_frame_free(&frame);
        return nullptr;
    }
    frame->sample_rate = sampleRate;
    frame->nb_samples = nbSamples;
    // Format, layout and sample count must be set by now, since the buffer sizes come from them;
    // alignment 0 lets FFmpeg choose.
    if (av_frame_get_buffer(frame, 0) < 0) {
        AVR_PRINT(kSource, "Frame<0>::Alloc", "av_frame_get_buffer failed");
        av_frame_free(&frame);
        return nullptr;
    }
    // Silence depends on the format: unsigned 8-bit samples rest at 128, not 0. extended_data also
    // reaches planes beyond the eight that data can hold.
    av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, frame->ch_layout.nb_channels, sampleFormat);
    return frame;
}

Frame<MediaType::AUDIO>::Frame(AVSampleFormat sampleFormat, const AVChannelLayout *channelLayout, int sampleRate,
                               int nbSamples)
    : frame(Alloc(sampleFormat, channelLayout, sampleRate, nbSamples))
{
    if (!frame)
        AVR_PRINT(kSource, "Frame<0>::Frame", "Frame<MediaType::AUDIO>::Alloc failed");
}

Frame<MediaType::AUDIO> &Frame<MediaType::AUDIO>::operator=(Frame &&other) noexcept
{
    // Without this test a move onto itself would free the frame it is meant to keep.
    if (this != &other) {
        av_frame_free(&frame);
        frame = other.frame;
        other.frame = nullptr;
    }
    return *this;
}

AVFrame *Frame<MediaType::VIDEO>::Alloc(AVPixelFormat pixelFormat, int width, int height)
{
    AVFrame *frame = av_frame_alloc();
    if (!frame) {
        AVR_PRINT(kSource, "Frame<1>::Alloc", "av_frame_alloc failed");
        return nullptr;
    }
    frame->format = pixelFormat;
    frame->width = width;
    frame->height = height;
    // Rows may be padded for alignment, so code that walks them must step by linesize, not by
    // width.
    if (av_frame_get_buffer(frame, 0) < 0) {
        AVR_PRINT(kSource, "Frame<1>::Alloc", "av_frame_get_buffer failed");
        av_frame_free(&frame);
        return nullptr;
    }
    // Black rather than whatever the allocator left: a capture that has not
    // delivered yet must not show garbage. Full range for RGB formats, 16/128
    // for limited-range YUV.
    ptrdiff_t linesizes[4];
    // The fill takes ptrdiff_t strides while AVFrame stores int, so they are widened first.
    for (int i = 0; i < 4; ++i)
        linesizes[i] = frame->linesize[i];
    av_image_fill_black(frame->data, linesizes, pixelFormat, AVCOL_RANGE_MPEG, width, height);
    return frame;
}

Frame<MediaType::VIDEO>::Frame(AVPixelFormat pixelFormat, int width, int height)
    : frame(Alloc(pixelFormat, width, height))
{
    if (!frame)
        AVR_PRINT(kSource, "Frame<1>::Frame", "Frame<MediaType::VIDEO>::Alloc failed");
}

Frame<MediaType::VIDEO> &Frame<MediaType::VIDEO>::operator=(Frame &&other) noexcept
{
    if (this != &other) {
        av_frame_free(&frame);
        frame = other.frame;
        other.frame = nullptr;
    }
    return *this;
}
