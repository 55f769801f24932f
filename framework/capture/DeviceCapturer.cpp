/*
 * Runs the shared course of an FFmpeg capture device, leaving the choice of device and the
 * handling of frames to the derived class. initializeDevice sets a deadline around the derived
 * openDevice, which opens a context from newInputContext and passes it to openStream for probing
 * and decoder setup. start then has the capture thread call the derived captureOnce, which pulls
 * frames through decodeNext. The deadline and stop flag reach FFmpeg's blocking calls through
 * interruptCallback, and releaseInput undoes the opening.
 */
#include "framework/capture/DeviceCapturer.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"
#include "framework/utils/SteadyClock.h"

namespace av::capture {

namespace {

utils::Logger& logger()
{
    return utils::Logger::instance();
}

} // namespace

DeviceCapturer::DeviceCapturer(Texts texts, std::chrono::milliseconds backoff)
    : texts_(std::move(texts))
    , backoff_(backoff)
{
}

int DeviceCapturer::initializeDevice()
{
    // Checked before anything is opened, so a refused call leaves an already open device alone.
    const int allowed = checkInitializeAllowed();
    if (allowed != Success)
        return allowed;
    beginOpen();
    const int opened = openDevice();
    // Cleared on success and failure alike; a deadline left in place would interrupt the capture
    // thread's reads about four seconds after the open began.
    endOpen();
    if (opened != Success) {
        releaseDevice();
        return opened;
    }
    clearFailure(); // a fallback that opened leaves no failure behind
    setState(CapturerState::Initialized);
    return Success;
}

// FFmpeg polls this while it waits, and a nonzero result aborts the wait. An open begun at 10 s on
// the steady clock has its deadline at 14 s, so a poll at 14.1 s records the hit and returns 1.
int DeviceCapturer::interruptCallback(void* opaque)
{
    auto* capturer = static_cast<DeviceCapturer*>(opaque);
    if (capturer->stopRequested_)
        return 1;
    const int64_t deadline = capturer->openDeadlineNs_.load();
    if (deadline != 0 && utils::steadyNowNs() > deadline) {
        capturer->deadlineHit_ = true;
        return 1;
    }
    return 0;
}

AVFormatContext* DeviceCapturer::newInputContext()
{
    AVFormatContext* context = avformat_alloc_context();
    // Set before the open, so that waits inside avformat_open_input can be interrupted as well.
    // The context keeps a pointer to this capturer and must not outlive it.
    if (context)
        context->interrupt_callback = AVIOInterruptCB{&DeviceCapturer::interruptCallback, this};
    return context;
}

void DeviceCapturer::beginOpen()
{
    // The flag stays set once the deadline is hit, so it is cleared here or a retry would report
    // Timeout at once.
    deadlineHit_ = false;
    openDeadlineNs_ = utils::steadyNowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(kOpenDeadline).count();
}

void DeviceCapturer::endOpen()
{
    openDeadlineNs_ = 0;
}

bool DeviceCapturer::deadlinePassed() const
{
    return deadlineHit_.load();
}

int DeviceCapturer::openStream(AVMediaType type)
{
    AVFormatContext* context = inputContext_.get();
    int result = avformat_find_stream_info(context, nullptr);
    // Cut short by the deadline, the probe may still "succeed" with what the
    // device's header said, but the device gave nothing in all that time.
    if (deadlinePassed())
        return Timeout; // the capturer says why
    if (result < 0) {
        failWith(utils::Logger::format(texts_.streamInfoFailed, utils::ffmpegErrorString(result)));
        return result;
    }
    const AVCodec* decoder = nullptr;
    result = av_find_best_stream(context, type, -1, -1, &decoder, 0);
    // A stream that exists but has no decoder is reported as StreamNotFound too.
    if (result < 0 || !decoder) {
        failWith(texts_.noStream);
        return StreamNotFound;
    }
    streamIndex_ = result;
    decoder_ = decoder;
    streamTimeBase_ = context->streams[streamIndex_]->time_base;

    decoderContext_.reset(avcodec_alloc_context3(decoder_));
    if (!decoderContext_) {
        logger().error(texts_.noDecoderContext);
        return OutOfMemory;
    }
    // Must come before avcodec_open2: raw audio, for example, carries its rate and channel count
    // only in the stream parameters.
    result = avcodec_parameters_to_context(decoderContext_.get(), context->streams[streamIndex_]->codecpar);
    if (result < 0) {
        logger().error(texts_.copyParametersFailed, utils::ffmpegErrorString(result));
        return result;
    }
    result = avcodec_open2(decoderContext_.get(), decoder_, nullptr);
    if (result < 0) {
        logger().error(texts_.openDecoderFailed, utils::ffmpegErrorString(result));
        return result;
    }
    return Success;
}

int DeviceCapturer::decodeNext(AVFramePtr& frame)
{
    frame.reset();
    AVPacketPtr packet(av_packet_alloc());
    if (!packet)
        return OutOfMemory;
    int result = av_read_frame(inputContext_.get(), packet.get());
    if (result == AVERROR_EOF) {
        logger().warn(texts_.endOfStream);
        return EndOfStream;
    }
    if (result < 0) {
        logger().error(texts_.readFailed, utils::ffmpegErrorString(result));
        return result;
    }
    // Packets of other streams are dropped; the caller sees Success with no frame and simply reads
    // again on its next step.
    if (packet->stream_index != streamIndex_)
        return Success;
    result = avcodec_send_packet(decoderContext_.get(), packet.get());
    packet.reset();
    if (result < 0) {
        logger().error(texts_.sendFailed, utils::ffmpegErrorString(result));
        return result;
    }
    AVFramePtr decoded(av_frame_alloc());
    if (!decoded)
        return OutOfMemory;
    result = avcodec_receive_frame(decoderContext_.get(), decoded.get());
    // The decoder needs more input before it can give a frame, which is no error.
    if (result == AVERROR(EAGAIN))
        return Success;
    if (result < 0) {
        logger().error(texts_.receiveFailed, utils::ffmpegErrorString(result));
        return result;
    }
    // The capture time travels with the frame in the stream's own units.
    if (decoded->pts == AV_NOPTS_VALUE)
        decoded->pts = decoded->best_effort_timestamp;
    decoded->time_base = streamTimeBase_;
    frame = std::move(decoded);
    return Success;
}

// Works after a partly failed open as well, since resetting an empty pointer does nothing.
// decoder_ is only cleared because FFmpeg owns it.
void DeviceCapturer::releaseInput()
{
    decoderContext_.reset();
    inputContext_.reset();
    decoder_ = nullptr;
    streamIndex_ = -1;
}

bool DeviceCapturer::isDeviceOpen() const
{
    return inputContext_ != nullptr;
}

int DeviceCapturer::start()
{
    // The lambda holds a bare this, so the capturer must stay alive until stop has joined the
    // thread.
    const int result = startCaptureThread([this] { return captureOnce(); }, texts_.thread, backoff_);
    if (result == Success)
        logger().info(texts_.started);
    return result;
}

int DeviceCapturer::stop()
{
    // Succeeds even if no thread was stopped, which lets close call it in any state; only the log
    // line depends on the result.
    if (stopCaptureThread())
        logger().info(texts_.stopped);
    return Success;
}

int DeviceCapturer::pause()
{
    const int result = pauseCapture();
    if (result == Success)
        logger().info(texts_.paused);
    return result;
}

int DeviceCapturer::resume()
{
    const int result = resumeCapture();
    if (result == Success)
        logger().info(texts_.resumed);
    return result;
}

int DeviceCapturer::reset()
{
    const int result = resetCapture();
    if (result == Success)
        logger().info(texts_.reset);
    return result;
}

} // namespace av::capture
