#pragma once

#include "framework/muxer/AbstractMuxer.h"
#include "framework/muxer/FileMuxerParams.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace av::muxer {

// Writes encoded packets into a container file, optionally split into
// numbered segment files by time or size. writePacket references each packet
// into a bounded queue; the muxer's own write thread writes them with
// FFmpeg's interleaving writer, converting timestamps from the stream's
// requested time base (StreamInfo::timeBase) into the one the container
// chose at its header.
//
// Threads: the producer calls writePacket; the write thread writes, rotates
// segments and reports write failures; the controlling thread calls
// initialize, start, stop and close. stop drains the queue before the
// trailer; close (and the destructor) always end and join the write thread,
// also after a write failure, before the output is released.
class FileMuxer : public AbstractMuxer {
public:
    static constexpr int kMaxQueuedPackets = 100;

    FileMuxer();
    ~FileMuxer() override;

    int initialize(const MuxerParams& params) override;
    int start() override;
    int stop() override;
    int close() override;
    int writePacket(const AVPacketPtr& packet) override;
    // Waits until the packet queue has room or `timeout` passes, without
    // queueing anything; true when there is room. Lets a producer that must
    // not lose a packet (an encoder's drain at stop) wait instead of being
    // refused. Returns at once while the muxer is not running.
    bool waitForRoom(std::chrono::milliseconds timeout);
    int writeFrame(const AVFramePtr& frame) override;
    int flush() override;
    int addStream(const StreamInfo& stream) override;
    bool validateParams(const MuxerParams& params) override;
    int setupOutput() override;
    int writeHeader() override;
    int writeTrailer() override;

    // The segment name for `number`: the pattern's first integer conversion
    // (%d, %i, %u with an optional 0 flag and width) becomes the number,
    // "%%" a percent sign; any other character, "%" included, stays as it is.
    static std::string formatSegmentName(const std::string& pattern, int number);
    // Escapes "%" so that text taken into a pattern stays literal.
    static std::string escapePattern(const std::string& text);

    // The first failure to put the output on disk since the last start: a
    // packet, a flush, the trailer or closing the file that failed (FFmpeg's
    // negative code, or the result code of a packet the write thread could
    // not place). 0 while everything written reached the file. stop and
    // close report success whatever the output did; an owner that must know
    // whether the file is whole asks here after close. Any thread.
    int outputError() const { return outputError_.load(); }

private:
    struct StreamRoute {
        AVRational sourceTimeBase{1, 1000};
        int mediaType = 0;
    };

    int prepareOutputPath(const std::string& path);
    int setupStreams();
    AVStream* createStream(const StreamInfo& info);
    int openOutputFile();
    int closeOutputFile();
    int routePacket(AVPacket* packet);
    int writePacketToOutput(AVPacket* packet);
    int flushOutput(); // output mutex held by the caller
    int rotateSegment();
    std::string makeSegmentPath(int number) const;
    bool rotationDue(const AVPacket* packet, const StreamRoute& route) const;
    void writeThread();
    void stopWriteThread();
    void clearQueue();
    // Keeps the first failure of the output (see outputError).
    void noteOutputError(int code);

    // Set by initialize on the controlling thread; read by the write thread
    // while it runs (never changed then).
    FileMuxerParams params_;
    bool segmenting_ = false;
    bool hasVideoStream_ = false;

    // Controlling thread until start, then the write thread (rotation) until
    // it is joined.
    std::string currentPath_;
    int segmentNumber_ = 0;
    int64_t segmentBytes_ = 0;
    int64_t segmentStartNs_ = 0;
    bool headerWritten_ = false; // also guarded by outputMutex_ where the output is written

    // Guarded by streamsMutex_ (the base's), beside the base's stream map.
    std::map<int, StreamRoute> routes_;

    std::thread writeThread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> outputError_{0};

    // The packet queue: guarded by queueMutex_; queueCondition_ wakes the
    // write thread. Never held together with outputMutex_.
    std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    std::condition_variable roomCondition_; // the write thread took an entry
    std::deque<AVPacketPtr> queue_;

    // Serialises every use of the output context by writes, flushes, the
    // trailer and the close.
    std::mutex outputMutex_;
    int64_t lastFlushNs_ = 0; // guarded by outputMutex_

    // A closed MP4/MOV file whose writes failed may end inside a fragment's
    // index, which keeps the whole file from opening: it is cut back to the
    // start of that index (what the file holds before it plays).
    void cutUnreadableTail();
};

} // namespace av::muxer
