#pragma once

#include "framework/codec/AbstractEncoder.h"
#include "framework/codec/AudioEncoderParams.h"
#include "framework/codec/AudioResampler.h"

#include <memory>

namespace av::codec {

// Audio frames to packets with an FFmpeg encoder chosen by name ("aac").
//
// Frames of any format, rate, layout and size are accepted: each is first
// converted to the encoder's format (AudioResampler), then, for encoders with
// a fixed frame size, buffered in an AVAudioFifo and cut into frames of that
// size whose timestamps count samples from the start of the stream (codec
// time base 1/sample rate). Draining also encodes what the resampler and the
// FIFO still hold, so a stream ends with its last sample.
//
// Thread-safety: open, close, flush, encode and drainPackets serialise on
// encoderMutex_; the resampler, the FIFO and the sample clock are touched only
// under it.
class AudioEncoder : public AbstractEncoder {
public:
    AudioEncoder();
    ~AudioEncoder() override;

    int open(const CodecParams& params) override;
    void close() override;
    bool validateParams(const CodecParams& params) override;
    int encode(const AVFramePtr& frame, PacketVector& packets) override;
    int drainPackets(PacketVector& packets) override;

    // Samples waiting in the FIFO for a whole frame.
    int bufferedSamples();
    // The codec context's frame size (0: variable, or not open).
    int frameSize();

    static bool validateFrame(const AVFrame* frame);

private:
    int openCodec();
    int initFrameBuffer();
    int addToBuffer(const AVFrame* frame);
    AVFramePtr extractFrame(int samples);
    int encodeFrame(const AVFrame* frame, PacketVector& packets);
    int sendFrame(const AVFrame* frame, PacketVector& packets);
    int finishStream(PacketVector& packets);
    int flushTail(PacketVector& packets);
    AVFramePtr convertFrame(const AVFrame* frame);
    bool needsConversion(const AVFrame* frame, AVChannelLayout& inputLayout) const;
    int receivePackets(PacketVector& packets);
    void releaseResources(); // close's work; encoderMutex_ held by the caller

    // Guarded by encoderMutex_.
    AudioEncoderParams params_;
    std::unique_ptr<AudioResampler> resampler_;
    AVAudioFifoPtr sampleFifo_;  // encoder format; present when the frame size is fixed
    int fifoCapacity_ = 0;       // samples: one hundred frames, never grown
    int64_t nextPts_ = 0;        // in samples of the encoder's rate
    bool tailFlushed_ = false;   // resampler and FIFO remainder already encoded
};

} // namespace av::codec
