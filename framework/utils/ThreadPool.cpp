/*
 * Settles the pool's thread limits and takes the pool down again. Destruction runs shutdown, which
 * runs stop; stop either waits for the work to drain or cancels what is pending, then wakes and
 * joins the workers and sets the state back to 0. A pool already in state 0 leaves stop at once.
 */
#include "framework/utils/ThreadPool.h"

#include "framework/logging/Logger.h"
#include "framework/utils/SteadyClock.h"

#include <chrono>

namespace av::utils {

ThreadPool::ThreadPool(const ThreadPoolConfig& config)
    : config_(config)
{
    const int64_t now = steadyNowNs();
    createdAt_ = now;
    if (config_.minThreads > config_.maxThreads)
        config_.minThreads = config_.maxThreads;
    // Follows the clamp, because a maxThreads of 0 would have brought minThreads down to 0.
    if (config_.minThreads == 0)
        config_.minThreads = 1;
    stats_.statsStartTime = now;
}

ThreadPool::~ThreadPool()
{
    shutdown(1000);
}

// Marks each task Cancelled as it leaves the queue, so whoever shares the pointer can see that it
// will not run.
void ThreadPool::clearPendingTasks()
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    uint64_t count = 0;
    if (config_.usePriorityQueue) {
        while (!priorityQueue_.empty()) {
            TaskPtr task = priorityQueue_.top();
            priorityQueue_.pop();
            task->info.status = TaskStatus::Cancelled;
            ++count;
        }
    } else {
        while (!taskQueue_.empty()) {
            TaskPtr task = taskQueue_.front();
            taskQueue_.pop_front();
            task->info.status = TaskStatus::Cancelled;
            ++count;
        }
    }
    stats_.cancelledTasks += count;
    Logger::instance().info("Cleared {} pending tasks", count);
}

int ThreadPool::stop(bool waitForTasks)
{
    if (state_.load() == 0)
        return 0;
    state_ = 3;
    if (waitForTasks) {
        std::unique_lock<std::mutex> lock(queueMutex_);
        for (;;) {
            const bool queueEmpty = config_.usePriorityQueue ? priorityQueue_.empty() : taskQueue_.empty();
            size_t running = 0;
            {
                // Taken inside queueMutex_, the order that must be kept everywhere to avoid a
                // deadlock.
                std::lock_guard<std::mutex> runningLock(runningMutex_);
                running = runningTasks_.size();
            }
            if (queueEmpty && running == 0)
                break;
            // Releases queueMutex_ while asleep; the loop tests both conditions again after every
            // wake-up, spurious ones included.
            allTasksDone_.wait(lock);
        }
    } else {
        clearPendingTasks();
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopRequested_ = true;
    }
    taskAvailable_.notify_all();
    for (std::thread& worker : workers_) {
        // Every thread must be joined before the list is cleared, as destroying a joinable
        // std::thread terminates the process.
        if (worker.joinable())
            worker.join();
    }
    workers_.clear();
    activeThreads_ = 0;
    idleThreads_ = 0;
    state_ = 0;
    Logger::instance().info("Thread pool stopped");
    return 0;
}

int ThreadPool::shutdown(int64_t timeoutMs)
{
    // Started before stop, so the time spent joining counts towards timeoutMs, though the joins
    // themselves are not cut short.
    const auto start = std::chrono::steady_clock::now();
    const int result = stop(false);
    while (state_.load() != 0) {
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (state_.load() != 0) {
        Logger::instance().info("Thread pool shutdown timeout, forcing termination");
        state_ = 0;
    }
    return result;
}

} // namespace av::utils
