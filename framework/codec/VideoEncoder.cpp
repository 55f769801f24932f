/*
 * Encodes video frames through libavcodec, on a hardware device when one can be set up and in
 * system memory otherwise. open checks the parameter record, builds the codec context and, on
 * failure, tries later encoders of a fixed table. encode makes a private copy of the frame,
 * uploads it when hardware is active, sends it and collects the finished packets; drainPackets
 * collects what is left at the end of a stream. encoderMutex_ guards the codec objects, and the
 * helpers that touch them expect it to be held. encode works only in the Ready and Encoding
 * states.
 */
#include "framework/codec/VideoEncoder.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"
#include "framework/utils/SteadyClock.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <mutex>

namespace av::codec {

namespace {

using av::utils::steadyNowNs;

utils::Logger& logger()
{
    return utils::Logger::instance();
}

// Discovery table in preference order: hardware first, then software.
// h264_vaapi stands beside the other hardware names on Linux.
const char* const kCandidates[] = {
    "h264_nvenc", "h264_qsv", "h264_amf", "h264_videotoolbox", "h264_vaapi", "libx264", "libx265",
};
// Number of leading hardware entries in kCandidates: indexes 0 to 4 are hardware, 5 and 6
// software. Adding or removing a hardware name means changing this too, since isHardwareName and
// the discovery log rely on it.
constexpr int kHardwareCandidates = 5;
const char* const kLastFallback = "libx264";

// Searches just the first five entries, with the end of that range meaning not found, so libx264
// and names outside the table give false.
bool isHardwareName(const std::string& name)
{
    return std::find(kCandidates, kCandidates + kHardwareCandidates, name) != kCandidates + kHardwareCandidates;
}

// Has to cover the hardware names of kCandidates, as does hardwarePixelFormat. A name without a
// device type makes setupHardwareAcceleration fail, and openCodec then carries on in system
// memory.
int hardwareDeviceType(const std::string& name)
{
    if (name == "h264_nvenc")
        return AV_HWDEVICE_TYPE_CUDA;
    if (name == "h264_qsv")
        return AV_HWDEVICE_TYPE_QSV;
    if (name == "h264_amf")
        return AV_HWDEVICE_TYPE_D3D11VA;
    if (name == "h264_videotoolbox")
        return AV_HWDEVICE_TYPE_VIDEOTOOLBOX;
    if (name == "h264_vaapi")
        return AV_HWDEVICE_TYPE_VAAPI;
    return AV_HWDEVICE_TYPE_NONE;
}

std::string pixelFormatName(int format)
{
    // The lookup returns null for a format it does not know, and a std::string must not be built
    // from null.
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "unknown";
}

// Same format, size and pts, buffers of alignment 32; null on failure.
AVFramePtr independentCopy(const AVFrame* source, bool logFailures)
{
    AVFramePtr copy(av_frame_alloc());
    if (!copy) {
        if (logFailures)
            logger().error("创建结果帧失败");
        return nullptr;
    }
    // av_frame_get_buffer needs format and size to lay out the planes, and av_frame_copy needs
    // both frames to agree on them. av_frame_copy_props does not carry them over, so they are set
    // by hand.
    copy->format = source->format;
    copy->width = source->width;
    copy->height = source->height;
    copy->pts = source->pts;
    if (av_frame_get_buffer(copy.get(), 32) < 0) {
        if (logFailures)
            logger().error("分配帧缓冲区失败");
        return nullptr;
    }
    if (av_frame_copy(copy.get(), source) < 0) {
        if (logFailures)
            logger().error("复制帧数据失败");
        return nullptr;
    }
    if (av_frame_copy_props(copy.get(), source) < 0) {
        if (logFailures)
            logger().error("复制帧属性失败");
        return nullptr;
    }
    return copy;
}


} // namespace

// Looks the name up in the FFmpeg build only, so true does not mean that a device or driver is
// present. A media type other than Video is compared as audio.
bool isCodecAvailable(const std::string& name, bool decoder, MediaType mediaType)
{
    const AVCodec* codec = decoder ? avcodec_find_decoder_by_name(name.c_str())
                                   : avcodec_find_encoder_by_name(name.c_str());
    if (!codec)
        return false;
    return codec->type == (mediaType == MediaType::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
}

VideoEncoder::VideoEncoder()
    : AbstractEncoder(static_cast<int>(MediaType::Video))
{
    logger().debug("创建视频编码器");
}

VideoEncoder::~VideoEncoder()
{
    // Runs while the members are still alive; on an encoder that was never opened or is already
    // closed it returns at once.
    close();
    logger().debug("视频编码器已销毁");
}

std::vector<std::string> VideoEncoder::findAvailableEncoders()
{
    static std::once_flag once;
    static std::vector<std::string> available;
    // The lookup runs once per process, even with several first callers at the same time, and each
    // call returns a copy of the stored list. The list keeps the table's order of preference.
    std::call_once(once, [] {
        logger().info("查找可用的视频编码器...");
        for (int i = 0; i < static_cast<int>(std::size(kCandidates)); ++i) {
            if (!isCodecAvailable(kCandidates[i], false, MediaType::Video))
                continue;
            available.emplace_back(kCandidates[i]);
            if (i < kHardwareCandidates)
                logger().info("找到硬件编码器: {}", kCandidates[i]);
            else
                logger().info("找到软件编码器: {}", kCandidates[i]);
        }
        logger().info("总共找到 {} 个可用的视频编码器", available.size());
    });
    return available;
}

std::string VideoEncoder::findBestEncoder()
{
    return findBestEncoder(findAvailableEncoders());
}

std::string VideoEncoder::findBestEncoder(const std::vector<std::string>& available)
{
    // Walks the table, not the argument, so the argument's order does not matter: {libx264,
    // h264_qsv} gives h264_qsv. Only when no table name is present does the first foreign name
    // win.
    for (const char* name : kCandidates) {
        if (std::find(available.begin(), available.end(), name) != available.end())
            return name;
    }
    return available.empty() ? std::string() : available.front();
}

// Reports the encoder really in use, which can differ from the requested one after a fallback in
// open. Empty while nothing is open.
std::string VideoEncoder::currentEncoderName()
{
    std::lock_guard<std::mutex> lock(encoderMutex_);
    return codecContext_ && codec_ ? codec_->name : std::string();
}

// The record must both declare the video type and really be a VideoEncoderParams, which open
// relies on for its reference cast. The codec name only has to be non-empty; openCodec finds out
// whether it exists.
bool VideoEncoder::validateParams(const CodecParams& params)
{
    if (params.mediaType != static_cast<int>(MediaType::Video)) {
        logger().error("参数媒体类型不是视频");
        return false;
    }
    const auto* own = dynamic_cast<const VideoEncoderParams*>(&params);
    if (!own) {
        logger().error("参数类型不是视频编码器参数");
        return false;
    }
    if (own->width < 1 || own->height < 1) {
        logger().error("视频尺寸无效");
        return false;
    }
    if (own->fps <= 0) {
        logger().error("帧率无效");
        return false;
    }
    if (own->bitRate <= 0) {
        logger().error("比特率无效");
        return false;
    }
    if (own->codecName.empty()) {
        logger().error("编码器名称为空");
        return false;
    }
    return true;
}

int VideoEncoder::open(const CodecParams& params)
{
    std::lock_guard<std::mutex> lock(encoderMutex_);
    const CodecState current = state();
    // Release comes before validation, so a rejected record leaves an encoder that was open
    // closed.
    if (current != CodecState::Initial && current != CodecState::Closed) {
        logger().warn("编码器已打开，先关闭再重新打开");
        releaseResources();
    }
    if (!validateParams(params))
        return InvalidParameter;
    // Kept as an own copy because the fallback below may rewrite codecName.
    params_ = dynamic_cast<const VideoEncoderParams&>(params);

    int result = openCodec();
    if (result != Success) {
        // A listed encoder may exist in the build without its device: go down
        // the table to the next one the build offers, ending at libx264.
        const std::vector<std::string> available = findAvailableEncoders();
        const auto failed = std::find(std::begin(kCandidates), std::end(kCandidates), params_.codecName);
        const auto last = std::find(std::begin(kCandidates), std::end(kCandidates), std::string(kLastFallback));
        // Starts after the failed name and stops once libx264 is reached: h264_amf is followed by
        // h264_videotoolbox, h264_vaapi and libx264, as far as the build has them. For libx264,
        // libx265 or a name outside the table, failed is not before last, so nothing else is tried
        // and the first error is returned.
        for (auto it = failed; result != Success && failed < last && it != last;) {
            ++it;
            if (std::find(available.begin(), available.end(), *it) == available.end())
                continue;
            logger().warn("编码器 {} 无法打开，尝试下一个候选编码器: {}", params_.codecName, *it);
            // Drops the half-built context and device of the failed attempt before the next one
            // allocates its own.
            releaseResources();
            params_.codecName = *it;
            result = openCodec();
        }
    }
    if (result != Success) {
        releaseResources();
        return result;
    }
    // Passes on the record with codecName as actually opened, not as requested.
    setParams(params_);
    setState(CodecState::Ready);
    logger().info("视频编码器已打开: {} ({}x{} @ {}fps)", params_.codecName, params_.width, params_.height, params_.fps);
    return Success;
}

void VideoEncoder::close()
{
    std::lock_guard<std::mutex> lock(encoderMutex_);
    const CodecState current = state();
    if (current == CodecState::Initial || current == CodecState::Closed)
        return;
    releaseResources();
}

// Expects encoderMutex_ to be held: open and close call it under their lock, and a std::mutex
// cannot be locked twice by one thread. It sets the state to Closed after a failed open as well.
void VideoEncoder::releaseResources()
{
    hardwareDevice_.reset();
    hardwareFrame_.reset();
    converter_.reset();
    codecContext_.reset();
    // Points to FFmpeg's own static descriptor, so it is cleared, not freed.
    codec_ = nullptr;
    hardwareActive_ = false;
    setState(CodecState::Closed);
    logger().debug("视频编码器已关闭");
}

int VideoEncoder::openCodec()
{
    const std::string& name = params_.codecName;
    codec_ = avcodec_find_encoder_by_name(name.c_str());
    if (!codec_) {
        logger().error("未找到编码器: {}", name);
        return CodecNotFound;
    }
    if (codec_->type != AVMEDIA_TYPE_VIDEO) {
        logger().error("编码器类型不是视频");
        codec_ = nullptr;
        return InvalidParameter;
    }
    codecContext_.reset(avcodec_alloc_context3(codec_));
    if (!codecContext_) {
        logger().error("分配编码上下文失败");
        return OutOfMemory;
    }

    hardwareActive_ = false;
    // Hardware setup comes before configureCodecContext, which picks the pixel format by
    // hardwareActive_, and before avcodec_open2, which needs hw_frames_ctx in place.
    if (params_.hardwareAcceleration && isHardwareName(name)) {
        // Failure here is not fatal: flag, device and frames reference are undone and the same
        // encoder is opened with frames in system memory. Only if that fails too does open go on
        // to the next name.
        if (setupHardwareAcceleration() != Success) {
            logger().warn("硬件加速设置失败，回退到软件编码");
            hardwareActive_ = false;
            hardwareDevice_.reset();
            av_buffer_unref(&codecContext_->hw_frames_ctx);
        }
    }

    int result = configureCodecContext();
    if (result != Success)
        return result;

    AVCodecContext* ctx = codecContext_.get();
    logger().info("准备打开编码器: {}", name);
    logger().info("编码器参数: {}x{}, 比特率: {}, 帧率: {}, 像素格式: {}", ctx->width, ctx->height,
                  static_cast<int64_t>(ctx->bit_rate), ctx->framerate.num, static_cast<int>(ctx->pix_fmt));
    if (hardwareActive_) {
        logger().info("硬件编码器状态: 设备上下文={}, 帧上下文={}", hardwareDevice_ ? "已创建" : "未创建",
                      ctx->hw_frames_ctx ? "已设置" : "未设置");
    }
    if (ctx->width < 1 || ctx->height < 1) {
        logger().error("无效的视频尺寸参数");
        return InvalidParameter;
    }
    if (ctx->bit_rate <= 0) {
        logger().error("无效的比特率参数");
        return InvalidParameter;
    }

    result = avcodec_open2(ctx, codec_, nullptr);
    if (result < 0) {
        logger().error("打开编码器失败: {} (错误码: {})", utils::ffmpegErrorString(result), result);
        if (result == AVERROR(EINVAL)) {
            logger().error("编码器参数无效 - 可能的原因:");
            logger().error("  1. 不支持的像素格式或分辨率组合");
            logger().error("  2. 硬件编码器参数配置错误");
            logger().error("  3. 硬件设备上下文与编码器不匹配");
        } else if (result == AVERROR(EBUSY)) {
            logger().error("硬件设备忙碌 - 可能被其他进程占用");
        } else if (result == AVERROR(ENOMEM)) {
            logger().error("内存不足 - 无法分配编码器资源");
        }
        // A caller of open can thus get a raw negative FFmpeg code as well as the project's own
        // error values.
        return result;
    }
    logger().info("编码器打开成功: {}", name);
    return Success;
}

int VideoEncoder::configureCodecContext()
{
    AVCodecContext* ctx = codecContext_.get();
    ctx->bit_rate = static_cast<int64_t>(params_.bitRate);
    ctx->width = params_.width;
    ctx->height = params_.height;
    // Timestamps count frames: at 25 fps one tick is 1/25 s, or 40 ms, so a pts of 50 stands for
    // two seconds.
    ctx->time_base = AVRational{1, params_.fps};
    ctx->framerate = AVRational{params_.fps, 1};
    ctx->gop_size = params_.gopSize;
    ctx->max_b_frames = params_.maxBFrames;
    // Puts the parameter sets into extradata instead of repeating them in the stream, as
    // containers such as MP4 expect.
    if (params_.globalHeader)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    if (hardwareActive_) {
        // Has to equal the format of the frames context; setupHardwareFrames asks the same
        // function, which keeps the two in step.
        const int format = hardwarePixelFormat(params_.codecName);
        if (format < 0) {
            logger().error("获取硬件像素格式失败，编码器: {}", params_.codecName);
            return UnsupportedOperation;
        }
        ctx->pix_fmt = static_cast<AVPixelFormat>(format);
        logger().info("设置硬件编码器像素格式: {} ({})", format, pixelFormatName(format));
    } else {
        ctx->pix_fmt = static_cast<AVPixelFormat>(params_.pixelFormat);
        logger().info("设置软件编码器像素格式: {} ({})", params_.pixelFormat, pixelFormatName(params_.pixelFormat));
    }

    void* opts = ctx->priv_data;
    const std::string& name = params_.codecName;
    // A refused option is only logged: the encoder keeps its previous value and opening goes on.
    const auto outcome = [](int r) { return r == 0 ? "success" : "failed"; };
    if (name == "h264_nvenc") {
        logger().info("设置NVENC编码器参数...");
        logger().info("Set preset=medium: {}", outcome(av_opt_set(opts, "preset", "medium", 0)));
        logger().info("Set profile=main: {}", outcome(av_opt_set(opts, "profile", "main", 0)));
        logger().info("Set rc=vbr: {}", outcome(av_opt_set(opts, "rc", "vbr", 0)));
        logger().info("Set surfaces=16: {}", outcome(av_opt_set_int(opts, "surfaces", 16, 0)));
        logger().info("Set delay=0: {}", outcome(av_opt_set_int(opts, "delay", 0, 0)));
        // The later setting wins, so the preset medium from above is replaced by fast.
        if (params_.lowLatency) {
            logger().info("启用低延迟模式");
            logger().info("Set preset=fast: {}", outcome(av_opt_set(opts, "preset", "fast", 0)));
            logger().info("Set tune=ll: {}", outcome(av_opt_set(opts, "tune", "ll", 0)));
        }
    } else if (name == "h264_qsv") {
        av_opt_set(opts, "preset", "fast", 0);
        av_opt_set(opts, "profile", "high", 0);
        if (params_.lowLatency)
            av_opt_set(opts, "preset", "veryfast", 0);
    } else if (name == "h264_amf") {
        av_opt_set(opts, "quality", "speed", 0);
        av_opt_set(opts, "profile", "high", 0);
        if (params_.lowLatency)
            av_opt_set(opts, "usage", "lowlatency", 0);
    } else {
        // Reached by the software encoders and also by h264_videotoolbox and h264_vaapi.
        // av_opt_set refuses options that an encoder does not have, and that result is ignored
        // here. Low latency overrides the preset and tune of the record.
        if (!params_.preset.empty())
            av_opt_set(opts, "preset", params_.preset.c_str(), 0);
        if (!params_.tune.empty())
            av_opt_set(opts, "tune", params_.tune.c_str(), 0);
        if (params_.lowLatency) {
            av_opt_set(opts, "preset", "ultrafast", 0);
            av_opt_set(opts, "tune", "zerolatency", 0);
        }
    }
    return Success;
}

int VideoEncoder::hardwarePixelFormat(const std::string& name)
{
    if (name == "h264_nvenc")
        return AV_PIX_FMT_CUDA;
    if (name == "h264_qsv")
        return AV_PIX_FMT_QSV;
    if (name == "h264_amf")
        return AV_PIX_FMT_D3D11;
    if (name == "h264_videotoolbox")
        return AV_PIX_FMT_VIDEOTOOLBOX;
    if (name == "h264_vaapi")
        return AV_PIX_FMT_VAAPI;
    // Negative, so it cannot be taken for a real format; configureCodecContext tests for that.
    return -1;
}

// Sets hardwareActive_ first and leaves it set on failure; openCodec clears it together with the
// device.
int VideoEncoder::setupHardwareAcceleration()
{
    hardwareActive_ = true;
    const std::string& name = params_.codecName;
    const int type = hardwareDeviceType(name);
    if (type == AV_HWDEVICE_TYPE_NONE) {
        logger().error("不支持的硬件编码器: {}", name);
        return UnsupportedOperation;
    }
    logger().info("开始设置硬件加速: 编码器={}, 设备类型={}", name, type);
    if (type == AV_HWDEVICE_TYPE_CUDA)
        logger().info("检查CUDA设备可用性...");
    logger().info("创建硬件设备上下文...");

    AVBufferRef* device = nullptr;
    const int result = av_hwdevice_ctx_create(&device, static_cast<AVHWDeviceType>(type), nullptr, nullptr, 0);
    if (result < 0) {
        logger().error("创建硬件设备上下文失败: {} (编码器: {}, 错误码: {})", utils::ffmpegErrorString(result), name,
                       result);
        if (result == AVERROR(ENOENT)) {
            logger().error("硬件设备不存在或驱动未安装");
            if (type == AV_HWDEVICE_TYPE_CUDA)
                logger().error("请检查NVIDIA驱动和CUDA是否正确安装");
        } else if (result == AVERROR(EBUSY)) {
            logger().error("硬件设备正在被其他进程使用");
        } else if (result == AVERROR(EINVAL)) {
            logger().error("硬件设备参数无效");
        } else if (result == AVERROR(ENOMEM)) {
            logger().error("内存不足，无法创建硬件设备上下文");
        }
        return result;
    }
    // Takes over the device reference, which setupHardwareFrames needs for allocating the frames
    // context.
    hardwareDevice_.reset(device);
    logger().info("硬件设备上下文创建成功: {}", name);
    return setupHardwareFrames();
}

int VideoEncoder::setupHardwareFrames()
{
    AVBufferRefPtr frames(av_hwframe_ctx_alloc(hardwareDevice_.get()));
    if (!frames) {
        logger().error("分配硬件帧上下文失败");
        return OutOfMemory;
    }
    auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
    // These fields must be filled in before av_hwframe_ctx_init, which checks them and prepares
    // the pool. format is the device surface type and sw_format the pixel layout inside it.
    framesContext->format = static_cast<AVPixelFormat>(hardwarePixelFormat(params_.codecName));
    framesContext->sw_format = AV_PIX_FMT_NV12;
    framesContext->width = params_.width;
    framesContext->height = params_.height;
    framesContext->initial_pool_size = 8;
    logger().info("设置硬件帧上下文: {}x{}, 硬件格式: {}, 软件格式: {}, 池大小: {}", params_.width, params_.height,
                  static_cast<int>(framesContext->format), static_cast<int>(framesContext->sw_format), 8);
    const int result = av_hwframe_ctx_init(frames.get());
    if (result < 0) {
        logger().error("初始化硬件帧上下文失败: {}", utils::ffmpegErrorString(result));
        return result;
    }
    // The codec context gets a reference of its own, so the local one can go at the end of this
    // scope.
    codecContext_->hw_frames_ctx = av_buffer_ref(frames.get());
    if (!codecContext_->hw_frames_ctx)
        return OutOfMemory;
    logger().info("硬件帧上下文初始化成功");
    return Success;
}

// A null frame starts draining: the frame callback is skipped and zero bytes are counted, but
// packets still reach packetCallback. New packets are appended to the vector.
int VideoEncoder::encode(const AVFramePtr& frame, PacketVector& packets)
{
    std::lock_guard<std::mutex> lock(encoderMutex_);
    const CodecState current = state();
    if (current != CodecState::Ready && current != CodecState::Encoding)
        return InvalidState;
    setState(CodecState::Encoding);
    const int64_t start = steadyNowNs();

    const int result = encodeFrame(frame.get(), packets);

    const double durationMs = static_cast<double>(steadyNowNs() - start) / 1000000.0;
    // Estimates the input at 12 bits per pixel whatever its real format: 1920x1080 counts as
    // 3110400 bytes.
    const uint64_t bytes = frame ? static_cast<uint64_t>(frame->width * frame->height * 3 / 2) : 0;
    updateStatistics(result == Success, durationMs, bytes);
    // Callbacks run with encoderMutex_ held, also after a failed encode. They must not call open,
    // close, encode or currentEncoderName on this encoder, because the thread would wait for
    // itself.
    if (frameCallback && frame)
        frameCallback(frame);
    // Goes over the whole vector, including packets the caller left in it, so pass an empty one to
    // have each packet reported once.
    if (packetCallback) {
        for (const AVPacketPtr& packet : packets)
            packetCallback(packet);
    }
    return result;
}

int VideoEncoder::drainPackets(PacketVector& packets)
{
    const int result = flush();
    if (result != Success)
        return result;
    std::lock_guard<std::mutex> lock(encoderMutex_);
    // The lock is taken only after flush has returned, so another thread may have closed the
    // encoder in between.
    if (!codecContext_)
        return InvalidState;
    return receivePackets(packets);
}

int VideoEncoder::encodeFrame(const AVFrame* frame, PacketVector& packets)
{
    AVFramePtr toSend;
    if (frame) {
        AVFramePtr prepared = prepareFrame(frame);
        if (!prepared) {
            logger().error("帧格式转换失败");
            return ConversionFailed;
        }
        toSend = uploadToHardware(std::move(prepared));
        if (!toSend) {
            logger().error("硬件传输失败");
            return HardwareError;
        }
    }
    // A null frame tells the encoder that no more input comes, and it then gives out its delayed
    // packets. The encoder takes its own reference to a real frame, so ours can be dropped right
    // after the call.
    const int result = avcodec_send_frame(codecContext_.get(), toSend.get());
    toSend.reset();
    if (result < 0) {
        logger().error("发送帧到编码器失败: {}", utils::ffmpegErrorString(result));
        return result;
    }
    return receivePackets(packets);
}

int VideoEncoder::receivePackets(PacketVector& packets)
{
    AVPacketPtr packet(av_packet_alloc());
    if (!packet)
        return OutOfMemory;
    for (;;) {
        const int result = avcodec_receive_packet(codecContext_.get(), packet.get());
        // EAGAIN means that the encoder wants more input, AVERROR_EOF that draining is finished;
        // both end the loop normally. One frame may therefore yield no packet, for instance while
        // B-frames are reordered, or several.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return Success;
        if (result < 0) {
            logger().error("接收编码包失败: {}", utils::ffmpegErrorString(result));
            return result;
        }
        // One frame in the codec time base, so the muxer can close the last
        // frame of a file; encoders that report a duration keep theirs.
        if (packet->duration == 0)
            packet->duration = 1;
        // The vector now owns the packet, so the next round needs a new one. If that allocation
        // fails, the packets collected so far stay in the vector.
        packets.push_back(std::move(packet));
        packet.reset(av_packet_alloc());
        if (!packet)
            return OutOfMemory;
    }
}

// Returns a frame that shares no buffers with the input, since the encoder may hold frames for
// reordering after encode has returned and the caller may reuse its own. Equal formats take a
// plain copy; others go through the converter, which hands out a copy too.
AVFramePtr VideoEncoder::prepareFrame(const AVFrame* frame)
{
    if (!frame) {
        logger().error("输入帧为空");
        return nullptr;
    }
    // A picture of another size would be read past its planes by the encoder.
    if (frame->width != codecContext_->width || frame->height != codecContext_->height) {
        logger().error("视频帧尺寸与编码器不一致: {}x{} -> {}x{}", frame->width, frame->height,
                       codecContext_->width, codecContext_->height);
        return nullptr;
    }
    int target = params_.pixelFormat;
    if (hardwareActive_) {
        logger().warn("硬件编码器检测到，但为避免格式转换问题，使用软件编码");
        target = frame->format;
    }
    logger().debug("帧格式转换: {}x{} format:{} -> {}", frame->width, frame->height, frame->format, target);
    if (target == frame->format)
        return independentCopy(frame, true);

    logger().warn("检测到格式转换需求，建议优化数据流避免不必要的转换");
    // The converter is kept while the pair of formats stays the same, which saves building a
    // scaling context for each frame.
    if (!converter_ || converter_->sourceFormat() != frame->format || converter_->targetFormat() != target) {
        logger().debug("创建新的像素格式转换器: {} -> {}", frame->format, target);
        converter_ = std::make_unique<PixelFormatConverter>(frame->format, target);
    }
    AVFramePtr converted = converter_->convert(frame);
    if (!converted)
        logger().error("像素格式转换失败: {} -> {}", frame->format, target);
    return converted;
}

AVFramePtr VideoEncoder::uploadToHardware(AVFramePtr prepared)
{
    if (!prepared)
        return nullptr;
    // In system memory the prepared frame is already the encoder's own
    // independent copy: hand it on rather than copy it once more.
    if (!hardwareActive_)
        return prepared;
    hardwareFrame_.reset(av_frame_alloc());
    if (!hardwareFrame_) {
        logger().error("分配硬件帧失败");
        return nullptr;
    }
    // Takes a surface from the codec context's pool and fills in format and size, which is why the
    // frame starts out empty.
    int result = av_hwframe_get_buffer(codecContext_->hw_frames_ctx, hardwareFrame_.get(), 0);
    if (result < 0) {
        logger().error("获取硬件帧缓冲区失败: {}", utils::ffmpegErrorString(result));
        hardwareFrame_.reset();
        return nullptr;
    }
    result = av_hwframe_transfer_data(hardwareFrame_.get(), prepared.get(), 0);
    if (result < 0) {
        logger().error("传输数据到硬件失败: {}", utils::ffmpegErrorString(result));
        hardwareFrame_.reset();
        return nullptr;
    }
    // The transfer moves pixel data only; without this call the surface would reach the encoder
    // without its pts.
    av_frame_copy_props(hardwareFrame_.get(), prepared.get());
    // A member is not moved implicitly on return. The move leaves hardwareFrame_ null and gives
    // the surface to encodeFrame.
    return std::move(hardwareFrame_);
}

} // namespace av::codec
