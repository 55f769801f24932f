#include "AvRecorder/encoder/VideoEncoder.h"

#include "AvRecorder/basic/CapturedImage.h"
#include "AvRecorder/basic/DebugPrint.h"
#include "AvRecorder/basic/FrameCopyMutex.h"
#include "AvRecorder/encoder/CodecSupport.h"
#include "AvRecorder/encoder/UsableEncoderProbe.h"

#include <QDebug>
#include <QString>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <mutex>
#include <utility>

namespace {
constexpr const char *kSource = "AvRecorder/encoder/video_encoder";

// The encoders with special handling, in the probe's order (its rank).
struct KnownEncoder {
    const char *name;
    bool hardware;
    AVHWDeviceType device;
    AVPixelFormat pixelFormat; // of the context and, for hardware, of the pool
    std::vector<std::pair<const char *, const char *>> options;
};

const std::vector<KnownEncoder> &knownEncoders()
{
    static const std::vector<KnownEncoder> table = {
        {"h264_nvenc", true, AV_HWDEVICE_TYPE_CUDA, AV_PIX_FMT_CUDA, {{"preset", "p4"}, {"rc", "vbr"}}},
        {"h264_qsv", true, AV_HWDEVICE_TYPE_QSV, AV_PIX_FMT_QSV, {{"preset", "medium"}, {"look_ahead", "0"}}},
        {"h264_amf", true, AV_HWDEVICE_TYPE_D3D11VA, AV_PIX_FMT_D3D11, {{"quality", "speed"}, {"rc", "vbr_peak"}}},
        {"h264_videotoolbox", true, AV_HWDEVICE_TYPE_VIDEOTOOLBOX, AV_PIX_FMT_VIDEOTOOLBOX, {}},
        {"h264_vaapi", true, AV_HWDEVICE_TYPE_VAAPI, AV_PIX_FMT_VAAPI, {}},
        {"libx264", false, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_YUV420P, {{"preset", "ultrafast"}, {"tune", "zerolatency"}}},
        {"libx265", false, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_YUV420P, {{"preset", "ultrafast"}, {"tune", "zerolatency"}}},
        {"libaom-av1", false, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_YUV420P, {{"cpu-used", "8"}, {"rt", "1"}}},
    };
    return table;
}

const KnownEncoder *findKnown(const std::string &name)
{
    for (const KnownEncoder &known : knownEncoders()) {
        if (name == known.name)
            return &known;
    }
    return nullptr;
}

// A software encoder takes NV12 as it comes when it can; otherwise the
// table's format, else the encoder's own first choice.
AVPixelFormat softwarePixelFormat(const AVCodec *codec, const KnownEncoder *known)
{
    if (avrecorder::EncoderAcceptsPixelFormat(codec, AV_PIX_FMT_NV12))
        return AV_PIX_FMT_NV12;
    if (known && avrecorder::EncoderAcceptsPixelFormat(codec, known->pixelFormat))
        return known->pixelFormat;
    return avrecorder::EncoderPixelFormats(codec).front();
}

} // namespace

Encoder<MediaType::VIDEO>::~Encoder()
{
    Close();
}

bool Encoder<MediaType::VIDEO>::Open(const VideoEncoderSettings &settings, const AVFormatContext *outputContext)
{
    Close();
    opened = false;
    qDebug() << "VideoEncoder::Open: Initializing video encoder with codec" << QString::fromStdString(settings.codec)
             << "resolution" << settings.width << "x" << settings.height << "fps" << settings.fps << "bitrate"
             << settings.bitrate;
    if (!_Init(settings, outputContext)) {
        qDebug() << "VideoEncoder::Open failed: Encoder initialization failed";
        return false;
    }
    const int rc = avcodec_open2(_codecCtx.get(), _codec, nullptr);
    if (rc < 0) {
        qDebug() << "VideoEncoder::Open failed: Cannot open codec. Error:" << avrecorder::ErrorText(rc).c_str() << "(" << rc
                           << ")";
        qDebug() << "Codec name:" << _codec->name << "ID:" << int(_codec->id);
        return false;
    }
    opened = true;
    qDebug() << "VideoEncoder::Open: Video encoder opened successfully";
    return true;
}

bool Encoder<MediaType::VIDEO>::_Init(const VideoEncoderSettings &settings, const AVFormatContext *outputContext)
{
    const KnownEncoder *known = findKnown(settings.codec);
    isHw = known && known->hardware;
    _pixFmt = known ? known->pixelFormat : AV_PIX_FMT_NV12;
    if (isHw) {
        AVBufferRef *device = nullptr;
        if (av_hwdevice_ctx_create(&device, known->device, nullptr, nullptr, 0) < 0) {
            AVR_PRINT(kSource, "Encoder<1>::_Init", "av_hwdevice_ctx_create failed\n");
            return false;
        }
        _hwDeviceCtx.reset(device);
    }
    _codec = avcodec_find_encoder_by_name(settings.codec.c_str());
    if (!_codec) {
        AVR_PRINT(kSource, "Encoder<1>::_Init", "avcodec_find_encoder_by_name failed: %s", settings.codec.c_str());
        return false;
    }
    if (!isHw)
        _pixFmt = softwarePixelFormat(_codec, known);
    _codecCtx.reset(avcodec_alloc_context3(_codec));
    if (!_codecCtx) {
        AVR_PRINT(kSource, "Encoder<1>::_Init", "avcodec_alloc_context3 failed");
        return false;
    }
    AVCodecContext *ctx = _codecCtx.get();
    ctx->bit_rate = settings.bitrate;
    // Subsampled chroma needs whole chroma samples (libx264 refuses an odd
    // width or height): a capture of another size, such as a window's odd
    // client area, is encoded as the largest part of it that fits.
    const AVPixFmtDescriptor *layout = av_pix_fmt_desc_get(isHw ? AV_PIX_FMT_NV12 : AVPixelFormat(_pixFmt));
    const int alignX = layout ? 1 << layout->log2_chroma_w : 1;
    const int alignY = layout ? 1 << layout->log2_chroma_h : 1;
    ctx->width = settings.width / alignX * alignX;
    ctx->height = settings.height / alignY * alignY;
    ctx->time_base = AVRational{1, settings.fps};
    ctx->framerate = AVRational{settings.fps, 1};
    ctx->gop_size = 5;
    ctx->max_b_frames = 0;
    ctx->pix_fmt = static_cast<AVPixelFormat>(_pixFmt);
    // As many threads as the encoder finds useful (x264 with zero latency
    // slices each picture), so that a 1080p picture is done well within its
    // tick; FFmpeg's own default is one.
    ctx->thread_count = 0;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(ctx->pix_fmt);
    if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        // What the converter and the capture produce: BT.709, limited range.
        ctx->color_range = AVCOL_RANGE_MPEG;
        ctx->colorspace = AVCOL_SPC_BT709;
        ctx->color_primaries = AVCOL_PRI_BT709;
        ctx->color_trc = AVCOL_TRC_BT709;
    }
    if (outputContext && outputContext->oformat && (outputContext->oformat->flags & AVFMT_GLOBALHEADER))
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (known) {
        // An option the encoder lacks changes nothing.
        for (const auto &[key, value] : known->options)
            av_opt_set(ctx->priv_data, key, value, 0);
    }
    return isHw ? _SetHwFrameCtx() : true;
}

bool Encoder<MediaType::VIDEO>::_SetHwFrameCtx()
{
    avrecorder::BufferRefPtr frames(av_hwframe_ctx_alloc(_hwDeviceCtx.get()));
    if (!frames) {
        AVR_PRINT(kSource, "Encoder<1>::_SetHwFrameCtx", "av_hwframe_ctx_alloc failed");
        return false;
    }
    auto *framesCtx = reinterpret_cast<AVHWFramesContext *>(frames->data);
    framesCtx->format = static_cast<AVPixelFormat>(_pixFmt);
    framesCtx->sw_format = AV_PIX_FMT_NV12;
    framesCtx->width = _codecCtx->width;
    framesCtx->height = _codecCtx->height;
    framesCtx->initial_pool_size = 20;
    if (av_hwframe_ctx_init(frames.get()) < 0) {
        AVR_PRINT(kSource, "Encoder<1>::_SetHwFrameCtx", "av_hwframe_ctx_init failed\n");
        return false;
    }
    _codecCtx->hw_frames_ctx = av_buffer_ref(frames.get());
    if (!_codecCtx->hw_frames_ctx) {
        AVR_PRINT(kSource, "Encoder<1>::_SetHwFrameCtx", "av_buffer_ref failed");
        return false;
    }
    return true;
}

bool Encoder<MediaType::VIDEO>::PushFrame(AVFrame *frame, bool isFlush, int64_t pts)
{
    AVFrame *send = nullptr;
    std::unique_lock<std::mutex> copyLock(frameCopyMutex, std::defer_lock);
    if (!isFlush) {
        if (!frame)
            return false;
        copyLock.lock();
        if (!_ToHardware(frame) || !_bufferFrame)
            return false;
        send = _bufferFrame;
        // The caller's own picture is stamped and sent within this hold (the
        // capture side writes it under the same lock); converted and uploaded
        // frames are the encoder's and need no lock.
        if (send != frame && send != _cropFrame.get())
            copyLock.unlock();
        send->pts = pts;
        send->pict_type = frame->pict_type;  // a key frame asked for by the caller
    }
    const int rc = _codecCtx ? avcodec_send_frame(_codecCtx.get(), send) : AVERROR(EINVAL);
    // The codec holds what it keeps of the picture by now; the cropped view
    // must not keep the caller's buffers referenced (and so unwritable).
    if (_cropFrame)
        av_frame_unref(_cropFrame.get());
    if (rc < 0) {
        AVR_PRINT(kSource, "Encoder<1>::PushFrame", "avcodec_send_frame failed: %d", rc);
        return false;
    }
    return true;
}

bool Encoder<MediaType::VIDEO>::_ToHardware(AVFrame *frame)
{
    _bufferFrame = nullptr;
    if (!opened || !_codecCtx)
        return false;
    const int width = _codecCtx->width;
    const int height = _codecCtx->height;
    // Software encoders take their own format; hardware pools are filled
    // from NV12.
    const AVPixelFormat target = isHw ? AV_PIX_FMT_NV12 : static_cast<AVPixelFormat>(_pixFmt);
    frame = _CropToCodecSize(frame);
    if (frame->format == target && frame->width == width && frame->height == height) {
        _bufferFrame = frame;
    } else {
        if (!_converter || _converter->sourceFormat() != frame->format || _converter->sourceWidth() != frame->width
            || _converter->sourceHeight() != frame->height) {
            _converter = std::make_unique<FfmpegConverter>(static_cast<AVPixelFormat>(frame->format), target);
            if (!_converter->SetSize(frame->width, frame->height, width, height))
                _converter.reset();
        }
        _bufferFrame = _converter ? _converter->Trans(frame) : nullptr;
        if (_cropFrame)
            av_frame_unref(_cropFrame.get());
    }
    if (!isHw)
        return true;

    AVFrame *nv12 = _bufferFrame;
    _bufferFrame = nullptr;
    if (!nv12)
        return false;
    if (!_hwDeviceCtx) {
        AVR_PRINT(kSource, "Encoder<1>::_ToHardware", "_hwDeviceCtx is null");
        return false;
    }
    if (!_codecCtx->hw_frames_ctx) {
        AVR_PRINT(kSource, "Encoder<1>::_ToHardware", "hw_frames_ctx is null");
        return false;
    }
    if (!_hwFrame) {
        _hwFrame.reset(av_frame_alloc());
        if (!_hwFrame) {
            AVR_PRINT(kSource, "Encoder<1>::_ToHardware", "av_frame_alloc failed");
            return false;
        }
        _hwFrame->format = _pixFmt;
        _hwFrame->width = width;
        _hwFrame->height = height;
        if (av_hwframe_get_buffer(_codecCtx->hw_frames_ctx, _hwFrame.get(), 0) < 0) {
            AVR_PRINT(kSource, "Encoder<1>::_ToHardware", "av_hwframe_get_buffer failed");
            _hwFrame.reset();
            return false;
        }
    }
    const int transferred = av_hwframe_transfer_data(_hwFrame.get(), nv12, 0);
    if (_cropFrame)
        av_frame_unref(_cropFrame.get());
    if (transferred < 0) {
        AVR_PRINT(kSource, "Encoder<1>::_ToHardware", "hw transfer failed\n");
        return false;
    }
    _bufferFrame = _hwFrame.get();
    return true;
}

AVFrame *Encoder<MediaType::VIDEO>::_CropToCodecSize(AVFrame *frame)
{
    const int extraX = frame->width - _codecCtx->width;
    const int extraY = frame->height - _codecCtx->height;
    // Only the rounding of Open: any other size is scaled.
    if (extraX < 0 || extraY < 0 || extraX + extraY == 0 || extraX > 1 || extraY > 1)
        return frame;
    if (!_cropFrame)
        _cropFrame.reset(av_frame_alloc());
    if (!_cropFrame || av_frame_ref(_cropFrame.get(), frame) < 0)
        return frame;
    // The capture side's rule for a frame smaller than the picture.
    const CaptureCrop crop = CaptureCrop::Centred(frame->width, frame->height, _codecCtx->width, _codecCtx->height);
    AVFrame *view = _cropFrame.get();
    view->crop_left = size_t(crop.x0);
    view->crop_right = size_t(frame->width - crop.x0 - crop.columns);
    view->crop_top = size_t(crop.y0);
    view->crop_bottom = size_t(frame->height - crop.y0 - crop.rows);
    if (av_frame_apply_cropping(view, AV_FRAME_CROP_UNALIGNED) < 0) {
        av_frame_unref(view);
        return frame;
    }
    return view;
}

void Encoder<MediaType::VIDEO>::AfterEncode()
{
    if (isHw)
        _hwFrame.reset();
}

void Encoder<MediaType::VIDEO>::Close()
{
    _bufferFrame = nullptr;
    _hwFrame.reset();
    _cropFrame.reset();
    _codecCtx.reset();
    _hwDeviceCtx.reset();
    _converter.reset();
}

std::vector<std::string> &Encoder<MediaType::VIDEO>::GetUsableEncoders()
{
    static std::vector<std::string> usable;
    if (usable.empty()) {
        VideoEncoderSettings settings;
        settings.bitrate = 1000;
        settings.width = 1920;
        settings.height = 1080;
        settings.fps = 30;
        std::vector<const char *> names;
        for (const KnownEncoder &known : knownEncoders())
            names.push_back(known.name);
        const auto rank = [](const std::string &name) {
            const auto &table = knownEncoders();
            for (size_t i = 0; i < table.size(); ++i) {
                if (name == table[i].name)
                    return int(i);
            }
            return 100;
        };
        // Every row is tried: a hardware row fails at its device on a machine
        // without that GPU, and says so.
        usable = avrecorder::ProbeUsableEncoders<Encoder<MediaType::VIDEO>>(
            QStringLiteral("VideoEncoder"), names, settings, rank, [](const char *) { return true; });
    }
    return usable;
}
