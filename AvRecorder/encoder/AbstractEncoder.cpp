/*
 * Holds the receiving half shared by the encoders: derived classes send frames, Encode hands out
 * the resulting packets one by one.
 */
#include "AvRecorder/encoder/AbstractEncoder.h"

#include "AvRecorder/basic/DebugPrint.h"

namespace {
constexpr const char *kSource = "AvRecorder/encoder/abstract_encoder";
}

AbstractEncoder::AbstractEncoder() : _packet(av_packet_alloc()) { }

AbstractEncoder::~AbstractEncoder() = default;

AVPacket *AbstractEncoder::Encode()
{
    if (!_codecCtx || !_packet)
        return nullptr;
    const int rc = avcodec_receive_packet(_codecCtx.get(), _packet.get());
    // Neither is an error: EAGAIN asks for more input, EOF follows a completed flush.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
        return nullptr;
    if (rc < 0) {
        AVR_PRINT(kSource, "AbstractEncoder::Encode", "avcodec_receive_packet : Error during encoding");
        return nullptr;
    }
    return _packet.get();
}
