#pragma once

#include <chrono>
#include <cstdint>

namespace av::utils {

// Nanoseconds of the steady clock: the time base of the framework's
// statistics, time-outs and segment clocks.
inline int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace av::utils
