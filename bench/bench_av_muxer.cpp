// The presenter's live output under load: 1920x1080 NV12 pictures at 30 fps
// and 48 kHz sound, encoded and published as FLV over RTMP through AvMuxer,
// in real time, the way the panel's encode thread and audio pump write.
// Prints the process's CPU seconds, the time each picture's Write took
// (median, p99) and the pictures finished after their next tick was due.
//   bench_av_muxer <pictures.nv12> <rtmp-url> [seconds=60]

#include "AvRecorder/basic/Frame.h"
#include "AvRecorder/muxer/AvMuxer.h"

#include <QLoggingCategory>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kRate = 48000;
using Clock = std::chrono::steady_clock;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The raw NV12 pictures of the file, in memory (the capture's render frame).
std::vector<Frame<MediaType::VIDEO>> readPictures(const char *path)
{
    std::vector<Frame<MediaType::VIDEO>> pictures;
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return pictures;
    std::vector<uint8_t> raw(size_t(kWidth) * kHeight * 3 / 2);
    while (std::fread(raw.data(), 1, raw.size(), file) == raw.size()) {
        Frame<MediaType::VIDEO> picture(AV_PIX_FMT_NV12, kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            std::copy_n(raw.data() + size_t(y) * kWidth, kWidth, picture.frame->data[0] + y * picture.frame->linesize[0]);
        const uint8_t *chroma = raw.data() + size_t(kWidth) * kHeight;
        for (int y = 0; y < kHeight / 2; ++y)
            std::copy_n(chroma + size_t(y) * kWidth, kWidth, picture.frame->data[1] + y * picture.frame->linesize[1]);
        pictures.push_back(std::move(picture));
    }
    std::fclose(file);
    return pictures;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <pictures.nv12> <rtmp-url> [seconds]\n", argv[0]);
        return 2;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    const std::vector<Frame<MediaType::VIDEO>> pictures = readPictures(argv[1]);
    if (pictures.empty()) {
        std::fprintf(stderr, "no pictures in %s\n", argv[1]);
        return 1;
    }

    AvMuxer muxer;
    const int video = muxer.Open(argv[2], "flv") ? muxer.AddVideoStream({8000000, kWidth, kHeight, kFps, "libx264"}) : -1;
    const int audio = video >= 0 ? muxer.AddAudioStream({160000, "aac"}) : -1;
    if (audio < 0 || !muxer.WriteHeader()) {
        std::fprintf(stderr, "cannot publish to %s\n", argv[2]);
        return 1;
    }

    const double cpuBefore = cpuSeconds();
    const Clock::time_point start = Clock::now();
    // The audio pump: ten times a second, the 1024-sample frames due by then.
    std::atomic<bool> running{true};
    std::thread pump([&] {
        const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        int64_t written = 0;
        for (int tick = 0; running; ++tick) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * tick));
            for (; written + 1024 <= int64_t(tick) * kRate / 10; written += 1024) {
                Frame<MediaType::AUDIO> sound(AV_SAMPLE_FMT_FLTP, &mono, kRate, 1024);
                auto *samples = reinterpret_cast<float *>(sound.frame->data[0]);
                for (int i = 0; i < 1024; ++i)
                    samples[i] = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(written + i) / kRate));
                muxer.Write(sound.frame, audio);
            }
        }
    });

    // The encode thread: one picture per tick.
    const int ticks = seconds * kFps;
    std::vector<double> writeMs;
    writeMs.reserve(size_t(ticks));
    int late = 0;
    int refused = 0;
    for (int tick = 0; tick < ticks; ++tick) {
        const Clock::time_point due = start + std::chrono::microseconds(1000000LL * tick / kFps);
        std::this_thread::sleep_until(due);
        const Clock::time_point begun = Clock::now();
        if (!muxer.Write(pictures[size_t(tick) % pictures.size()].frame, video))
            ++refused;
        const Clock::time_point done = Clock::now();
        writeMs.push_back(std::chrono::duration<double, std::milli>(done - begun).count());
        if (done > start + std::chrono::microseconds(1000000LL * (tick + 1) / kFps))
            ++late;
    }
    running = false;
    pump.join();
    muxer.Close();
    const double cpu = cpuSeconds() - cpuBefore;

    std::printf("pictures=%d\nrefused=%d\nlate=%d\nwrite_ms_median=%.2f\nwrite_ms_p99=%.2f\ncpu_s=%.2f\n", ticks,
                refused, late, percentile(writeMs, 0.5), percentile(writeMs, 0.99), cpu);
    return 0;
}
