#pragma once

#include "AvRecorder/encoder/AbstractEncoder.h"
#include "AvRecorder/encoder/AudioEncoderSettings.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>
#include <vector>

// The presenter's audio encoder (log word "AudioEncoder"): takes planar
// float, mono, 48000 Hz frames of any length and cuts them into the codec's
// own frame size (1024 for AAC, 960 for libopus, 1152 for libmp3lame), with
// time stamps counted in samples.
//
// Threads: as AbstractEncoder (writes under the owning muxer's mutex; open,
// close and the probe on the GUI thread). The usable list has no lock: it is
// filled and read on the GUI thread only.
template <>
class Encoder<MediaType::AUDIO> : public AbstractEncoder {
public:
    Encoder() = default;
    ~Encoder() override;

    // Opens the named encoder, or, for an empty or unknown name, the output
    // format's default audio encoder, else AAC. The output context supplies
    // that default and the global-header flag.
    bool Open(const AudioEncoderSettings &settings, const AVFormatContext *outputContext);
    bool PushFrame(AVFrame *frame, bool isFlush, int64_t pts) override;
    void Close() override;

    // Names of the audio encoders that open on this machine, probed on the
    // first call and kept for the life of the process.
    static std::vector<std::string> &GetUsableEncoders();

private:
    bool _Init(const AudioEncoderSettings &settings, const AVFormatContext *outputContext);
    bool _Accepts(const AVFrame *frame) const;
    // Sends `samples` samples from the queue (padded with silence up to
    // `frameSamples`), stamped with the queue's next time stamp.
    bool _SendQueued(int samples, int frameSamples);
    bool _Send(AVFrame *frame);

    // Samples waiting for a whole codec frame, in the codec's sample format,
    // and the time stamp (in samples) of the first of them.
    avrecorder::AudioFifoPtr _fifo;
    int64_t _fifoPts = 0;
};
