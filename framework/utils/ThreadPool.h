#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace av::utils {

struct ThreadPoolConfig {
    uint64_t minThreads = 2;
    uint64_t maxThreads = 8;
    int64_t maxQueueSize = 1000;  // kept; not read by the pool
    int64_t idleTimeoutMs = 60000; // kept; not read by the pool
    bool allowCoreTimeout = false; // kept; not read by the pool
    bool usePriorityQueue = true;
    bool collectStatistics = true; // kept; not read by the pool
    std::string name = "ThreadPool";
};

enum class TaskStatus : int32_t {
    Pending = 0,
    Running = 1,
    Completed = 2,
    Failed = 3,
    Cancelled = 4,
};

struct TaskInfo {
    int32_t priority = 0;
    TaskStatus status = TaskStatus::Pending;
};

struct Task {
    TaskInfo info;
    std::function<void()> function;
};

using TaskPtr = std::shared_ptr<Task>;

// Worker pool sized between minThreads and maxThreads, with pending tasks in
// arrival order or by priority. The recorders own one each and give it no
// work, so it stays stopped from construction to destruction; what is here is
// its configuration, clearing of pending tasks, stop and shutdown.
//
// Locks: queueMutex_ guards both pending queues and stopRequested_;
// runningMutex_ guards runningTasks_; queueMutex_ is taken first. stop joins
// the workers and must not run on one of them.
class ThreadPool {
public:
    explicit ThreadPool(const ThreadPoolConfig& config);
    virtual ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void clearPendingTasks();
    int stop(bool waitForTasks);
    int shutdown(int64_t timeoutMs);

    const ThreadPoolConfig& config() const { return config_; }
    int state() const { return state_.load(); }
    uint64_t cancelledTasks() const { return stats_.cancelledTasks.load(); }
    int64_t createdAt() const { return createdAt_; }
    int64_t statsStartTime() const { return stats_.statsStartTime; }

protected:
    struct PriorityLess {
        bool operator()(const TaskPtr& a, const TaskPtr& b) const { return a->info.priority < b->info.priority; }
    };
    struct Statistics {
        int64_t statsStartTime = 0;
        std::atomic<uint64_t> cancelledTasks{0};
    };

    ThreadPoolConfig config_;
    std::atomic<int> state_{0}; // 0 stopped, 3 stopping
    std::atomic<bool> stopRequested_{false};
    std::list<std::thread> workers_; // owned; joined by stop
    std::atomic<uint64_t> activeThreads_{0};
    std::atomic<uint64_t> idleThreads_{0};

    // Guarded by queueMutex_.
    std::priority_queue<TaskPtr, std::vector<TaskPtr>, PriorityLess> priorityQueue_;
    std::deque<TaskPtr> taskQueue_;

    std::map<uint64_t, TaskPtr> runningTasks_; // guarded by runningMutex_

    Statistics stats_;

    std::mutex queueMutex_;
    std::mutex runningMutex_;
    std::condition_variable taskAvailable_;
    std::condition_variable allTasksDone_;

    int64_t createdAt_ = 0; // steady clock, ns
};

} // namespace av::utils
