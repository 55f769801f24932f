// Screen and sound into one MP4 with the combined recorder: 1920x1080 at 30
// frames a second through libx264 "veryfast" and the default PulseAudio
// source through AAC, for a given time of recording, optionally cut by
// pauses. Prints what the recorders counted, and for each pause where it
// falls in the file; bench/run_av_record.sh measures CPU time and A/V
// offsets beside the ffmpeg command line.
//   bench_av_record <output.mp4> [seconds=600] [pauses=0]
// With pauses, the recorded time is cut into pauses+1 equal parts and pause
// n (from 0) lasts 1.5 + 0.37 n seconds, so the pauses fall at different
// phases of the stimulus and of the sound's packets.

#include "BenchRecording.h"
#include "recorder/AVRecorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    const char* output = nullptr;
    double seconds = 0;
    if (!recordingArgs(argc, argv, 600, output, seconds))
        return 2;
    const int pauses = argc > 3 ? std::atoi(argv[3]) : 0;

    av::recorder::AVRecorderParams params;
    params.outputPath = output;
    params.format = "mp4";
    params.videoParams.width = 1920;
    params.videoParams.height = 1080;
    params.videoParams.fps = 30;
    params.videoParams.codecName = "libx264";
    params.videoParams.preset = "veryfast";
    params.videoParams.drawMouse = false;
    av::recorder::AVRecorder recorder;
    // The recorded time in pauses+1 equal parts, on a schedule from the
    // start (no drift from the calls in between).
    const double wall = recordThrough(recorder, params, [&](std::chrono::steady_clock::time_point at) {
        const auto after = [&at](double seconds) {
            at += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
            std::this_thread::sleep_until(at);
        };
        const double part = seconds / (pauses + 1);
        for (int n = 0; n < pauses; ++n) {
            after(part);
            recorder.pause();
            const double paused = 1.5 + 0.37 * n;
            std::printf("pause_at_s=%.3f\npause_s=%.3f\n", part * (n + 1), paused);
            after(paused);
            recorder.resume();
        }
        after(part);
    });
    if (wall < 0)
        return 1;
    const av::recorder::AVRecorderStatistics stats = recorder.getAVStatistics();
    std::printf("wall_s=%.3f\n", wall);
    std::printf("video_frames=%llu\n", static_cast<unsigned long long>(stats.videoStats.framesProcessed));
    std::printf("video_failed=%llu\n", static_cast<unsigned long long>(stats.videoStats.framesFailed));
    std::printf("audio_frames=%llu\n", static_cast<unsigned long long>(stats.audioStats.framesProcessed));
    std::printf("audio_failed=%llu\n", static_cast<unsigned long long>(stats.audioStats.framesFailed));
    std::printf("sync_audio_ahead=%llu\n", static_cast<unsigned long long>(stats.syncStats.audioAheadCount));
    std::printf("sync_video_ahead=%llu\n", static_cast<unsigned long long>(stats.syncStats.videoAheadCount));
    if (const av::recorder::VideoRecorder* video = recorder.videoSide()) {
        std::printf("video_dropped_by_queue=%llu\n",
                    static_cast<unsigned long long>(video->queueStatistics().totalDropped));
        std::printf("video_skipped=%llu\n", static_cast<unsigned long long>(video->skippedFrames()));
    }
    return 0;
}
