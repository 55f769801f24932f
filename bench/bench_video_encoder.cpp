// Encoding throughput of the framework's video encoder against the ffmpeg
// command line: the same 1080p pictures, libx264 at the same preset, thread
// count and bit rate. The command line reads the pictures as rawvideo from a
// pipe. Prints both figures and their ratio.
//   bench_video_encoder [frames=600] [preset=veryfast] [bitrate=4000000]

#include "framework/codec/VideoEncoder.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kDistinct = 30; // pictures generated, then repeated

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A moving gradient with a moving block, so the encoder has real work.
av::AVFramePtr picture(int index)
{
    av::AVFramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame.get(), 32);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < kWidth; ++x) {
            const bool block = std::abs(x - index * 40 % kWidth) < 120 && std::abs(y - kHeight / 2) < 120;
            row[x] = block ? 235 : static_cast<uint8_t>((x + y + index * 8) & 0xff);
        }
    }
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < kHeight / 2; ++y) {
            uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
            for (int x = 0; x < kWidth / 2; ++x)
                row[x] = static_cast<uint8_t>((plane == 1 ? x : y) + index * 3);
        }
    }
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    const std::string preset = argc > 2 ? argv[2] : "veryfast";
    const int bitRate = argc > 3 ? std::atoi(argv[3]) : 4000000;

    std::vector<av::AVFramePtr> pictures;
    for (int i = 0; i < kDistinct; ++i)
        pictures.push_back(picture(i));

    // The framework: default thread settings.
    av::codec::VideoEncoder encoder;
    av::codec::VideoEncoderParams params;
    params.codecName = "libx264";
    params.width = kWidth;
    params.height = kHeight;
    params.fps = kFps;
    params.bitRate = bitRate;
    params.preset = preset;
    params.globalHeader = false;
    if (encoder.open(params) != 0) {
        std::fprintf(stderr, "cannot open libx264\n");
        return 1;
    }
    av::codec::PacketVector packets;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        const av::AVFramePtr& source = pictures[static_cast<size_t>(i % kDistinct)];
        source->pts = i;
        if (encoder.encode(source, packets) != 0) {
            std::fprintf(stderr, "encode failed at frame %d\n", i);
            return 1;
        }
        packets.clear();
    }
    encoder.drainPackets(packets);
    const double frameworkFps = frames / seconds(start);

    // The command line with the same thread setting (libx264 defaults to
    // automatic threads; the framework sets none), preset, bit rate and GOP.
    const std::string command = "ffmpeg -hide_banner -loglevel error -f rawvideo -pix_fmt yuv420p -s "
        + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r " + std::to_string(kFps)
        + " -i - -c:v libx264 -threads 0 -preset " + preset + " -b:v " + std::to_string(bitRate)
        + " -g 30 -bf 0 -f null -";
    std::vector<uint8_t> raw(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, kWidth, kHeight, 1)));
    std::vector<std::vector<uint8_t>> rawPictures;
    for (const auto& p : pictures) {
        av_image_copy_to_buffer(raw.data(), static_cast<int>(raw.size()), p->data, p->linesize, AV_PIX_FMT_YUV420P,
                                kWidth, kHeight, 1);
        rawPictures.push_back(raw);
    }
    start = std::chrono::steady_clock::now();
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) {
        std::fprintf(stderr, "cannot run ffmpeg\n");
        return 1;
    }
    for (int i = 0; i < frames; ++i) {
        const auto& data = rawPictures[static_cast<size_t>(i % kDistinct)];
        if (std::fwrite(data.data(), 1, data.size(), pipe) != data.size())
            break;
    }
    const int status = pclose(pipe);
    const double cliFps = frames / seconds(start);
    if (status != 0) {
        std::fprintf(stderr, "ffmpeg failed (%d)\n", status);
        return 1;
    }
    std::printf("framework_fps=%.1f\nffmpeg_fps=%.1f\nratio=%.3f\n", frameworkFps, cliFps, frameworkFps / cliFps);
    return 0;
}
