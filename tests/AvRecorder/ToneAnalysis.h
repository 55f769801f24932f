#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Measures a sine tone in captured or mixed samples.
namespace ToneAnalysis {

// Signed 16-bit samples (mono) as floats in [-1, 1).
std::vector<float> fromS16(const uint8_t *bytes, int length);
// The amplitude of the component at `hz` (single-bin DFT over all samples).
double amplitude(const std::vector<float> &samples, double rate, double hz);
// The frequency in [lowHz, highHz] with the largest component, in steps of stepHz.
double strongestFrequency(const std::vector<float> &samples, double rate, double lowHz, double highHz,
                          double stepHz = 1.0);
// Largest absolute sample.
double peak(const std::vector<float> &samples);
// The last `count` samples (all when there are fewer).
std::vector<float> tail(const std::vector<float> &samples, size_t count);

} // namespace ToneAnalysis
