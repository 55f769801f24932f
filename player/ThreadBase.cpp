/*
 * Runs a derived class's run() on its own thread and ends it in order: the exit flag is raised,
 * waits are woken, then the thread is joined. The finished callback runs on the worker after run()
 * and holds the exit flag only weakly. It may destroy the object, so destruction must also work
 * from the worker's own thread.
 */
#include "player/ThreadBase.h"

#include <chrono>
#include <system_error>

ThreadBase::ThreadBase()
    : m_exit(std::make_shared<std::atomic<bool>>(false))
{
}

ThreadBase::~ThreadBase()
{
    stopAndJoin();
}

void ThreadBase::stopAndJoin()
{
    if (m_running)
        stop();
    waitAndJoin();
}

void ThreadBase::start()
{
    if (m_running || m_thread.joinable())
        return;
    *m_exit = false;
    m_running = true;
    m_thread = std::thread(&ThreadBase::threadMain, this);
}

void ThreadBase::threadMain()
{
    // An exception leaving a std::thread function would terminate the process, so here it ends
    // only this worker.
    try {
        run();
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> lock(m_finishedMutex);
        *m_exit = true;
        m_finished = true;
        m_running = false;
    }
    m_finishedCond.notify_one();
    // A copy, and no member touched afterwards: the callback may delete
    // this object (its destructor then detaches the running thread).
    const std::function<void()> callback = m_finishedCallback;
    if (callback) {
        try {
            callback();
        } catch (...) {
        }
    }
}

void ThreadBase::stop()
{
    {
        // Changing the flag under the mutex keeps waitFor from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        *m_exit = true;
    }
    m_waitCond.notify_all();
}

void ThreadBase::join()
{
    if (m_thread.joinable() && !m_joined && std::this_thread::get_id() != m_thread.get_id()) {
        m_thread.join();
        m_joined = true;
        m_running = false;
    }
}

void ThreadBase::setFinishedCallback(std::function<void()> cb)
{
    std::weak_ptr<std::atomic<bool>> flag = m_exit;
    m_finishedCallback = [flag, cb = std::move(cb)] {
        // f keeps the flag alive while cb runs, even if cb deletes the object.
        auto f = flag.lock();
        if (f && *f && cb)
            cb();
    };
}

void ThreadBase::waitFor(int ms, const std::atomic<int> *extraStop)
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_waitCond.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return *m_exit || (extraStop && *extraStop); });
}

void ThreadBase::waitAndJoin()
{
    if (!m_thread.joinable()) {
        m_joined = true;
        return;
    }
    // A thread cannot join itself, and a finished callback that deletes the object arrives here on
    // the worker.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        m_thread.detach();
        m_joined = true;
        return;
    }
    try {
        {
            std::unique_lock<std::mutex> lock(m_finishedMutex);
            m_finishedCond.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_finished.load(); });
        }
        // Joined whether or not run() ended within the grace period: the
        // worker uses this object and must not outlive it.
        if (m_thread.joinable())
            m_thread.join();
    } catch (const std::system_error &) {
    }
    m_running = false;
    m_joined = true;
}
