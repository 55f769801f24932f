#pragma once

#include "framework/codec/AbstractCodec.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace av::codec {

// Encoded packets, owned by whoever holds the vector.
using PacketVector = std::vector<AVPacketPtr>;

// Base of the audio and video encoders. Concrete encoders open their FFmpeg
// encoder into codecContext_ (trying candidates in order where several may
// serve, e.g. hardware encoders before libx264) and serialise every FFmpeg
// call on encoderMutex_.
class AbstractEncoder : public AbstractCodec {
public:
    using FrameCallback = std::function<void(const AVFramePtr&)>;
    using PacketCallback = std::function<void(const AVPacketPtr&)>;

    AbstractEncoder(int mediaType, CodecRole role = CodecRole::Encoder);
    ~AbstractEncoder() override;

    // The frame stays the caller's; a null frame asks for a drain. Packets are
    // appended to `packets`, ownership moving to the caller.
    virtual int encode(const AVFramePtr& frame, PacketVector& packets) = 0;
    virtual int drainPackets(PacketVector& packets) = 0;

    // Sends end-of-stream to the FFmpeg encoder (Ready or Encoding only);
    // packets still buffered stay in the encoder for drainPackets.
    int flush() override;

    // The opened encoder's stream parameters (extradata included), for the
    // muxer's StreamInfo::codecParameters; empty while nothing is open.
    std::shared_ptr<const AVCodecParameters> codecParameters();

    // Run on the encoding thread with encoderMutex_ held: must not call back
    // into this encoder.
    FrameCallback frameCallback;
    PacketCallback packetCallback;

protected:
    std::mutex encoderMutex_;
};

} // namespace av::codec
