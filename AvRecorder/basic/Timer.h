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
// over and over without pause.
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

    // Sets the rate and starts counting ticks from now. On a running timer
    // that is all (the body it runs stays); otherwise the thread starts
    // with `body`. Throws std::system_error when no thread can be created.
    void Start(int rate, std::function<void()> body);
    // Returns once no tick runs any more (at once when called from a tick).
    void Stop();

private:
    using Clock = std::chrono::steady_clock;

    void _Loop();

    std::mutex _mutex;
    std::condition_variable _wake;
    // Guarded by _mutex.
    int _rate = 0;
    uint64_t _tick = 0;  // index of the next tick
    Clock::time_point _start;
    uint64_t _restarts = 0;  // a running timer was started again

    std::atomic<bool> _running { false };
    std::function<void()> _body;  // set before the thread starts, then read by it only
    std::thread _thread;
};
