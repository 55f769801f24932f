#pragma once

#include "framework/codec/AbstractEncoder.h"
#include "framework/codec/PixelFormatConverter.h"
#include "framework/codec/VideoEncoderParams.h"

#include <memory>
#include <string>
#include <vector>

namespace av::codec {

// True when FFmpeg has an encoder (or, with `decoder`, a decoder) of that
// name for the media kind: video for MediaType::Video, audio otherwise.
bool isCodecAvailable(const std::string& name, bool decoder, MediaType mediaType);

// Video frames to packets with an FFmpeg encoder chosen by name, hardware
// (device and frames contexts) where asked and available. When the named
// encoder cannot open (a listed hardware encoder on a machine without the
// device), the next available candidate of the discovery table is tried,
// down to libx264.
//
// Thread-safety: open, close, flush, encode and drainPackets serialise on
// encoderMutex_; everything below is touched only under it. Packets carry
// the codec time base 1/fps and no stream index.
class VideoEncoder : public AbstractEncoder {
public:
    VideoEncoder();
    ~VideoEncoder() override;

    int open(const CodecParams& params) override;
    void close() override;
    bool validateParams(const CodecParams& params) override;
    int encode(const AVFramePtr& frame, PacketVector& packets) override;
    int drainPackets(PacketVector& packets) override;

    // Candidates the FFmpeg build offers, in preference order; built once.
    static std::vector<std::string> findAvailableEncoders();
    // The first available candidate, or an empty string.
    static std::string findBestEncoder();
    // The same choice over a given list (the form above passes the discovered
    // one): the first candidate in table order that the list holds, else
    // the list's first name, else an empty string.
    static std::string findBestEncoder(const std::vector<std::string>& available);

    // Name of the encoder actually opened (may differ from the requested
    // one after a fall-back); empty while closed.
    std::string currentEncoderName();

private:
    int openCodec();
    int configureCodecContext();
    static int hardwarePixelFormat(const std::string& name);
    int setupHardwareAcceleration();
    int setupHardwareFrames();
    int encodeFrame(const AVFrame* frame, PacketVector& packets);
    int receivePackets(PacketVector& packets);
    AVFramePtr prepareFrame(const AVFrame* frame);
    AVFramePtr uploadToHardware(AVFramePtr prepared);
    void releaseResources(); // close's work; encoderMutex_ held by the caller
    int sendDrainRequest();

    // Guarded by encoderMutex_.
    VideoEncoderParams params_;
    bool hardwareActive_ = false;
    AVBufferRefPtr hardwareDevice_;
    AVFramePtr hardwareFrame_;
    std::unique_ptr<PixelFormatConverter> converter_;
};

} // namespace av::codec
