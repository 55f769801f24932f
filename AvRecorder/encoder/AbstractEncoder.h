#pragma once

#include "AvRecorder/basic/AvPointers.h"
#include "AvRecorder/basic/MediaType.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

// Base of the presenter's encoders: owns one codec context and one packet
// that every returned packet reuses. The muxer holds one encoder per stream.
//
// Threads: PushFrame, Encode and AfterEncode run on the recorders' threads,
// always under the owning muxer's mutex (that mutex is what serialises an
// encoder); Open, Close and the usable-encoder probes run on the GUI thread
// while no write is under way. An encoder has no lock of its own.
class AbstractEncoder {
public:
    AbstractEncoder();
    virtual ~AbstractEncoder();
    AbstractEncoder(const AbstractEncoder &) = delete;
    AbstractEncoder &operator=(const AbstractEncoder &) = delete;

    // Sends one frame stamped with `pts` (in the stream's 1/rate units), or
    // with isFlush end-of-stream (the frame is then ignored). The frame stays
    // the caller's.
    virtual bool PushFrame(AVFrame *frame, bool isFlush, int64_t pts) = 0;
    // Called by the muxer once it drained the packets of one frame.
    virtual void AfterEncode() { }
    // Frees what Open created.
    virtual void Close() = 0;

    // The next packet, or null when the codec wants more input, has ended or
    // failed (only a failure is printed). The packet belongs to the encoder
    // and stays valid until the next Encode: read it, write it, never free it.
    AVPacket *Encode();

    // The codec context of the last open (null before and after Close).
    AVCodecContext *GetCtx() const { return _codecCtx.get(); }
    bool IsOpened() const { return opened; }

protected:
    bool opened = false;
    avrecorder::PacketPtr _packet;
    const AVCodec *_codec = nullptr;
    avrecorder::CodecContextPtr _codecCtx;
};

// The concrete encoders, one per media type: Encoder<MediaType::AUDIO>
// (AudioEncoder.h) and Encoder<MediaType::VIDEO> (VideoEncoder.h).
template <MediaType mediaType>
class Encoder;
