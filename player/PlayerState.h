#pragma once

// The playback controller's state word.
enum PlayerState : int {
    Idle = 0,
    Initializing = 1,
    Playing = 2,
};
