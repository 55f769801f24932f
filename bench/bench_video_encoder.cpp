// Encoding throughput of the framework's video encoder against the ffmpeg
// command line: the same 1080p pictures, libx264 at the same preset, thread
// count and bit rate. The command line reads the pictures as rawvideo from a
// file. Prints both figures and their ratio.
//   bench_video_encoder [frames=600] [preset=medium] [bitrate=4000000]

#include "framework/codec/VideoEncoder.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kDistinct = 60; // pictures generated, then repeated

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The pictures of ffmpeg's testsrc2 pattern (moving, textured), read once.
std::vector<av::AVFramePtr> testPictures()
{
    std::vector<av::AVFramePtr> pictures;
    const std::string command = "ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size="
        + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=" + std::to_string(kFps) + " -frames:v "
        + std::to_string(kDistinct) + " -f rawvideo -pix_fmt yuv420p -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return pictures;
    std::vector<uint8_t> raw(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, kWidth, kHeight, 1)));
    while (std::fread(raw.data(), 1, raw.size(), pipe) == raw.size()) {
        av::AVFramePtr frame(av_frame_alloc());
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = kWidth;
        frame->height = kHeight;
        av_frame_get_buffer(frame.get(), 32);
        uint8_t* src[4];
        int srcLines[4];
        av_image_fill_arrays(src, srcLines, raw.data(), AV_PIX_FMT_YUV420P, kWidth, kHeight, 1);
        av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(src), srcLines, AV_PIX_FMT_YUV420P,
                      kWidth, kHeight);
        pictures.push_back(std::move(frame));
    }
    pclose(pipe);
    return pictures;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    const std::string preset = argc > 2 ? argv[2] : "medium";
    const int bitRate = argc > 3 ? std::atoi(argv[3]) : 4000000;
    av_log_set_level(AV_LOG_ERROR);

    const std::vector<av::AVFramePtr> pictures = testPictures();
    if (pictures.size() != static_cast<size_t>(kDistinct)) {
        std::fprintf(stderr, "cannot make the test pictures with ffmpeg\n");
        return 1;
    }

    // The command line reads the same pictures from a raw file, looped.
    char rawPath[] = "/tmp/bench_video_encoder.XXXXXX";
    const int rawFd = mkstemp(rawPath);
    if (rawFd < 0) {
        std::fprintf(stderr, "cannot create a temporary file\n");
        return 1;
    }
    {
        std::vector<uint8_t> raw(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, kWidth, kHeight, 1)));
        FILE* file = fdopen(rawFd, "wb");
        for (const auto& p : pictures) {
            av_image_copy_to_buffer(raw.data(), static_cast<int>(raw.size()), p->data, p->linesize,
                                    AV_PIX_FMT_YUV420P, kWidth, kHeight, 1);
            std::fwrite(raw.data(), 1, raw.size(), file);
        }
        std::fclose(file);
    }
    // libx264 defaults to automatic threads and the framework sets none, so
    // the command line gets -threads 0; preset, bit rate and GOP as the
    // framework's defaults (GOP 30, no B-frames).
    const std::string command = "ffmpeg -hide_banner -loglevel error -stream_loop "
        + std::to_string((frames + kDistinct - 1) / kDistinct - 1) + " -f rawvideo -pix_fmt yuv420p -s "
        + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r " + std::to_string(kFps) + " -i "
        + rawPath + " -frames:v " + std::to_string(frames) + " -c:v libx264 -threads 0 -preset " + preset
        + " -b:v " + std::to_string(bitRate) + " -g 30 -bf 0 -f null -";

    // Alternating runs, best of each, to keep a busy machine's noise out.
    double frameworkFps = 0.0;
    double cliFps = 0.0;
    for (int round = 0; round < 2; ++round) {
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
            // pts only: the picture itself is read, never changed.
            const av::AVFramePtr& source = pictures[static_cast<size_t>(i % kDistinct)];
            source->pts = i;
            if (encoder.encode(source, packets) != 0) {
                std::fprintf(stderr, "encode failed at frame %d\n", i);
                return 1;
            }
            packets.clear();
        }
        encoder.drainPackets(packets);
        frameworkFps = std::max(frameworkFps, frames / seconds(start));

        start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        if (status != 0) {
            std::fprintf(stderr, "ffmpeg failed (%d)\n", status);
            unlink(rawPath);
            return 1;
        }
        cliFps = std::max(cliFps, frames / seconds(start));
    }
    unlink(rawPath);
    std::printf("framework_fps=%.1f\nffmpeg_fps=%.1f\nratio=%.3f\n", frameworkFps, cliFps, frameworkFps / cliFps);
    return 0;
}
