#pragma once

#include "AvRecorder/basic/Frame.h"

#include <cmath>
#include <cstdint>

// Pictures and sound made in memory for the encoder and muxer tests, in the
// formats the capture side delivers.
namespace synthetic {

// Limited-range BT.709 colours as the capture's converter produces them.
struct Yuv {
    uint8_t y, u, v;
};
constexpr Yuv kRed{63, 102, 240};
constexpr Yuv kBlue{32, 240, 118};

// An NV12 picture of one colour.
inline Frame<MediaType::VIDEO> nv12Picture(int width, int height, Yuv colour)
{
    Frame<MediaType::VIDEO> picture(AV_PIX_FMT_NV12, width, height);
    AVFrame *f = picture.frame;
    for (int row = 0; row < height; ++row)
        std::fill_n(f->data[0] + row * f->linesize[0], width, colour.y);
    for (int row = 0; row < height / 2; ++row) {
        uint8_t *uv = f->data[1] + row * f->linesize[1];
        for (int x = 0; x < width / 2; ++x) {
            uv[2 * x] = colour.u;
            uv[2 * x + 1] = colour.v;
        }
    }
    return picture;
}

// `samples` samples of a 440 Hz tone, planar float, mono, 48000 Hz,
// continuing a tone that started `first` samples earlier.
inline Frame<MediaType::AUDIO> tone(int64_t first, int samples = 1024)
{
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    Frame<MediaType::AUDIO> sound(AV_SAMPLE_FMT_FLTP, &mono, 48000, samples);
    auto *out = reinterpret_cast<float *>(sound.frame->data[0]);
    for (int i = 0; i < samples; ++i)
        out[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(first + i) / 48000.0));
    return sound;
}

} // namespace synthetic
