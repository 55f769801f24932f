#pragma once

#include "AvRecorder/basic/FfmpegConverter.h"
#include "AvRecorder/encoder/AbstractEncoder.h"
#include "AvRecorder/encoder/VideoEncoderSettings.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
}

#include <memory>
#include <string>
#include <vector>

// The presenter's video encoder (log word "VideoEncoder"): a GPU encoder
// through an FFmpeg hardware device and a pool of hardware frames, or a
// software one (x264, x265, AOM AV1, or any other encoder FFmpeg has).
// Frames of any format and size are brought to the codec's own pixel format
// and size; an NV12 picture of the right size goes to an encoder that takes
// NV12 without a copy. The codec's size is the settings' size rounded down to
// what its pixel format can hold (even for 4:2:0); a picture of the settings'
// size then gives its centred part, as the capture crops, without a copy.
//
// Threads: PushFrame and AfterEncode run on the video recorder's encode
// thread under the owning muxer's mutex; the preparation of a frame takes
// frameCopyMutex as well (it reads the capture side's shared picture), so
// the lock order is muxer mutex, then frameCopyMutex. Open, Close and the
// probe run on the GUI thread; the usable list has no lock.
template <>
class Encoder<MediaType::VIDEO> : public AbstractEncoder {
public:
    Encoder() = default;
    ~Encoder() override;

    bool Open(const VideoEncoderSettings &settings, const AVFormatContext *outputContext);
    bool PushFrame(AVFrame *frame, bool isFlush, int64_t pts) override;
    // Frees the pool frame of a hardware encoder (a fresh one per picture).
    void AfterEncode() override;
    void Close() override;

    // Names of the video encoders that open on this machine, probed on the
    // first call and kept for the life of the process.
    static std::vector<std::string> &GetUsableEncoders();

    bool IsHardware() const { return isHw; }
    // The pixel format the codec context was opened with.
    AVPixelFormat PixelFormat() const { return static_cast<AVPixelFormat>(_pixFmt); }

private:
    bool _Init(const VideoEncoderSettings &settings, const AVFormatContext *outputContext);
    bool _SetHwFrameCtx();
    // Prepares _bufferFrame from `frame`; the caller holds frameCopyMutex.
    bool _ToHardware(AVFrame *frame);
    // `frame`, or a view of its part of the codec's size when Open rounded
    // the size down (shares the frame's buffers until the send).
    AVFrame *_CropToCodecSize(AVFrame *frame);

    bool isHw = false;
    // Converts pictures of another format or size to the codec's; made on
    // first need and remade when the source's format or size changes.
    std::unique_ptr<FfmpegConverter> _converter;
    // The frame the next send takes: the caller's picture, the converter's
    // output or the hardware frame (not owned).
    AVFrame *_bufferFrame = nullptr;
    avrecorder::BufferRefPtr _hwDeviceCtx;
    avrecorder::FramePtr _hwFrame;
    avrecorder::FramePtr _cropFrame;  // a view of the caller's picture, empty between sends
    int _pixFmt = AV_PIX_FMT_NV12;
};
