#pragma once

#include "framework/codec/AbstractEncoder.h"
#include "framework/muxer/FileMuxer.h"
#include "recorder/RecorderParams.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace av::recorder {

// Where a recorder's packets go: a file muxer of its own carrying the one
// stream the recorder describes, or a muxer an owner attached so that both
// sides of a recording share one file. The recorder starts and closes only a
// muxer of its own; an attached one is started and closed by its owner.
//
// Threads: the recorder's controlling thread calls everything but write,
// which its processing thread (and stop, after joining that thread) calls;
// lastWrittenMs may be read from any thread.
class RecorderOutput {
public:
    // Told of a failure to put the recording on disk: the code of the muxer's
    // failed write (on its write thread) or of a file that could not be
    // finished (on the controlling thread, at closeFile).
    using FailureHandler = std::function<void(int code)>;

    // How long a packet may wait for room in the muxer's queue before it is
    // given up: long enough for a slow disk, short enough to keep stop bounded.
    static constexpr std::chrono::milliseconds kRoomWait{2000};

    // A muxer of its own for `stream` (index 0) at the parameters' path and
    // container; the muxer's result. Its write failures go to `onFailure`.
    int initialize(const muxer::StreamInfo& stream, const RecorderParams& params, FailureHandler onFailure);

    // What the user reads of a failed write or close with `code`.
    static std::string failureText(int code);
    // The muxer parameters of a recording file at `path` in `container`:
    // overwritten if it exists, flushed to the disk every second, and
    // written so that what reached the disk stays readable when the rest
    // cannot follow (the disk filled up, the machine went down): MP4 and
    // MOV in self-contained fragments of about a second; the other
    // containers are readable without their trailer.
    static muxer::FileMuxerParams fileParams(const std::string& path, const std::string& container);
    // A muxer for a recording file whose failures go to `onFailure`.
    static std::shared_ptr<muxer::FileMuxer> fileMuxer(FailureHandler onFailure);
    // Finishes such a file (trailer, close): 0 when all of it reached the
    // disk, else the first failure, which also goes to its failure handler.
    static int closeFile(muxer::FileMuxer& muxer);
    const muxer::StreamInfo& stream() const { return stream_; }

    // Writes into `muxer` as stream `streamIndex` from now on; the own muxer
    // (not started yet) is dropped.
    void attach(std::shared_ptr<muxer::FileMuxer> muxer, int streamIndex);

    bool ready() const { return muxer_ != nullptr; }
    int start(); // the own muxer's start; 0 for an attached one
    // The own muxer's close: 0 when the whole file reached the disk, else
    // the first failure (also handed to the failure handler); 0 at once for
    // an attached muxer, whose owner finishes it.
    int close();
    void release(); // close, then let go of the muxer

    // Hands every non-empty packet to the muxer as this side's stream,
    // waiting for room rather than losing it. A refused packet is logged
    // with `failureText` ("{}" takes the result) unless it is null. Returns
    // the bytes handed over; empties `packets`.
    uint64_t write(codec::PacketVector& packets, const char* failureText);

    // Moves every packet written from now on `ticks` of the stream's time
    // base later: a stream that begins after the file's start. start resets
    // it. The writing thread's.
    void setStartOffset(int64_t ticks) { startOffset_ = ticks; }

    // Presentation time of the last packet handed to the muxer, in
    // milliseconds of this side's time line (0 until one is written since
    // start). Any thread: an owner compares the two sides of a recording.
    int64_t lastWrittenMs() const { return lastWrittenMs_.load(std::memory_order_relaxed); }

    // The end of a recording, once nothing encodes any more: the packets
    // the encoder still holds are written, then the own muxer is closed
    // (trailer written after them). close's result.
    int finish(codec::AbstractEncoder& encoder);

private:
    muxer::StreamInfo stream_;
    std::shared_ptr<muxer::FileMuxer> muxer_;
    bool owned_ = true;
    int streamIndex_ = 0;
    std::atomic<int64_t> lastWrittenMs_{0}; // written by the writing thread, read anywhere
    int64_t startOffset_ = 0;
};

} // namespace av::recorder
