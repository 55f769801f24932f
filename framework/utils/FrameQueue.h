#pragma once

#include "framework/FFmpegDeleters.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace av::utils {

struct FrameQueueConfig {
    uint64_t maxSize = 30;
    bool dropWhenFull = true;
    bool dropOldestWhenFull = true;
    int enqueueTimeoutMs = 1000;
    bool collectStats = true;
    bool smartDrop = false;
    double maxFrameAgeMs = 100.0;
    int dropEveryNth = 2;
};

struct FrameQueueItem {
    AVFramePtr frame;
    int64_t pts = 0;
    int64_t dts = 0;
    int priority = 0; // stored only; the queue is strictly FIFO
    bool isKeyFrame = false;
    int64_t enqueueTime = 0; // steady clock, ns
};

struct FrameQueueStatistics {
    uint64_t currentSize = 0;
    uint64_t peakSize = 0;
    uint64_t totalEnqueued = 0;
    uint64_t totalDequeued = 0;
    uint64_t totalDropped = 0;
    double averageLatencyMs = 0.0;
    double maxLatencyMs = 0.0;
    int64_t lastUpdateTime = 0;
};

// Bounded FIFO of decoded frames between a producer (a capture callback) and
// a consumer (a processing thread). Takes ownership of every frame offered;
// on a full queue it drops the new or the oldest frame, or makes the producer
// wait up to a time-out, as configured.
//
// Locks: mutex_ guards the items and both condition predicates; statsMutex_
// is taken inside it, never the other way round. Hooks run with mutex_ held
// and must not call back into the queue. The owner ends its producer and
// consumer threads before destroying the queue.
class FrameQueue {
public:
    using ItemPtr = std::unique_ptr<FrameQueueItem>;

    explicit FrameQueue(const FrameQueueConfig& config);
    ~FrameQueue();

    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Always consumes the frame: `frame` is empty afterwards whatever the result.
    int enqueue(AVFramePtr& frame, int priority = 0);
    int enqueueItem(ItemPtr item);
    // The oldest frame, or empty on time-out or when the queue is being destroyed.
    AVFramePtr dequeue(int timeoutMs);
    void clear();

    uint64_t size() const;
    FrameQueueStatistics getStatistics() const;
    const FrameQueueConfig& config() const { return config_; }

    std::function<bool(const FrameQueueItem&)> dropPredicate;
    std::function<void(const FrameQueueItem&)> onEnqueued;
    std::function<void(const FrameQueueItem&)> onDequeued;
    std::function<void(const FrameQueueItem&, const std::string&)> onDropped;

private:
    enum class StatsEvent { Enqueue, Dequeue };

    void dropOldest();
    void updateStatistics(const FrameQueueItem* item, StatsEvent event);
    void countDrop();

    const FrameQueueConfig config_;

    mutable std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::deque<ItemPtr> items_; // guarded by mutex_

    std::atomic<bool> stopped_{false};
    std::atomic<uint64_t> nthCounter_{0};

    mutable std::mutex statsMutex_;
    FrameQueueStatistics stats_; // guarded by statsMutex_
};

} // namespace av::utils
