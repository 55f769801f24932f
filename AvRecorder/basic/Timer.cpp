#include "AvRecorder/basic/Timer.h"

#include <algorithm>

Timer::~Timer()
{
    Stop();
}

void Timer::Start(int rate, std::function<void()> body)
{
    _Start(rate, -1, [body = std::move(body)](const Tick &) { body(); });
}

void Timer::Start(int rate, int maxLateTicks, std::function<void(const Tick &)> body)
{
    _Start(rate, std::max(maxLateTicks, 0), std::move(body));
}

void Timer::_Start(int rate, int maxLateTicks, std::function<void(const Tick &)> body)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _rate = rate;
        _tick = 0;
        // Pacing restarts from now: counting from 0 against the old start
        // time would run every tick since then back to back.
        _start = Clock::now();
        if (_running) {
            ++_restarts;
            _wake.notify_all();
            return;
        }
    }
    if (_thread.joinable())
        _thread.join();  // stopped from inside a tick, finishing or finished
    _body = std::move(body);
    _maxLateTicks = maxLateTicks;
    _running = true;
    _thread = std::thread(&Timer::_Loop, this);
}

void Timer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _running = false;
    }
    _wake.notify_all();
    if (!_thread.joinable() || _thread.get_id() == std::this_thread::get_id())
        return;
    _thread.join();
}

void Timer::_Loop()
{
    std::unique_lock<std::mutex> lock(_mutex);
    while (_running) {
        Tick tick;
        if (_rate >= 1) {
            uint64_t n = _tick;
            if (_maxLateTicks >= 0) {
                // The last tick whose time has come.
                const auto elapsedUs =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - _start).count();
                const auto dueNow = uint64_t(std::max<int64_t>(elapsedUs * _rate / 1000000, 0));
                if (dueNow > n + uint64_t(_maxLateTicks)) {
                    tick.skipped = int64_t(dueNow - n);
                    n = dueNow;
                }
            }
            _tick = n + 1;
            tick.index = int64_t(n);
            const auto dueMs = int64_t(1000.0 / _rate * double(n) + 0.5);
            const Clock::time_point due = _start + std::chrono::milliseconds(dueMs);
            const uint64_t restarts = _restarts;
            // Overdue ticks do not wait at all.
            _wake.wait_until(lock, due, [&] { return !_running || _restarts != restarts; });
            if (!_running)
                break;
            if (_restarts != restarts)
                continue;  // count again from the new start
        }
        lock.unlock();
        _body(tick);
        lock.lock();
    }
}
