#pragma once

namespace av::recorder {

enum class RecorderState : int {
    Idle = 0,
    Initialized = 1,
    Recording = 2,
    Paused = 3,
    Stopped = 4, // start is accepted again
};

} // namespace av::recorder
