// Screen recording with the framework's video recorder: 1920x1080 at 30
// frames a second through libx264 "veryfast" into an MP4 file for a given
// time. Prints what the recorder counted; bench/run_capture.sh measures the
// process's CPU time and the file's frames beside the ffmpeg command line.
//   bench_screen_record <output.mp4> [seconds=60]

#include "recorder/VideoRecorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output.mp4> [seconds=60]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;

    av::recorder::VideoRecorderParams params;
    params.outputPath = argv[1];
    params.format = "mp4";
    params.capturerType = 0;
    params.width = 1920;
    params.height = 1080;
    params.fps = 30;
    params.codecName = "libx264";
    params.preset = "veryfast";
    av::recorder::VideoRecorder recorder;
    if (const int result = recorder.initialize(params); result != 0) {
        std::fprintf(stderr, "initialize failed: %d\n", result);
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    if (const int result = recorder.start(); result != 0) {
        std::fprintf(stderr, "start failed: %d\n", result);
        return 1;
    }
    std::this_thread::sleep_until(started + std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    recorder.stop();
    const av::recorder::RecorderStatistics stats = recorder.getStatistics();
    const av::utils::FrameQueueStatistics queue = recorder.queueStatistics();
    std::printf("wall_s=%.3f\n", wall);
    std::printf("frames_encoded=%llu\n", static_cast<unsigned long long>(stats.framesProcessed));
    std::printf("frames_failed=%llu\n", static_cast<unsigned long long>(stats.framesFailed));
    std::printf("frames_dropped_by_queue=%llu\n", static_cast<unsigned long long>(queue.totalDropped));
    std::printf("frames_skipped=%llu\n", static_cast<unsigned long long>(recorder.skippedFrames()));
    return 0;
}
