// Mixing benchmark of the presenter's audio mixer: two 48 kHz 16-bit mono
// inputs (what the capturers deliver) into 1024-sample planar float frames,
// fed the way the audio pump does (ten ticks a second, each input read in
// 1024-byte blocks).
//
//   bench_audio_mixer <input0.s16> <input1.s16> [cpu-seconds] [drift-seconds]
//
// Prints the CPU time of mixing cpu-seconds of audio (default 60), then how
// the sample counts of the inputs and the output compare after drift-seconds
// of simulated input (default 3600): output_lag is what the inputs have
// delivered and the output has not (yet) carried, queued what still waits in
// the mixer's queues, lost what the mixer dropped.
#include "AvRecorder/encoder/AudioMixer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int Rate = 48000;
constexpr int FrameSize = 1024;
constexpr int TickSamples = Rate / 10;
constexpr int ReadBytes = 1024;

double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::vector<uint8_t> load(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Run
{
    long long fed = 0;       // samples per input
    long long output = 0;    // samples mixed
    long long maxLag = 0;
};

// Samples an input has waiting in the mixer: its 20 ms queue and its
// output-sized queue, the frames being filled included.
long long queuedSamples(AudioMixer &mixer, uint32_t input)
{
    Resampler &r = *mixer.GetInputInfo(input)->resampler;
    const SampleFrameQueue &from = r.FromQueue();
    const SampleFrameQueue &to = r.ToQueue();
    return (long long)(from.Size() - 1) * from.FrameSize() + from.WritePosition() / 2
        + (long long)(to.Size() - 1) * to.FrameSize() + to.WritePosition() / 4;
}

Run mix(AudioMixer &mixer, const std::vector<uint8_t> inputs[2], long long seconds)
{
    Run run;
    size_t position[2] = { 0, 0 };
    volatile float sink = 0;
    for (long long tick = 0; tick < seconds * 10; ++tick) {
        for (uint32_t i = 0; i < 2; ++i) {
            const std::vector<uint8_t> &data = inputs[i];
            int left = TickSamples * 2;
            while (left > 0) {
                const int n = std::min({ left, ReadBytes, int(data.size() - position[i]) });
                if (AVFrame *frame = mixer.Convert(i, data.data() + position[i], n)) {
                    sink = sink + reinterpret_cast<const float *>(frame->data[0])[0];
                    run.output += frame->nb_samples;
                }
                position[i] = (position[i] + size_t(n)) % data.size();
                left -= n;
            }
        }
        run.fed += TickSamples;
        run.maxLag = std::max(run.maxLag, run.fed - run.output);
    }
    return run;
}

bool open(AudioMixer &mixer)
{
    return mixer.AddAudioInput(0, Rate, 1, 16, AV_SAMPLE_FMT_S16) && mixer.AddAudioInput(1, Rate, 1, 16, AV_SAMPLE_FMT_S16)
        && mixer.AddAudioOutput(Rate, 1, 32, AV_SAMPLE_FMT_FLTP) && mixer.SetOutFrameSize(FrameSize);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <input0.s16> <input1.s16> [cpu-seconds] [drift-seconds]\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> inputs[2] = { load(argv[1]), load(argv[2]) };
    if (inputs[0].size() < 2 || inputs[1].size() < 2 || inputs[0].size() % 2 || inputs[1].size() % 2) {
        std::fprintf(stderr, "inputs must be non-empty 16-bit mono files\n");
        return 2;
    }
    const long long cpuSecs = argc > 3 ? std::atoll(argv[3]) : 60;
    const long long driftSecs = argc > 4 ? std::atoll(argv[4]) : 3600;

    AudioMixer cpuMixer;
    if (!open(cpuMixer))
        return 1;
    const double t0 = cpuSeconds();
    const Run cpu = mix(cpuMixer, inputs, cpuSecs);
    const double cpuSpent = cpuSeconds() - t0;
    std::printf("audio_seconds=%lld\ncpu_ms=%.1f\nframes=%lld\n", cpuSecs, cpuSpent * 1000.0,
                cpu.output / FrameSize);

    AudioMixer driftMixer;
    if (!open(driftMixer))
        return 1;
    const Run drift = mix(driftMixer, inputs, driftSecs);
    for (uint32_t i = 0; i < 2; ++i) {
        const long long queued = queuedSamples(driftMixer, i);
        std::printf("input%u_samples=%lld output_samples=%lld output_lag=%lld queued=%lld lost=%lld\n", i, drift.fed,
                    drift.output, drift.fed - drift.output, queued, drift.fed - drift.output - queued);
    }
    std::printf("drift_seconds=%lld\nmax_output_lag=%lld\n", driftSecs, drift.maxLag);
    return 0;
}
