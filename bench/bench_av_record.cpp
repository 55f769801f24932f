// Screen and sound into one MP4 with the combined recorder: 1920x1080 at 30
// frames a second through libx264 "veryfast" and the default PulseAudio
// source through AAC, for a given time. Prints what the recorders counted;
// bench/run_av_record.sh measures CPU time and A/V offsets beside the ffmpeg
// command line.
//   bench_av_record <output.mp4> [seconds=600]

#include "BenchRecording.h"
#include "recorder/AVRecorder.h"

#include <cstdio>

int main(int argc, char** argv)
{
    const char* output = nullptr;
    double seconds = 0;
    if (!recordingArgs(argc, argv, 600, output, seconds))
        return 2;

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
    const double wall = recordFor(recorder, params, seconds);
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
