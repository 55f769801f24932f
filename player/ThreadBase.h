#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One worker of the player on its own thread. The owner starts it once,
// asks it to stop (`stop` only raises the flag and wakes `m_waitCond`;
// blocking queue waits end when the queues are aborted) and joins it before
// freeing anything the worker uses. The destructor never leaves a running
// thread behind.
class ThreadBase
{
public:
    ThreadBase();
    virtual ~ThreadBase();
    ThreadBase(const ThreadBase &) = delete;
    ThreadBase &operator=(const ThreadBase &) = delete;

    virtual void stop();

    void start();
    void join();
    bool isRunning() const { return m_running; }
    bool exitRequested() const { return m_exit && *m_exit; }
    // Called on the worker after run() has returned.
    void setFinishedCallback(std::function<void()> cb);

protected:
    virtual void run() = 0;

    // Waits up to ms milliseconds; returns early once m_exit is set (or
    // extraStop, when given, reads non-zero).
    void waitFor(int ms, const std::atomic<int> *extraStop = nullptr);
    // Stops and joins; for derived destructors, which must end the thread
    // before their own members go.
    void stopAndJoin();

    std::shared_ptr<std::atomic<bool>> m_exit;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::mutex m_waitMutex;
    std::condition_variable m_waitCond;
    std::atomic<bool> m_finished{false};
    std::mutex m_finishedMutex;
    std::condition_variable m_finishedCond;
    bool m_joined = false;  // owner's thread only
    std::function<void()> m_finishedCallback;  // set before start

private:
    void threadMain();
    void waitAndJoin();
};
