#pragma once

// What the recorder benchmarks share: their command line
// (`<output> [seconds]`) and the recording step (initialise with the given
// parameters, record for a wall-clock time or through a course of waits and
// pauses, stop).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

// The output path and the seconds to record from `<program> <output>
// [seconds]`; false, after the usage line, without an output path.
inline bool recordingArgs(int argc, char** argv, double defaultSeconds, const char*& output, double& seconds)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output.mp4> [seconds=%g]\n", argv[0], defaultSeconds);
        return false;
    }
    output = argv[1];
    seconds = argc > 2 ? std::atof(argv[2]) : defaultSeconds;
    return true;
}

// Initialises and starts the recorder, runs `course(started)` (what
// happens while it records; `started` is the steady-clock time just before
// the start) and stops it. The wall seconds between start and stop, or a
// negative value (after a message) when the recorder would not initialise
// or start.
template <typename Recorder, typename Params, typename Course>
double recordThrough(Recorder& recorder, const Params& params, Course course)
{
    if (const int result = recorder.initialize(params); result != 0) {
        std::fprintf(stderr, "initialize failed: %d\n", result);
        return -1;
    }
    const auto started = std::chrono::steady_clock::now();
    if (const int result = recorder.start(); result != 0) {
        std::fprintf(stderr, "start failed: %d\n", result);
        return -1;
    }
    course(started);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    recorder.stop();
    return wall;
}

// Records for `seconds` of wall-clock time.
template <typename Recorder, typename Params>
double recordFor(Recorder& recorder, const Params& params, double seconds)
{
    return recordThrough(recorder, params, [seconds](std::chrono::steady_clock::time_point started) {
        std::this_thread::sleep_until(started + std::chrono::duration<double>(seconds));
    });
}
