#pragma once

#include "framework/codec/AbstractEncoder.h"
#include "framework/muxer/FileMuxer.h"
#include "recorder/RecorderParams.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace av::recorder {

// Where a recorder's packets go: a file muxer of its own carrying the one
// stream the recorder describes, or a muxer an owner attached so that both
// sides of a recording share one file. The recorder starts and closes only a
// muxer of its own; an attached one is started and closed by its owner.
//
// Threads: the recorder's controlling thread calls everything but write,
// which its processing thread (and stop, after joining that thread) calls.
class RecorderOutput {
public:
    // How long a packet may wait for room in the muxer's queue before it is
    // given up: long enough for a slow disk, short enough to keep stop bounded.
    static constexpr std::chrono::milliseconds kRoomWait{2000};

    // A muxer of its own for `stream` (index 0) at the parameters' path and
    // container; the muxer's result.
    int initialize(const muxer::StreamInfo& stream, const RecorderParams& params);
    const muxer::StreamInfo& stream() const { return stream_; }

    // Writes into `muxer` as stream `streamIndex` from now on; the own muxer
    // (not started yet) is dropped.
    void attach(std::shared_ptr<muxer::FileMuxer> muxer, int streamIndex);

    bool ready() const { return muxer_ != nullptr; }
    int start(); // the own muxer's start; 0 for an attached one
    void close(); // the own muxer's close; nothing for an attached one
    void release(); // close, then let go of the muxer

    // Hands every non-empty packet to the muxer as this side's stream,
    // waiting for room rather than losing it. A refused packet is logged
    // with `failureText` ("{}" takes the result) unless it is null. Returns
    // the bytes handed over; empties `packets`.
    uint64_t write(codec::PacketVector& packets, const char* failureText);

    // The end of a recording, once nothing encodes any more: the packets
    // the encoder still holds are written, then the own muxer is closed
    // (trailer written after them).
    void finish(codec::AbstractEncoder& encoder);

private:
    muxer::StreamInfo stream_;
    std::shared_ptr<muxer::FileMuxer> muxer_;
    bool owned_ = true;
    int streamIndex_ = 0;
};

} // namespace av::recorder
