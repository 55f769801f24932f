/*
 * Measures how strongly given frequencies are present in mono samples. Captured bytes pass through
 * fromS16(), tail() can cut them to the latest window, and strongestFrequency() repeats
 * amplitude() over a range. No state is kept between calls.
 */
#include "ToneAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ToneAnalysis {

std::vector<float> fromS16(const uint8_t *bytes, int length)
{
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<float> samples(size_t(length / 2));
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t v;
        // The bytes may be unaligned for int16_t, hence memcpy.
        std::memcpy(&v, bytes + 2 * i, 2);
        samples[i] = float(v) / 32768.0f;
    }
    return samples;
}

double amplitude(const std::vector<float> &samples, double rate, double hz)
{
    if (samples.empty())
        return 0.0;
    // Goertzel: one cosine per frequency, then a two-term recurrence.
    const double coeff = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (float x : samples) {
        const double s0 = double(x) + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Rounding can push a power near zero below it, which would make sqrt() return NaN.
    const double power = std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2);
    return 2.0 * std::sqrt(power) / double(samples.size());
}

double strongestFrequency(const std::vector<float> &samples, double rate, double lowHz, double highHz,
                          double stepHz)
{
    double best = lowHz;
    double bestAmplitude = -1.0;
    for (double hz = lowHz; hz <= highHz; hz += stepHz) {
        const double a = amplitude(samples, rate, hz);
        // Ties keep the lower frequency; silence yields lowHz.
        if (a > bestAmplitude) {
            bestAmplitude = a;
            best = hz;
        }
    }
    return best;
}

double peak(const std::vector<float> &samples)
{
    double p = 0.0;
    for (float s : samples)
        p = std::max(p, double(std::fabs(s)));
    return p;
}

std::vector<float> tail(const std::vector<float> &samples, size_t count)
{
    if (samples.size() <= count)
        return samples;
    return std::vector<float>(samples.end() - long(count), samples.end());
}

} // namespace ToneAnalysis
