/*
 * Turns audio frames into packets by converting them to the encoder's format, cutting them to its
 * frame size and feeding them to FFmpeg. With a fixed frame size, encode runs addToBuffer,
 * extractFrame and sendFrame, and the timestamps come from a running sample count; otherwise
 * encodeFrame converts and sends each frame as it came. Both routes end in receivePackets, which
 * empties the encoder after each send. A null frame or drainPackets first goes through flushTail,
 * which pushes out what the resampler and FIFO still hold, and then signals end of stream. The
 * private helpers expect encoderMutex_ to be held already.
 */
#include "framework/codec/AudioEncoder.h"

#include "framework/ErrorCode.h"
#include "framework/FFmpegCompat.h"
#include "framework/codec/CodecStateGuard.h"
#include "framework/logging/Logger.h"
#include "framework/utils/SteadyClock.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace av::codec {

namespace {

using av::utils::steadyNowNs;

utils::Logger& logger()
{
    return utils::Logger::instance();
}


// Size of one sample of one channel, for example 4 for AV_SAMPLE_FMT_FLTP and 2 for
// AV_SAMPLE_FMT_S16P. Negative formats such as AV_SAMPLE_FMT_NONE give 0, as do values FFmpeg does
// not know.
int bytesPerSample(int format)
{
    return format < 0 ? 0 : av_get_bytes_per_sample(static_cast<AVSampleFormat>(format));
}

// A frame's layout with an unspecified order read as the default layout for
// its channel count (capture devices often leave the order open).
void effectiveLayout(const AVFrame* frame, AVChannelLayout& out)
{
    // `out` must be zeroed or hold a valid layout on entry, because this call frees any channel
    // map it owns. The caller has to uninit the result in turn.
    av_channel_layout_uninit(&out);
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&out, frame->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&out, &frame->ch_layout);
}

} // namespace

AudioEncoder::AudioEncoder()
    : AbstractEncoder(static_cast<int>(MediaType::Audio))
{
    logger().debug("创建音频编码器");
}

AudioEncoder::~AudioEncoder()
{
    // The FFmpeg objects are released here, while this class's members still exist; a virtual call
    // from the base destructor could no longer reach this close.
    close();
    logger().debug("音频编码器已销毁");
}

// Checks the values openCodec cannot work without. The channel layout is not among them, since
// openCodec replaces a layout that disagrees with the channel count.
bool AudioEncoder::validateParams(const CodecParams& params)
{
    if (params.mediaType != static_cast<int>(MediaType::Audio)) {
        logger().error("参数媒体类型不是音频");
        return false;
    }
    // The mediaType field alone does not prove the dynamic type, so the cast is tested as well;
    // open relies on this when it casts the same object by reference.
    const auto* own = dynamic_cast<const AudioEncoderParams*>(&params);
    if (!own) {
        logger().error("参数类型不是音频编码器参数");
        return false;
    }
    if (own->sampleRate <= 0) {
        logger().error("采样率无效");
        return false;
    }
    if (own->channels <= 0) {
        logger().error("声道数无效");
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

int AudioEncoder::open(const CodecParams& params)
{
    std::lock_guard<std::mutex> lock(encoderMutex_);
    const CodecState current = state();
    if (current != CodecState::Initial && current != CodecState::Closed) {
        logger().warn("编码器已打开，先关闭再重新打开");
        // close() would lock encoderMutex_ a second time, which std::mutex does not allow, so the
        // shared release routine is called directly.
        releaseResources();
    }
    // This comes after the release above: reopening with bad parameters leaves a formerly open
    // encoder closed, not running with its old settings.
    if (!validateParams(params))
        return InvalidParameter;
    params_ = dynamic_cast<const AudioEncoderParams&>(params);
    setParams(params);

    // The order matters, because the FIFO is sized from the format, channel count and frame size
    // that the opened context ends up with.
    int result = openCodec();
    if (result == Success)
        result = initFrameBuffer();
    if (result != Success) {
        // Undoes a half-finished open, whichever step failed, and leaves the state at Closed so
        // that a later open can start over.
        releaseResources();
        return result;
    }
    setState(CodecState::Ready);
    logger().info("音频编码器已打开: {} ({}Hz, {}ch, {}kbps)", params_.codecName, params_.sampleRate,
                  params_.channels, params_.bitRate / 1000);
    return Success;
}

void AudioEncoder::close()
{
    std::lock_guard<std::mutex> lock(encoderMutex_);
    const CodecState current = state();
    if (current == CodecState::Initial || current == CodecState::Closed)
        return;
    releaseResources();
}

// Works on any partly built encoder, since resetting an empty pointer does nothing. It also clears
// the sample clock and tailFlushed_, so the next stream starts at timestamp 0 and can be drained
// again.
void AudioEncoder::releaseResources()
{
    resampler_.reset();
    sampleFifo_.reset();
    fifoCapacity_ = 0;
    nextPts_ = 0;
    tailFlushed_ = false;
    logger().debug("帧缓冲区已清除");
    codecContext_.reset();
    codec_ = nullptr;
    setState(CodecState::Closed);
    logger().debug("音频编码器已关闭");
}

// Picks the encoder by name and fills the context. Everything set on the context must be in place
// before avcodec_open2, which reads it to configure the encoder.
int AudioEncoder::openCodec()
{
    codec_ = avcodec_find_encoder_by_name(params_.codecName.c_str());
    if (!codec_) {
        logger().error("未找到编码器: {}", params_.codecName);
        return CodecNotFound;
    }
    if (codec_->type != AVMEDIA_TYPE_AUDIO) {
        logger().error("编码器类型不是音频");
        codec_ = nullptr;
        return InvalidParameter;
    }
    codecContext_.reset(avcodec_alloc_context3(codec_));
    if (!codecContext_) {
        logger().error("分配编码上下文失败");
        return OutOfMemory;
    }
    AVCodecContext* ctx = codecContext_.get();
    ctx->bit_rate = params_.bitRate;
    ctx->sample_rate = params_.sampleRate;
    // The layout is taken when it agrees with the channel count; a layout
    // left at its stereo default beside channels = 1 means mono.
    if (params_.channelLayout.nb_channels >= 1 && params_.channelLayout.nb_channels == params_.channels)
        av_channel_layout_copy(&ctx->ch_layout, &params_.channelLayout);
    else
        av_channel_layout_default(&ctx->ch_layout, params_.channels);

    // The requested format is kept if the encoder lists it, or if it lists none at all; otherwise
    // the first listed one is used. With FFmpeg's own "aac", which takes planar float, a request
    // for AV_SAMPLE_FMT_S16 ends as AV_SAMPLE_FMT_FLTP, and input is then converted to that.
    const std::vector<AVSampleFormat> formats = compat::encoderSampleFormats(codec_);
    if (formats.empty() || std::find(formats.begin(), formats.end(), params_.sampleFormat) != formats.end())
        ctx->sample_fmt = static_cast<AVSampleFormat>(params_.sampleFormat);
    else
        ctx->sample_fmt = formats.front();
    // Other encoders set their own frame size while opening. Here the configured value is only a
    // proposal, as the encoder may still change it in avcodec_open2.
    if (codec_->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
        ctx->frame_size = params_.frameSize;
    // The profile is a private option of the encoder. The return value is not examined, so an
    // encoder without such an option, or one that rejects the value, is opened regardless.
    if (!params_.profile.empty())
        av_opt_set(ctx->priv_data, "profile", params_.profile.c_str(), 0);
    // Packets are stamped in samples; FFmpeg releases differ in what they
    // assume when no time base is given.
    ctx->time_base = AVRational{1, params_.sampleRate};
    // Has to be set before opening, because the encoder decides then whether its headers go to
    // extradata or into the packets.
    if (params_.globalHeader)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    const int result = avcodec_open2(ctx, codec_, nullptr);
    if (result < 0) {
        logger().error("打开编码器失败: {}", utils::ffmpegErrorString(result));
        return result;
    }
    return Success;
}

// Runs after avcodec_open2, so frame_size is the encoder's final answer. Zero means it accepts
// frames of any length: no FIFO is made, and that absence is what sends encode and flushTail down
// the direct route.
int AudioEncoder::initFrameBuffer()
{
    AVCodecContext* ctx = codecContext_.get();
    if (!ctx || ctx->frame_size <= 0)
        return Success;
    // Counted in samples per channel. A frame size of 1024 gives room for 102400 samples, a little
    // over two seconds at 48000 Hz.
    fifoCapacity_ = ctx->frame_size * 100;
    sampleFifo_.reset(av_audio_fifo_alloc(ctx->sample_fmt, ctx->ch_layout.nb_channels, fifoCapacity_));
    if (!sampleFifo_) {
        logger().error("分配临时帧失败");
        return OutOfMemory;
    }
    nextPts_ = 0;
    tailFlushed_ = false;
    logger().debug("帧缓冲初始化完成: frame_size={}, channels={}, format={}, buffer_capacity={}", ctx->frame_size,
                   ctx->ch_layout.nb_channels, static_cast<int>(ctx->sample_fmt),
                   fifoCapacity_ * ctx->ch_layout.nb_channels * bytesPerSample(ctx->sample_fmt));
    return Success;
}

// The count is per channel and at the encoder's rate, not the input's, because samples are
// converted before they enter the FIFO.
int AudioEncoder::bufferedSamples()
{
    std::lock_guard<std::mutex> lock(encoderMutex_);
    return sampleFifo_ ? av_audio_fifo_size(sampleFifo_.get()) : 0;
}

int AudioEncoder::frameSize()
{
    std::lock_guard<std::mutex> lock(encoderMutex_);
    return codecContext_ ? codecContext_->frame_size : 0;
}

int AudioEncoder::encode(const AVFramePtr& framePtr, PacketVector& packets)
{
    // Refuses early without waiting for a call that may be busy encoding on another thread. The
    // decision that counts is the second look, taken under the lock.
    const CodecState current = state();
    if (current != CodecState::Ready && current != CodecState::Encoding)
        return InvalidState;
    std::lock_guard<std::mutex> lock(encoderMutex_);
    // A close on another thread may have run between the look above and the
    // lock: the guard must not put a closed encoder back to Ready.
    const CodecState locked = state();
    if ((locked != CodecState::Ready && locked != CodecState::Encoding) || !codecContext_)
        return InvalidState;
    CodecStateGuard guard(this, locked);
    setState(CodecState::Encoding);
    const int64_t start = steadyNowNs();
    const AVFrame* frame = framePtr.get();

    int result = Success;
    // There are three routes: fixed frame size through the FIFO, a null frame as end of stream,
    // and variable frame size straight to the encoder.
    if (frame && sampleFifo_) {
        const int frameSize = codecContext_->frame_size;
        if (frame->nb_samples != frameSize)
            logger().debug("使用帧缓冲机制处理大帧: 输入={}, 期望={}", frame->nb_samples, frameSize);
        result = addToBuffer(frame);
        if (result != Success)
            return result;
        // One input may yield several frames or none. With a frame size of 1024 and 300 samples
        // held, an input of 2000 makes 2300: two frames are sent and 252 samples wait for the next
        // call.
        while (av_audio_fifo_size(sampleFifo_.get()) >= frameSize) {
            AVFramePtr cut = extractFrame(frameSize);
            if (!cut)
                break;
            result = sendFrame(cut.get(), packets);
            if (result != Success)
                break;
        }
    } else if (!frame) {
        result = finishStream(packets);
    } else {
        result = encodeFrame(frame, packets);
    }

    // The time covers conversion, buffering and encoding but not the callbacks, which run
    // afterwards.
    const double durationMs = static_cast<double>(steadyNowNs() - start) / 1000000.0;
    const uint64_t bytes =
        frame ? static_cast<uint64_t>(bytesPerSample(frame->format)) * static_cast<uint64_t>(std::max(0, frame->nb_samples))
                    * static_cast<uint64_t>(params_.channels)
              : 0;
    updateStatistics(result == Success, durationMs, bytes);
    // Receives the caller's frame as it came in, before conversion. It also runs when sending
    // failed, but not for a frame that addToBuffer refused, since that path has already returned.
    if (frameCallback && frame)
        frameCallback(framePtr);
    if (packetCallback) {
        for (const AVPacketPtr& packet : packets)
            packetCallback(packet);
    }
    // The guard is dismissed on success alone, so the encoder then stays in Encoding and accepts
    // the next frame.
    if (result == Success)
        guard.dismiss();
    return result;
}

// Ends the stream without running the callbacks or updating the statistics, unlike encode with a
// null frame.
int AudioEncoder::drainPackets(PacketVector& packets)
{
    std::lock_guard<std::mutex> lock(encoderMutex_);
    const CodecState current = state();
    if (current != CodecState::Ready && current != CodecState::Encoding)
        return InvalidState;
    // The held samples must go in before the null frame, because FFmpeg accepts no more input once
    // end of stream is signalled. This call also rejects a missing codec context before it is used
    // below.
    const int tail = flushTail(packets);
    if (tail != Success)
        return tail;
    const int sent = avcodec_send_frame(codecContext_.get(), nullptr);
    // AVERROR_EOF says the stream was already ended. Packets may still be waiting in that case, so
    // a repeated drain goes on to collect them.
    if (sent >= 0 || sent == AVERROR_EOF)
        return receivePackets(packets);
    logger().error("刷新编码器失败: {}", utils::ffmpegErrorString(sent));
    return sent;
}

// Stores one input frame in the FIFO, converting it if needed. The input's timestamp is not
// carried along; extractFrame assigns new ones from the sample count.
int AudioEncoder::addToBuffer(const AVFrame* frame)
{
    if (!frame || !frame->data[0])
        return InvalidParameter;
    if (!validateFrame(frame))
        return InvalidParameter;
    // Converted first: the FIFO holds the encoder's own format, so cut frames
    // fill every plane of a planar format.
    AVFramePtr converted;
    const AVFrame* source = frame;
    // Only the yes or no is needed here. The layout filled in by needsConversion may own a channel
    // map, so it is released at once, and convertFrame works out its own.
    AVChannelLayout layout{};
    const bool convert = needsConversion(frame, layout);
    av_channel_layout_uninit(&layout);
    if (convert) {
        converted = convertFrame(frame);
        if (!converted) {
            logger().error("音频帧格式转换失败");
            return ConversionFailed;
        }
        source = converted.get();
        if (source->nb_samples == 0)
            return Success; // held back by the resampler; comes with later input
    }
    const int held = av_audio_fifo_size(sampleFifo_.get());
    const int bytes = source->ch_layout.nb_channels * source->nb_samples * bytesPerSample(source->format);
    logger().debug("添加到缓冲区: samples={}, bytes={}, buffered_samples={}", source->nb_samples, bytes, held);
    // av_audio_fifo_write would enlarge the FIFO by itself, so this test is what keeps the limit.
    // With a capacity of 102400 and 1000 samples held, an input of 101400 still fits and 101401 is
    // refused whole.
    if (held + source->nb_samples > fifoCapacity_) {
        logger().error("缓冲区容量不足");
        return OutOfMemory;
    }
    // extended_data is used because planar audio with more than eight channels has planes that
    // data[] cannot list. The samples are copied, so the caller's frame is not needed after this.
    const int written = av_audio_fifo_write(sampleFifo_.get(), reinterpret_cast<void**>(source->extended_data),
                                            source->nb_samples);
    if (written < source->nb_samples) {
        logger().error("缓冲区容量不足");
        return OutOfMemory;
    }
    logger().debug("缓冲区更新: total_samples={}, buffer_size={}", av_audio_fifo_size(sampleFifo_.get()),
                   av_audio_fifo_size(sampleFifo_.get()) * codecContext_->ch_layout.nb_channels
                       * bytesPerSample(codecContext_->sample_fmt));
    return Success;
}

// Takes up to `samples` samples from the FIFO and returns a new frame of exactly that length, or
// null if the FIFO is empty or a step fails. It consumes samples and advances the clock, so each
// frame obtained has to be sent.
AVFramePtr AudioEncoder::extractFrame(int samples)
{
    AVCodecContext* ctx = codecContext_.get();
    if (!sampleFifo_ || samples <= 0 || av_audio_fifo_size(sampleFifo_.get()) <= 0)
        return nullptr;
    AVFramePtr frame(av_frame_alloc());
    if (!frame) {
        logger().error("分配输出帧缓冲区失败: {}", "av_frame_alloc");
        return nullptr;
    }
    frame->format = ctx->sample_fmt;
    frame->sample_rate = ctx->sample_rate;
    int result = av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    if (result < 0) {
        logger().error("复制声道布局失败: {}", utils::ffmpegErrorString(result));
        return nullptr;
    }
    frame->nb_samples = samples;
    // Format, channel layout and sample count must be set before this call, which derives the
    // number and size of the planes from them.
    result = av_frame_get_buffer(frame.get(), 0);
    if (result < 0) {
        logger().error("分配输出帧缓冲区失败: {}", utils::ffmpegErrorString(result));
        return nullptr;
    }
    if (!frame->data[0]) {
        logger().error("分配的帧缓冲区无效");
        return nullptr;
    }
    // A short last frame is padded with silence where the encoder needs
    // whole frames.
    const int available = std::min(samples, av_audio_fifo_size(sampleFifo_.get()));
    // Silence goes behind the part that the read below fills, so the two do not overlap. For 452
    // samples in a frame of 1024, positions 452 to 1023 are silenced.
    if (available < samples)
        av_samples_set_silence(frame->extended_data, available, samples - available, ctx->ch_layout.nb_channels,
                               ctx->sample_fmt);
    const int read = av_audio_fifo_read(sampleFifo_.get(), reinterpret_cast<void**>(frame->extended_data),
                                        available);
    if (read < available) {
        logger().error("缓冲区数据不足");
        return nullptr;
    }
    logger().debug("音频数据复制完成");
    frame->pts = nextPts_;
    // Advances by real samples only, leaving padding out. If the clock stands at 2048 and 452
    // samples are left, the frame is stamped 2048 and the clock moves to 2500, the true length of
    // the stream.
    nextPts_ += available;
    logger().debug("从缓冲区提取帧: samples={}, remaining_samples={}, remaining_bytes={}", samples,
                   av_audio_fifo_size(sampleFifo_.get()),
                   av_audio_fifo_size(sampleFifo_.get()) * ctx->ch_layout.nb_channels * bytesPerSample(ctx->sample_fmt));
    return frame;
}

int AudioEncoder::finishStream(PacketVector& packets)
{
    const int tail = flushTail(packets);
    if (tail != Success)
        return tail;
    return sendFrame(nullptr, packets);
}

// Sends what the resampler and then the FIFO still hold, without signalling end of stream;
// finishStream and drainPackets do that afterwards.
int AudioEncoder::flushTail(PacketVector& packets)
{
    AVCodecContext* ctx = codecContext_.get();
    if (!ctx) {
        logger().error("编码器上下文无效");
        return InvalidState;
    }
    if (tailFlushed_)
        return Success;
    // Set before anything is sent, for two reasons: sendFrame reads it to accept a short last
    // frame, and a later drain must not repeat the tail even if this one fails. Only closing or
    // reopening clears it.
    tailFlushed_ = true;
    AVFramePtr tail = resampler_ ? resampler_->drain() : nullptr;
    // The resampler's remainder is the newest audio, so it goes behind the samples already queued.
    // Without a FIFO it is sent directly as a frame of its own.
    if (tail && sampleFifo_) {
        av_audio_fifo_write(sampleFifo_.get(), reinterpret_cast<void**>(tail->extended_data), tail->nb_samples);
    } else if (tail) {
        const int result = sendFrame(tail.get(), packets);
        if (result != Success)
            return result;
    }
    if (!sampleFifo_)
        return Success;
    const int frameSize = ctx->frame_size;
    const bool smallLast = (codec_->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    while (av_audio_fifo_size(sampleFifo_.get()) > 0) {
        const int held = av_audio_fifo_size(sampleFifo_.get());
        // With 2500 samples held and a frame size of 1024, two full frames go out and 452 samples
        // remain. An encoder that allows a small last frame gets those 452; any other gets 1024,
        // padded with 572 samples of silence.
        AVFramePtr cut = extractFrame(held >= frameSize ? frameSize : (smallLast ? held : frameSize));
        if (!cut)
            break;
        const int result = sendFrame(cut.get(), packets);
        if (result != Success)
            return result;
    }
    return Success;
}

// Route for encoders without a fixed frame size: each input becomes at most one frame and keeps
// its own timestamp, rescaled if it was resampled.
int AudioEncoder::encodeFrame(const AVFrame* frame, PacketVector& packets)
{
    if (!frame)
        return finishStream(packets);
    AVFramePtr converted = convertFrame(frame);
    if (!converted) {
        logger().error("音频帧格式转换失败");
        return ConversionFailed;
    }
    if (converted->nb_samples == 0)
        return Success; // held back by the resampler; comes with later input
    return sendFrame(converted.get(), packets);
}

// Single way into the encoder for audio frames; a null frame marks end of stream. Packets that
// become ready are appended to `packets` before it returns.
int AudioEncoder::sendFrame(const AVFrame* frame, PacketVector& packets)
{
    AVCodecContext* ctx = codecContext_.get();
    if (!ctx) {
        logger().error("编码器上下文无效");
        return InvalidState;
    }
    if (!frame) {
        logger().debug("发送空帧到编码器(flush)");
    } else {
        logger().debug("重采样输出帧信息: format={}, rate={}, channels={}, samples={}", frame->format,
                       frame->sample_rate, frame->ch_layout.nb_channels, frame->nb_samples);
        logger().debug("编码器期望格式: format={}, rate={}, channels={}, frame_size={}",
                       static_cast<int>(ctx->sample_fmt), ctx->sample_rate, ctx->ch_layout.nb_channels,
                       ctx->frame_size);
        // A short frame is legitimate only as the very last one and only if the encoder supports
        // it. flushTail has set tailFlushed_ by then, so such a frame is not reported as a
        // mismatch.
        const bool lastSmall = (codec_->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) && tailFlushed_;
        if (ctx->frame_size > 0 && frame->nb_samples != ctx->frame_size && !lastSmall)
            logger().error("帧大小不匹配: 输入={}, 编码器期望={}", frame->nb_samples, ctx->frame_size);
        // Mismatches of size, format, rate and channel count are only logged, and
        // avcodec_send_frame decides about them. The pointer and range checks further down do
        // return an error.
        if (frame->format != ctx->sample_fmt)
            logger().error("采样格式不匹配: 输入={}, 编码器期望={}", frame->format, static_cast<int>(ctx->sample_fmt));
        if (frame->sample_rate != ctx->sample_rate)
            logger().error("采样率不匹配: 输入={}, 编码器期望={}", frame->sample_rate, ctx->sample_rate);
        if (frame->ch_layout.nb_channels != ctx->ch_layout.nb_channels)
            logger().error("声道数不匹配: 输入={}, 编码器期望={}", frame->ch_layout.nb_channels,
                           ctx->ch_layout.nb_channels);
        if (!frame->data[0]) {
            logger().error("处理后的帧数据指针无效");
            return InvalidParameter;
        }
        if (frame->nb_samples < 1 || frame->nb_samples > 100000) {
            logger().error("处理后的帧大小异常: {}", frame->nb_samples);
            return InvalidParameter;
        }
        if (frame->ch_layout.nb_channels < 1 || frame->ch_layout.nb_channels > 32) {
            logger().error("处理后的帧声道数异常: {}", frame->ch_layout.nb_channels);
            return InvalidParameter;
        }
        if (!validateFrame(frame)) {
            logger().error("检测到无效的帧数据");
            return InvalidParameter;
        }
        logger().debug("最终验证通过，帧数据有效");
    }
    logger().debug("开始调用avcodec_send_frame...");
    const int sent = avcodec_send_frame(ctx, frame);
    logger().debug("avcodec_send_frame返回: {}", sent);
    if (sent < 0) {
        const ErrorCode code = ffmpegErrorToErrorCode(sent);
        logger().error("发送帧到编码器失败: {} ({})", errorCodeToString(code), utils::ffmpegErrorString(sent));
        if (frame)
            logger().error("失败的帧信息: samples={}, format={}, rate={}, channels={}", frame->nb_samples,
                           frame->format, frame->sample_rate, frame->ch_layout.nb_channels);
        // Callers get the project's ErrorCode here, whereas drainPackets and openCodec hand back
        // the raw FFmpeg code.
        return code;
    }
    // Emptying the encoder after every send keeps avcodec_send_frame from answering EAGAIN, which
    // it does when output has to be read first.
    return receivePackets(packets);
}

// Fills inputLayout even when the answer is false, so the caller must uninit it either way.
bool AudioEncoder::needsConversion(const AVFrame* frame, AVChannelLayout& inputLayout) const
{
    effectiveLayout(frame, inputLayout);
    const AVCodecContext* ctx = codecContext_.get();
    // The comparison gives 0 for equal layouts, 1 for different ones and a negative value on
    // error; an error therefore also leads to conversion.
    return av_channel_layout_compare(&inputLayout, &ctx->ch_layout) != 0 || frame->format != ctx->sample_fmt
        || frame->sample_rate != ctx->sample_rate;
}

// Returns a new frame in the encoder's format that shares no buffers with the input, or null on
// failure. A frame with zero samples is valid and means that the resampler kept all the input.
AVFramePtr AudioEncoder::convertFrame(const AVFrame* frame)
{
    if (!frame)
        return nullptr;
    AVCodecContext* ctx = codecContext_.get();
    AVChannelLayout layout{};
    const bool convert = needsConversion(frame, layout);
    if (convert) {
        // The resampler follows the input: a source that changes format
        // mid-stream gets a new one rather than misread planes.
        if (!resampler_ || !resampler_->acceptsInput(frame->format, frame->sample_rate, layout)) {
            resampler_ = std::make_unique<AudioResampler>();
            if (!resampler_->init(layout, frame->format, frame->sample_rate, ctx->ch_layout, ctx->sample_fmt,
                                  ctx->sample_rate)) {
                logger().error("初始化音频重采样器失败");
                resampler_.reset();
                av_channel_layout_uninit(&layout);
                return nullptr;
            }
            logger().info("音频重采样器初始化成功");
        }
        // The resampler copies the layout during init, so the local one can be released before
        // converting.
        av_channel_layout_uninit(&layout);
        logger().debug("开始重采样: format={}, rate={}, channels={}", frame->format, frame->sample_rate,
                       frame->ch_layout.nb_channels);
        return resampler_->convert(frame);
    }
    av_channel_layout_uninit(&layout);

    // Reached from encodeFrame alone, since addToBuffer calls this method only when conversion is
    // needed. The samples are copied because the input remains the caller's.
    AVFramePtr copy(av_frame_alloc());
    if (!copy)
        return nullptr;
    copy->format = frame->format;
    copy->sample_rate = frame->sample_rate;
    copy->nb_samples = frame->nb_samples;
    copy->pts = frame->pts;
    // Takes the encoder's layout, which has just compared equal to the input's effective one. A
    // frame that left its channel order open thus reaches the encoder with a definite order.
    int result = av_channel_layout_copy(&copy->ch_layout, &ctx->ch_layout);
    if (result < 0) {
        logger().error("复制声道布局失败: {}", utils::ffmpegErrorString(result));
        return nullptr;
    }
    result = av_frame_get_buffer(copy.get(), 0);
    if (result < 0) {
        logger().error("分配帧缓冲区失败: {}", utils::ffmpegErrorString(result));
        return nullptr;
    }
    result = av_samples_copy(copy->extended_data, frame->extended_data, 0, 0, frame->nb_samples,
                             copy->ch_layout.nb_channels, static_cast<AVSampleFormat>(frame->format));
    if (result < 0) {
        logger().error("复制帧数据失败: {}", utils::ffmpegErrorString(result));
        return nullptr;
    }
    result = av_frame_copy_props(copy.get(), frame);
    if (result < 0) {
        logger().error("复制帧属性失败: {}", utils::ffmpegErrorString(result));
        return nullptr;
    }
    if (!validateFrame(copy.get())) {
        logger().error("创建的帧副本无效");
        return nullptr;
    }
    logger().debug("创建了不需要转换的帧的独立副本");
    return copy;
}

// Appends packets until the encoder has no more. Packets received before an error stay in the
// vector.
int AudioEncoder::receivePackets(PacketVector& packets)
{
    for (;;) {
        AVPacketPtr packet(av_packet_alloc());
        if (!packet)
            return OutOfMemory;
        const int result = avcodec_receive_packet(codecContext_.get(), packet.get());
        // EAGAIN means the encoder wants more input, AVERROR_EOF that a finished stream is fully
        // drained. Both are the normal end of this loop, and possibly no packet was added.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return Success;
        if (result < 0) {
            const ErrorCode code = ffmpegErrorToErrorCode(result);
            logger().error("接收编码包失败: {} ({})", errorCodeToString(code), utils::ffmpegErrorString(result));
            return code;
        }
        packets.push_back(std::move(packet));
    }
}

// Applied to input before it is buffered and to each frame before it is sent. It inspects the
// header fields and the first plane's address and never reads the samples.
bool AudioEncoder::validateFrame(const AVFrame* frame)
{
    if (!frame)
        return false;
    if (frame->nb_samples <= 0) {
        logger().error("帧样本数无效");
        return false;
    }
    if (frame->format < 0) {
        logger().error("帧格式无效");
        return false;
    }
    if (frame->sample_rate <= 0) {
        logger().error("帧采样率无效");
        return false;
    }
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0) {
        logger().error("帧声道数无效");
        return false;
    }
    const auto address = reinterpret_cast<uintptr_t>(frame->data[0]);
    if (address == 0) {
        logger().error("帧数据指针为空");
        return false;
    }
    if (address == UINTPTR_MAX || address == UINTPTR_MAX - 1) {
        logger().error("帧数据指针为无效值: 0x{:x}");
        return false;
    }
    if (address < 4096) {
        logger().error("帧数据指针在低地址空间: 0x{:x}");
        return false;
    }
    // Widened to 64 bits so that the shift is also valid where pointers have 32 bits; there the
    // condition is never true.
    if (static_cast<uint64_t>(address) >= (uint64_t(1) << 47)) {
        logger().error("帧数据指针超出用户空间: 0x{:x}");
        return false;
    }
    // For audio FFmpeg needs only linesize[0] to be set, as all planes have the same size, so the
    // other entries are not examined.
    if (frame->linesize[0] <= 0) {
        logger().error("帧linesize无效");
        return false;
    }
    // Computed in 64 bits so that large counts do not overflow. Stereo planar float with 1024
    // samples gives 4 * 2 * 1024 = 8192 bytes. A positive but unknown format has a sample size of
    // 0 and is rejected by the lower bound.
    const int64_t size = static_cast<int64_t>(bytesPerSample(frame->format)) * channels * frame->nb_samples;
    if (size < 1 || size > 104857600) {
        logger().error("帧数据大小不合理: {} bytes", size);
        return false;
    }
    return true;
}

} // namespace av::codec
