#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Runs a tick body on a thread of its own, `rate` times a second: tick n is
// due round(1000 * n / rate) ms after the start, so the rate holds on
// average without drifting, and a thread that fell behind runs its overdue
// ticks back to back until it has caught up. A rate below 1 runs the body
// over and over without pause. A paced body (the second Start) learns which
// tick it runs, and bounds the catching up: a thread more than maxLateTicks
// behind goes straight to the tick due now instead of running the missed
// ones, and the body learns how many it skipped.
//
// Threads. Start, Stop and destruction run on the owner's thread; the tick
// body runs on the timer's thread, which the timer owns and joins. Stop may
// also be called from inside a tick body: it then ends the loop after that
// tick, and the owner's next Start, Stop or destruction joins the thread. A
// timer must not be destroyed from inside its own tick body.
// Locks: _mutex guards the pacing (rate, tick counter, start time) and the
// wake-up of a sleeping loop; it is never held while a tick body runs.
class Timer
{
public:
    Timer() = default;
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    // A tick of a paced body: its index since Start (tick n is due
    // round(1000 * n / rate) ms after it), and how many ticks were skipped
    // right before it.
    struct Tick {
        int64_t index = 0;
        int64_t skipped = 0;
    };

    // Sets the rate and starts counting ticks from now. On a running timer
    // that is all (the body and bound it runs with stay); otherwise the
    // thread starts with `body`. Throws std::system_error when no thread can
    // be created.
    void Start(int rate, std::function<void()> body);
    // The same for a paced body (rate of 1 or more) that skips the ticks it
    // is more than maxLateTicks behind (0 or more).
    void Start(int rate, int maxLateTicks, std::function<void(const Tick &)> body);
    // Returns once no tick runs any more (at once when called from a tick).
    void Stop();

private:
    using Clock = std::chrono::steady_clock;

    void _Start(int rate, int maxLateTicks, std::function<void(const Tick &)> body);
    void _Loop();

    std::mutex _mutex;
    std::condition_variable _wake;
    // Guarded by _mutex.
    int _rate = 0;
    uint64_t _tick = 0;  // index of the next tick
    Clock::time_point _start;
    uint64_t _restarts = 0;  // a running timer was started again

    std::atomic<bool> _running { false };
    // Set before the thread starts, then read by it only.
    std::function<void(const Tick &)> _body;
    int _maxLateTicks = -1;  // -1: every overdue tick runs
    std::thread _thread;
};
