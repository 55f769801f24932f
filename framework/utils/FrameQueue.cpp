/*
 * Hands frames from a producer to a consumer through a bounded deque, shedding or delaying new
 * ones when it is full. A frame is wrapped in a time-stamped item, tested by the optional smart
 * drop policy, then by the size limit, and only then stored. Two condition variables on one mutex
 * link the sides: storing an item wakes a consumer, taking one wakes a blocked producer. Counters
 * sit behind a second mutex, so reading them does not hold up the frame path.
 */
#include "framework/utils/FrameQueue.h"

#include "framework/ErrorCode.h"
#include "framework/FFmpegCompat.h"
#include "framework/logging/Logger.h"
#include "framework/utils/SteadyClock.h"

#include <algorithm>
#include <chrono>

namespace av::utils {

namespace {



// Cuts to whole microseconds before converting: 2,500,900 ns becomes 2500 µs, then 2.5 ms. An age
// below 1 µs therefore reads as 0.
double ageMs(const FrameQueueItem& item)
{
    const int64_t micros = (steadyNowNs() - item.enqueueTime) / 1000;
    return static_cast<double>(micros) / 1000.0;
}

} // namespace

FrameQueue::FrameQueue(const FrameQueueConfig& config)
    : config_(config)
{
    stats_.lastUpdateTime = steadyNowNs();
    Logger::instance().debug("FrameQueue created with max size: {}", config_.maxSize);
}

FrameQueue::~FrameQueue()
{
    {
        // Setting the flag under the mutex keeps a waiter from missing it
        // between its predicate test and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
    // Locks mutex_ itself, so the block above must have released it first.
    clear();
    Logger::instance().debug("FrameQueue destroyed");
}

int FrameQueue::enqueue(AVFramePtr& frame, int priority)
{
    if (!frame)
        return InvalidParameter;
    auto item = std::make_unique<FrameQueueItem>();
    item->pts = frame->pts;
    item->dts = frame->pkt_dts;
    item->priority = priority;
    item->isKeyFrame = compat::frameIsKey(frame.get());
    item->enqueueTime = steadyNowNs();
    item->frame = std::move(frame);
    return enqueueItem(std::move(item));
}

// Success also covers a frame that was dropped; only onDropped and totalDropped tell the
// difference. On every path that does not store the item, it is freed with its frame on return.
int FrameQueue::enqueueItem(ItemPtr item)
{
    if (!item)
        return InvalidParameter;
    if (stopped_)
        return InvalidState;

    std::unique_lock<std::mutex> lock(mutex_);

    if (config_.smartDrop) {
        bool drop = dropPredicate && dropPredicate(*item);
        // Age counts from enqueueTime, so a caller that builds its own item must stamp it; a value
        // left at 0 is measured from the clock's epoch.
        if (!drop)
            drop = ageMs(*item) > config_.maxFrameAgeMs;
        // fetch_add yields the old count, so the first frame to get here is dropped: with 3,
        // frames 1, 4 and 7 go. Values below 2 turn the rule off, which also keeps 0 out of the
        // modulo.
        if (!drop && config_.dropEveryNth >= 2)
            drop = nthCounter_.fetch_add(1) % static_cast<uint64_t>(config_.dropEveryNth) == 0;
        if (drop) {
            if (onDropped)
                onDropped(*item, "Smart frame drop");
            countDrop();
            Logger::instance().debug("Frame dropped by smart drop policy");
            return Success;
        }
    }

    if (items_.size() >= config_.maxSize) {
        if (config_.dropWhenFull && !config_.dropOldestWhenFull) {
            if (onDropped)
                onDropped(*item, "Queue full - drop newest");
            countDrop();
            Logger::instance().debug("Frame dropped - queue full");
            return Success;
        }
        if (config_.dropWhenFull) {
            dropOldest();
        } else {
            // The wait releases mutex_, which lets dequeue take an item and make room.
            const bool room = notFull_.wait_for(lock, std::chrono::milliseconds(config_.enqueueTimeoutMs), [this] {
                return items_.size() < config_.maxSize || stopped_;
            });
            // Tested before room, because the predicate is also true when the queue is stopping.
            if (stopped_)
                return InvalidState;
            if (!room) {
                Logger::instance().warn("Enqueue timeout");
                return Timeout;
            }
        }
    }

    items_.push_back(std::move(item));
    if (config_.collectStats)
        updateStatistics(nullptr, StatsEvent::Enqueue);
    notEmpty_.notify_one();
    // The item has been moved from, so the hook gets the stored one. mutex_ is still held, so the
    // woken consumer cannot take it before the hook returns.
    if (onEnqueued)
        onEnqueued(*items_.back());
    return Success;
}

// A negative timeoutMs counts as 0, which makes the call a plain poll.
AVFramePtr FrameQueue::dequeue(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (items_.empty()) {
        notEmpty_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                           [this] { return !items_.empty() || stopped_; });
        if (stopped_ || items_.empty())
            return nullptr;
    }
    ItemPtr item = std::move(items_.front());
    items_.pop_front();
    if (config_.collectStats)
        updateStatistics(item.get(), StatsEvent::Dequeue);
    notFull_.notify_one();
    if (onDequeued)
        onDequeued(*item);
    lock.unlock();
    return std::move(item->frame);
}

void FrameQueue::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    Logger::instance().debug("Frame queue cleared");
}

uint64_t FrameQueue::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}

FrameQueueStatistics FrameQueue::getStatistics() const
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    return stats_;
}

// Needs mutex_ held. The hook runs before the pop, while the reference to the front item is still
// valid.
void FrameQueue::dropOldest()
{
    if (items_.empty())
        return;
    if (onDropped)
        onDropped(*items_.front(), "Drop oldest frame");
    items_.pop_front();
    countDrop();
    Logger::instance().debug("Dropped oldest frame");
}

// Runs whether or not collectStats is set, so drops are counted even when the other figures are
// not.
void FrameQueue::countDrop()
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    ++stats_.totalDropped;
}

// Call with mutex_ held, since it reads items_.size(). The item is needed only for a dequeue, to
// measure its time in the queue.
void FrameQueue::updateStatistics(const FrameQueueItem* item, StatsEvent event)
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    if (event == StatsEvent::Enqueue) {
        ++stats_.totalEnqueued;
        stats_.peakSize = std::max<uint64_t>(stats_.peakSize, items_.size());
    } else {
        ++stats_.totalDequeued;
        const double latency = item ? ageMs(*item) : 0.0;
        if (latency > 0) {
            const uint64_t n = stats_.totalDequeued;
            if (n == 1)
                stats_.averageLatencyMs = latency;
            else
                stats_.averageLatencyMs = (static_cast<double>(n - 1) * stats_.averageLatencyMs + latency) / static_cast<double>(n);
            // The mean is updated without storing samples: with n = 4, an old mean of 10 ms and a
            // latency of 18 ms, it becomes (3 * 10 + 18) / 4 = 12 ms.
            stats_.maxLatencyMs = std::max(stats_.maxLatencyMs, latency);
        }
    }
    stats_.currentSize = items_.size();
    stats_.lastUpdateTime = steadyNowNs();
}

} // namespace av::utils
