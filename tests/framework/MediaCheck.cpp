/*
 * Builds synthetic frames in memory: a picture filled in RGB24 and converted by swscale, and a
 * block of sine samples computed one by one. Each call returns a newly allocated frame that the
 * caller owns.
 */
#include "framework/MediaCheck.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace mediacheck {

av::AVFramePtr solidPicture(AVPixelFormat format, int width, int height, int r, int g, int b, int64_t pts)
{
    av::AVFramePtr rgb(av_frame_alloc());
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = width;
    rgb->height = height;
    av_frame_get_buffer(rgb.get(), 32);
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by linesize, which can be larger than 3 * width because of alignment
        // padding.
        uint8_t* row = rgb->data[0] + y * rgb->linesize[0];
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(r);
            row[3 * x + 1] = static_cast<uint8_t>(g);
            row[3 * x + 2] = static_cast<uint8_t>(b);
        }
    }
    av::AVFramePtr out(av_frame_alloc());
    out->format = format;
    out->width = width;
    out->height = height;
    av_frame_get_buffer(out.get(), 32);
    av::SwsContextPtr sws(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, format, SWS_POINT, nullptr,
                                         nullptr, nullptr));
    sws_scale(sws.get(), rgb->data, rgb->linesize, 0, height, out->data, out->linesize);
    out->pts = pts;
    return out;
}

av::AVFramePtr toneFrame(AVSampleFormat format, int rate, int channels, int samples, int64_t first, double frequency)
{
    av::AVFramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->sample_rate = rate;
    av_channel_layout_default(&frame->ch_layout, channels);
    // The sample count, format and layout are set before av_frame_get_buffer, which sizes the
    // planes from them.
    frame->nb_samples = samples;
    frame->pts = first;
    av_frame_get_buffer(frame.get(), 0);
    const bool planar = av_sample_fmt_is_planar(format);
    for (int i = 0; i < samples; ++i) {
        // The phase comes from the absolute sample index, so a block with first = 1024 continues
        // the wave of a 1024-sample block with first = 0 without a jump. Half amplitude puts the
        // S16 peak at 16383.
        const double v = 0.5 * std::sin(2.0 * M_PI * frequency * static_cast<double>(first + i) / rate);
        for (int c = 0; c < channels; ++c) {
            const int plane = planar ? c : 0;
            // Planar formats keep each channel in its own plane; packed ones interleave in plane
            // 0, where sample 3 of channel 1 in stereo is slot 3 * 2 + 1 = 7.
            const int slot = planar ? i : i * channels + c;
            // The planar variants fold into their packed names here, so three cases serve six
            // formats.
            switch (av_get_packed_sample_fmt(format)) {
            case AV_SAMPLE_FMT_S16:
                reinterpret_cast<int16_t*>(frame->extended_data[plane])[slot] = static_cast<int16_t>(v * 32767);
                break;
            case AV_SAMPLE_FMT_FLT:
                reinterpret_cast<float*>(frame->extended_data[plane])[slot] = static_cast<float>(v);
                break;
            case AV_SAMPLE_FMT_S32:
                reinterpret_cast<int32_t*>(frame->extended_data[plane])[slot] = static_cast<int32_t>(v * 2147483647.0);
                break;
            default:
                break;
            }
        }
    }
    return frame;
}

} // namespace mediacheck
