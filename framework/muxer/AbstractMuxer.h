#pragma once

#include "framework/FFmpegDeleters.h"
#include "framework/muxer/MuxerParams.h"
#include "framework/muxer/MuxerStatistics.h"
#include "framework/muxer/StreamInfo.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace av::muxer {

enum class MuxerState : int {
    Idle = 0,
    Initialized = 1,
    Running = 2,
    Paused = 3,
    Stopped = 4,
    Error = 5,
};

// Base of the output muxers: state machine, stream table, statistics with a
// once-a-second report, error reporting. Every virtual operation has a base
// body; the file muxer overrides what it needs.
//
// Locks: streamsMutex_ guards the stream table and the stream map;
// statsMutex_ guards the statistics and the report bookkeeping. No base
// operation holds both. statisticsCallback runs with statsMutex_ held,
// errorCallback with no lock of the base held.
class AbstractMuxer {
public:
    using ErrorCallback = std::function<void(int, const std::string&)>;
    using StatisticsCallback = std::function<void(const MuxerStatistics&)>;

    virtual ~AbstractMuxer();

    AbstractMuxer(const AbstractMuxer&) = delete;
    AbstractMuxer& operator=(const AbstractMuxer&) = delete;

    virtual int initialize(const MuxerParams& params);
    virtual int start();
    virtual int stop();
    virtual int pause();
    virtual int resume();
    virtual int reset();
    virtual int close();
    virtual int writePacket(const AVPacketPtr& packet);
    virtual int writeFrame(const AVFramePtr& frame);
    virtual int flush();
    virtual int addStream(const StreamInfo& stream);
    virtual int removeStream(int index);
    virtual std::vector<StreamInfo> getStreams() const;
    virtual StreamInfo getStreamInfo(int index) const;
    virtual bool validateParams(const MuxerParams& params);
    virtual int setupOutput();
    virtual int writeHeader();
    virtual int writeTrailer();

    MuxerState state() const { return static_cast<MuxerState>(state_.load()); }
    MuxerStatistics getStatistics() const;

    ErrorCallback errorCallback;
    StatisticsCallback statisticsCallback;

protected:
    AbstractMuxer();

    void setState(MuxerState newState);
    void reportError(int code, const std::string& message);
    void updateStatistics(const AVPacket* packet);
    void resetStatistics();

    // Counted by a subclass that refuses packets on a full queue. May be
    // called with the subclass's queue lock held: that lock comes first, then
    // statsMutex_.
    void addDroppedPacket();

    // Lets a subclass (and tests) age the report interval without waiting.
    void rewindStatisticsClock(std::chrono::nanoseconds by);

    // Output context: empty until a subclass sets it up. The subclass writes
    // the trailer, ends its write thread and resets it in its close; the
    // deleter closes the I/O before freeing the context.
    AVOutputFormatContextPtr formatContext_;

    // Guarded by streamsMutex_.
    mutable std::mutex streamsMutex_;
    std::vector<StreamInfo> streams_;
    std::map<int, AVStream*> streamMap_; // AVStreams are owned by formatContext_

private:
    int stopBase();

    std::atomic<int> state_{static_cast<int>(MuxerState::Idle)};

    // Guarded by statsMutex_.
    mutable std::mutex statsMutex_;
    MuxerStatistics stats_;
    int64_t lastReportTime_ = 0;
    uint64_t bytesAtLastReport_ = 0;
};

} // namespace av::muxer
