// Stimulus of the A/V synchronisation benchmark: once a second the whole
// screen turns white for 100 ms while a 1 kHz beep of 100 ms plays into the
// default PulseAudio sink (whose monitor is the recorded source); see
// tests/recorder/AvSyncStimulus.h.
//   bench_flash_beep [seconds=660]

#include "recorder/AvSyncStimulus.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 660.0;
    AvSyncStimulus stimulus;
    if (!stimulus.error().empty()) {
        std::fprintf(stderr, "%s\n", stimulus.error().c_str());
        return 1;
    }
    std::printf("flashes=%d\n", stimulus.run(seconds, 1.0, 0.1));
    return 0;
}
