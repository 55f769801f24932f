// Screen recording with the framework's video recorder: 1920x1080 at 30
// frames a second through libx264 "veryfast" into an MP4 file for a given
// time. Prints what the recorder counted; bench/run_capture.sh measures the
// process's CPU time and the file's frames beside the ffmpeg command line.
//   bench_screen_record <output.mp4> [seconds=60]

#include "BenchRecording.h"
#include "recorder/VideoRecorder.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const char* output = nullptr;
    double seconds = 0;
    if (!recordingArgs(argc, argv, 60, output, seconds))
        return 2;

    av::recorder::VideoRecorderParams params;
    params.outputPath = output;
    params.format = "mp4";
    params.capturerType = 0;
    params.width = 1920;
    params.height = 1080;
    params.fps = 30;
    params.codecName = "libx264";
    params.preset = "veryfast";
    av::recorder::VideoRecorder recorder;
    const double wall = recordFor(recorder, params, seconds);
    if (wall < 0)
        return 1;
    const av::recorder::RecorderStatistics stats = recorder.getStatistics();
    const av::utils::FrameQueueStatistics queue = recorder.queueStatistics();
    std::printf("wall_s=%.3f\n", wall);
    std::printf("frames_encoded=%llu\n", static_cast<unsigned long long>(stats.framesProcessed));
    std::printf("frames_failed=%llu\n", static_cast<unsigned long long>(stats.framesFailed));
    std::printf("frames_dropped_by_queue=%llu\n", static_cast<unsigned long long>(queue.totalDropped));
    std::printf("frames_skipped=%llu\n", static_cast<unsigned long long>(recorder.skippedFrames()));
    return 0;
}
