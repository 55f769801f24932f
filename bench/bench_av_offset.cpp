// Analysis of the A/V synchronisation benchmark: finds the white flashes in
// a recording's picture and the beeps in its sound (bench_flash_beep makes
// both at the same instant once a second; see tests/recorder/AvOffsets.h)
// and prints, for each flash, how late its beep comes (positive: sound after
// picture), averaged over the first and the last ten pairs, and the drift
// between the two.
//   bench_av_offset <file>

#include "recorder/AvOffsets.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double mean(const std::vector<double>& values, size_t from, size_t count)
{
    double sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum += values[i];
    return count ? sum / count : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    const AvOffsets measured = measureAvOffsets(argv[1]);
    if (!measured.error.empty()) {
        std::fprintf(stderr, "%s\n", measured.error.c_str());
        return 1;
    }
    std::vector<double> offsets;
    for (const AvOffsets::Pair& pair : measured.pairs) {
        offsets.push_back(pair.offsetMs / 1000);
        // Each pair, for a script that groups them (between pauses).
        std::printf("pair=%.3f %.1f\n", pair.time, pair.offsetMs);
    }
    std::printf("flashes=%d\nbeeps=%d\npairs=%zu\n", measured.flashes, measured.beeps, offsets.size());
    std::printf("frame_interval_ms=%.1f\n", measured.frameInterval * 1000);
    if (offsets.empty())
        return 1;
    const size_t n = std::min<size_t>(10, offsets.size());
    const double first = mean(offsets, 0, n);
    const double last = mean(offsets, offsets.size() - n, n);
    std::printf("offset_start_ms=%.1f\noffset_end_ms=%.1f\ndrift_ms=%.1f\n", first * 1000, last * 1000,
                (last - first) * 1000);
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    std::printf("offset_min_ms=%.1f\noffset_max_ms=%.1f\n", *low * 1000, *high * 1000);
    return 0;
}
