/*
 * Turns the pictures of a capturer into an encoded stream in a file. The capture thread copies and
 * stamps the pictures it keeps and puts them into a bounded queue; a processing thread takes them
 * out, encodes them and hands the packets to the output. Setting up runs from capturer to encoder
 * to muxer, since each step uses what the one before it settled. Pause and stop reach the
 * processing thread through atomic flags and a condition variable, and stopping follows the data:
 * capturer, queue, encoder, file.
 */
#include "recorder/VideoRecorder.h"

#include "framework/ErrorCode.h"
#include "framework/FFmpegCompat.h"
#include "framework/logging/Logger.h"
#include "framework/muxer/MuxerFormat.h"
#include "recorder/CaptureClock.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

namespace av::recorder {

namespace {

utils::Logger& logger()
{
    return utils::Logger::instance();
}

// A full queue gives up its oldest frame, so a slow encoder costs pictures rather than ever more
// memory. The 30 places hold one second of backlog at 30 fps and half a second at 60.
utils::FrameQueueConfig queueConfig()
{
    utils::FrameQueueConfig config;
    config.maxSize = 30;
    config.dropWhenFull = true;
    config.dropOldestWhenFull = true;
    config.enqueueTimeoutMs = 1000;
    config.collectStats = true;
    config.smartDrop = false;
    config.maxFrameAgeMs = 100.0;
    config.dropEveryNth = 2;
    return config;
}

} // namespace

VideoRecorder::VideoRecorder()
    : AbstractRecorder(2)
    , threadPool_(std::make_unique<utils::ThreadPool>(utils::ThreadPoolConfig{}))
    , frameQueue_(std::make_unique<utils::FrameQueue>(queueConfig()))
{
}

VideoRecorder::~VideoRecorder()
{
    // The release step is run from here because the members it touches no longer exist when the
    // base class destructor runs.
    shutDown([this] { releaseResources(); });
}

bool VideoRecorder::validateParams(const RecorderParams& params)
{
    // The pointer form of the cast gives null for a record of another type, so such a record is
    // refused instead of throwing.
    const auto* own = dynamic_cast<const VideoRecorderParams*>(&params);
    if (!own) {
        logger().error("Invalid video dimensions: {}x{}", 0, 0);
        return false;
    }
    if (own->width == 0 || own->height == 0) {
        logger().error("Invalid video dimensions: {}x{}", own->width, own->height);
        return false;
    }
    if (own->fps < 1 || own->fps > 120) {
        logger().error("Invalid frame rate: {}", own->fps);
        return false;
    }
    return checkOutputPath(*own);
}

int VideoRecorder::initialize(const RecorderParams& params)
{
    setFailureReason(std::string());
    if (!validateParams(params))
        return InvalidParameter;
    // The reference form would throw std::bad_cast on a wrong type, so this must stay after
    // validateParams.
    videoParams_ = dynamic_cast<const VideoRecorderParams&>(params);
    setParams(params);

    // The order matters: createCapturer may replace the width and height that createEncoder reads,
    // and createMuxer describes the stream from the opened encoder.
    return initializeSteps({[this] { return createCapturer(); }, [this] { return createEncoder(); },
                            [this] { return createMuxer(); }});
}

int VideoRecorder::createCapturer()
{
    capturer_ = std::make_unique<capture::VideoCapturer>();
    capture::VideoCaptureParams capture;
    // 0 is a screen, 1 a window and 2 a camera. Another value takes a screen with the capture
    // record's own defaults for index and pointer.
    switch (videoParams_.capturerType) {
    case 0:
        capture.capturerType = static_cast<int>(capture::CapturerType::Screen);
        capture.deviceName = std::to_string(videoParams_.screenIndex);
        capture.screenIndex = videoParams_.screenIndex;
        capture.drawMouse = videoParams_.drawMouse;
        break;
    case 1:
        capture.capturerType = static_cast<int>(capture::CapturerType::Window);
        capture.windowHandle = videoParams_.windowHandle;
        capture.drawMouse = videoParams_.drawMouse;
        break;
    case 2:
        capture.capturerType = static_cast<int>(capture::CapturerType::Camera);
        capture.deviceName = videoParams_.deviceName;
        capture.cameraIndex = 0;
        break;
    default:
        capture.capturerType = static_cast<int>(capture::CapturerType::Screen);
        break;
    }
    capture.width = videoParams_.width;
    capture.height = videoParams_.height;
    capture.frameRate = videoParams_.fps;
    capture.pixelFormat = videoParams_.pixelFormat;
    // A camera is always asked for the configured size; only screens and windows may impose their
    // own.
    capture.fitToSource = videoParams_.fitToSource && videoParams_.capturerType != 2;
    logger().info("Setting capturer params: width={}, height={}, fps={}", capture.width, capture.height,
                  capture.frameRate);
    if (capture.width < 1 || capture.height < 1) {
        logger().error("Invalid video dimensions from videoParams_: {}x{}", videoParams_.width, videoParams_.height);
        capture.width = 1920;
        capture.height = 1080;
        logger().info("Using default dimensions: {}x{}", 1920, 1080);
    }
    const int result = capturer_->initialize(capture);
    if (result != Success) {
        logger().error("Failed to initialize video capturer: {}", result);
        // Kept so that the caller can learn more than the bare result code.
        setFailureReason(capturer_->failureReason());
        return result;
    }
    if (capture.fitToSource) {
        // The encoder and the stream take the size the source turned out to have.
        const capture::VideoCaptureParams actual = capturer_->getParams();
        videoParams_.width = actual.width;
        videoParams_.height = actual.height;
        logger().info("Recording the source at its own size: {}x{}", actual.width, actual.height);
    }
    // The callback holds a plain pointer to this recorder, so the capturer has to be stopped
    // before the queue and the time line go away.
    capturer_->frameCallback = [this](const AVFramePtr& frame) { onVideoFrameCaptured(frame); };
    return Success;
}

int VideoRecorder::createEncoder()
{
    encoder_ = std::make_unique<codec::VideoEncoder>();
    std::string name = videoParams_.codecName;
    // An empty name and the plain "h264" both leave the choice to findBestEncoder, with libx264
    // when it finds none. A specific name, such as "libx264" itself, is passed on as it stands.
    if (name.empty() || name == "h264") {
        name = codec::VideoEncoder::findBestEncoder();
        if (name.empty())
            name = "libx264";
        logger().info("Auto-selected encoder: {}", name);
    }
    codec::VideoEncoderParams encoding;
    encoding.codecName = name;
    encoding.width = videoParams_.width;
    encoding.height = videoParams_.height;
    encoding.fps = videoParams_.fps;
    encoding.bitRate = videoParams_.bitRate;
    encoding.gopSize = videoParams_.gopSize;
    // Without B-frames the packets leave the encoder in the order in which the pictures are shown.
    encoding.maxBFrames = 0;
    encoding.preset = videoParams_.preset;
    encoding.tune.clear();
    encoding.lowLatency = false;
    encoding.hardwareAcceleration = true;
    encoding.pixelFormat = videoParams_.pixelFormat;
    // Containers that keep codec headers out of band get them as extradata,
    // which the muxer's stream takes from the opened encoder.
    encoding.globalHeader = muxer::formatWantsGlobalHeader(videoParams_.format);
    logger().info("Setting encoder params: codec={}, width={}, height={}, fps={}, bitRate={}", name, encoding.width,
                  encoding.height, encoding.fps, encoding.bitRate);
    const int result = encoder_->open(encoding);
    if (result != Success) {
        logger().error("Failed to initialize video encoder: {}", result);
        return result;
    }
    // After a fall-back the encoder that opened is not the one asked for.
    videoParams_.codecName = encoder_->currentEncoderName();
    logger().info("Updated videoParams_.codecName to: {}", videoParams_.codecName);
    return Success;
}

int VideoRecorder::createMuxer()
{
    const std::shared_ptr<const AVCodecParameters> parameters = encoder_->codecParameters();
    if (!parameters) {
        logger().error("无法找到编码器: {}", videoParams_.codecName);
        return CodecNotFound;
    }
    logger().info("设置编解码器ID: {} ({})", static_cast<int>(parameters->codec_id), videoParams_.codecName);
    // The stream is what the opened encoder produces, extradata included.
    muxer::StreamInfo stream;
    stream.index = 0;
    stream.mediaType = AVMEDIA_TYPE_VIDEO;
    stream.codecId = parameters->codec_id;
    stream.codecName = videoParams_.codecName;
    stream.width = videoParams_.width;
    stream.height = videoParams_.height;
    stream.frameRate = AVRational{videoParams_.fps, 1};
    stream.pixelFormat = videoParams_.pixelFormat;
    stream.bitRate = videoParams_.bitRate;
    // Matches the stamps set in onVideoFrameCaptured, which count frame intervals: at 30 fps a
    // stamp of 90 stands for three seconds.
    stream.timeBase = AVRational{1, videoParams_.fps};
    stream.codecParameters = parameters;
    logger().info("Initializing muxer with outputFile: {}, format: {}, video stream: {}x{}@{}fps, codecId: {}",
                  videoParams_.outputPath, videoParams_.format, stream.width, stream.height, videoParams_.fps,
                  stream.codecId);
    // Runs on the muxer's write thread, or at stop.
    return output_.initialize(stream, videoParams_, [this](int code) { reportFailure(code, RecorderOutput::failureText(code)); });
}

// Has to come before start, which copies the shared time line into timeline_; holdFirstPicture_ is
// read by the processing thread without a lock.
void VideoRecorder::setTimeline(std::shared_ptr<RecordingTimeline> timeline, bool fromOrigin)
{
    sharedTimeline_ = std::move(timeline);
    holdFirstPicture_ = fromOrigin;
}

utils::FrameQueueStatistics VideoRecorder::queueStatistics() const
{
    return frameQueue_->getStatistics();
}

VideoRecorderParams VideoRecorder::videoParams() const
{
    return videoParams_;
}

int VideoRecorder::start()
{
    const RecorderState current = state();
    if (current != RecorderState::Initialized && current != RecorderState::Stopped)
        return InvalidState;
    // The state alone does not admit a start: after releaseResources the capturer and the encoder
    // are null.
    if (!capturer_ || !encoder_ || !output_.ready())
        return InvalidState;
    // All of this is reset before the capturer starts, because its callback may run at once and
    // reads the stop flag, the grid and the time line. A last slot of -1 lets a picture in slot 0
    // pass.
    stopRequested_ = false;
    rearmFailureReport();
    paused_ = false;
    lastSlot_ = -1;
    gridSet_ = false;
    firstEncoded_ = false;
    skippedFrames_ = 0;
    if (sharedTimeline_) {
        timeline_ = sharedTimeline_;
    } else {
        // The origin is taken before the capturer starts, so the time it needs to deliver counts
        // as part of the recording and is filled by the first picture.
        timeline_ = std::make_shared<RecordingTimeline>(CaptureClock::nowUs(), AVRational{1, videoParams_.fps});
        holdFirstPicture_ = true;
    }

    int result = capturer_->start();
    if (result != Success) {
        logger().error("Failed to start video capturer: {}", result);
        return result;
    }
    // Pictures that arrive while the file is being opened wait in the queue, as the processing
    // thread does not run yet.
    result = output_.start();
    if (result != Success) {
        capturer_->stop(); // nothing is left delivering into a recorder that did not start
        return result;
    }
    // std::thread throws std::system_error when the system grants no thread; the capturer and the
    // output, both running by now, are then shut again.
    try {
        processingThread_ = std::make_unique<std::thread>(&VideoRecorder::processingLoop, this);
    } catch (const std::system_error& e) {
        logger().error("Failed to start video processing thread: {}", e.what());
        capturer_->stop();
        output_.close();
        return ThreadError;
    }
    setState(RecorderState::Recording);
    resetStatistics();
    logger().info("Video recording started: {}x{} @ {}fps", videoParams_.width, videoParams_.height, videoParams_.fps);
    return Success;
}

void VideoRecorder::onVideoFrameCaptured(const AVFramePtr& frame)
{
    if (stopRequested_ || !frame)
        return;
    if (frame->width <= 0 || frame->height <= 0 || !frame->data[0]) {
        logger().warn("Invalid frame data, skipping");
        return;
    }
    // An exception that got out of here would unwind into the capturer's thread.
    try {
        const int64_t now = CaptureClock::nowUs();
        const int64_t captured = CaptureClock::frameTimeUs(frame.get(), now);
        const std::optional<int64_t> position = timeline_->position(captured);
        if (!position || *position < 0)
            return; // taken while paused, or before the recording began
        // The frame intervals are laid on the grabber's own ticks (its first
        // picture's phase), so a picture a little early or late still lands
        // in its own interval; pauses last whole intervals and keep that
        // phase. A picture whose interval is taken already (a grabber
        // catching up after a late tick) is left out rather than pushing
        // the ones after it late.
        if (!gridSet_) {
            // Rounding down gives the interval the picture lies in. At 30 fps a first picture at
            // 50,000 us is at 1.5 intervals, so the grid starts at slot 1 with that position as
            // its phase.
            gridSlot_ = av_rescale_rnd(*position, videoParams_.fps, 1000000, AV_ROUND_DOWN);
            gridPositionUs_ = *position;
            gridSet_ = true;
        }
        // Continuing that example, a picture at 84,000 us is 1.02 intervals after the first and
        // gets slot 2. One at 140,000 us is 2.7 intervals after it and gets slot 4, leaving slot 3
        // empty; another at 148,000 us rounds to slot 4 too and is skipped.
        const int64_t slot =
            gridSlot_ + av_rescale_rnd(*position - gridPositionUs_, videoParams_.fps, 1000000, AV_ROUND_NEAR_INF);
        // Also turns away a slot lower than the last, which keeps the stamps strictly increasing.
        if (slot <= lastSlot_) {
            ++skippedFrames_;
            return;
        }
        // The pixels are copied since they are encoded later on another thread, and must not
        // depend on how long the capturer keeps its buffers.
        AVFramePtr copy(av_frame_alloc());
        if (!copy) {
            logger().error("创建帧副本失败");
            updateStatistics(false, 0);
            return;
        }
        copy->format = frame->format;
        copy->width = frame->width;
        copy->height = frame->height;
        // av_frame_get_buffer sizes the planes from the format, width and height, so these must be
        // set before it.
        if (av_frame_get_buffer(copy.get(), 32) < 0) {
            logger().error("分配帧缓冲区失败");
            updateStatistics(false, 0);
            return;
        }
        if (av_frame_copy(copy.get(), frame.get()) < 0) {
            logger().error("复制帧数据失败");
            updateStatistics(false, 0);
            return;
        }
        // This also brings over the source's time stamps and picture type, so the fields set below
        // must be written after it.
        if (av_frame_copy_props(copy.get(), frame.get()) < 0) {
            logger().error("复制帧属性失败");
            updateStatistics(false, 0);
            return;
        }
        // The slot counts as taken only once the copy is complete; after a failed copy another
        // picture of the same interval can still fill it.
        lastSlot_ = slot;
        // The grabber's decoder marks every picture a key frame; handed on,
        // that would force the encoder to make each one an I-frame.
        copy->pict_type = AV_PICTURE_TYPE_NONE;
        compat::setFrameKey(copy.get(), false);
        copy->pts = slot;
        copy->pkt_dts = AV_NOPTS_VALUE;
        copy->time_base = AVRational{1, videoParams_.fps};
        if (frameQueue_->enqueue(copy, -1) != Success) {
            updateStatistics(false, 0);
            logger().debug("Frame queue full, dropped frame");
        }
    } catch (const std::exception& e) {
        logger().error("Error in onVideoFrameCaptured: {}", e.what());
        updateStatistics(false, 0);
    }
}

void VideoRecorder::processingLoop()
{
    logger().info("Video processing thread started");
    // An exception leaving a thread's function would end the whole process through std::terminate,
    // so both handlers log and let the thread finish.
    try {
        while (!stopRequested_) {
            // While paused the thread sleeps and the frames already queued stay there until resume
            // or stop. The continue leads back to the loop condition, so a stop during a pause is
            // seen before anything else is dequeued.
            if (paused_) {
                std::unique_lock<std::mutex> lock(pauseMutex_);
                pauseCondition_.wait(lock, [this] { return !paused_ || stopRequested_; });
                continue;
            }
            // A null frame is no error: the loop just goes round and looks at the stop and pause
            // flags again.
            AVFramePtr frame = frameQueue_->dequeue(100);
            if (frame)
                encodeFrame(std::move(frame));
        }
        // Stop: the capturer has already ended, so what is queued now is
        // everything that was captured; none of it is lost.
        while (AVFramePtr frame = frameQueue_->dequeue(0))
            encodeFrame(std::move(frame));
    } catch (const std::exception& e) {
        logger().error("Video processing thread crashed with exception: {}", e.what());
        return;
    } catch (...) {
        logger().error("Video processing thread crashed with unknown exception");
        return;
    }
    logger().info("Video processing thread stopped");
}

void VideoRecorder::encodeFrame(AVFramePtr frame)
{
    // The queued frame is this recorder's own copy and is only read from
    // here on, so the preview can share its buffers.
    AVFramePtr preview(av_frame_alloc());
    // Adds a reference to the same buffers without copying pixels. If that fails, the frame is
    // still encoded and only the preview misses it.
    if (preview && av_frame_ref(preview.get(), frame.get()) < 0)
        preview.reset();

    // The recording starts when it was asked for: until the first picture
    // came, it is what shows (the time line is not moved, only the first
    // picture stands longer).
    if (!firstEncoded_ && holdFirstPicture_)
        frame->pts = 0;
    // Set even if the encoding below fails, so only one picture is ever moved to the origin. If it
    // was in slot 6 and the next are in 7 and 8, the encoder gets 0, 7 and 8.
    firstEncoded_ = true;
    logger().debug("准备编码帧: width={}, height={}, format={}, data_ptr={}", frame->width, frame->height,
                   frame->format, static_cast<const void*>(frame->data[0]));
    codec::PacketVector packets;
    const int result = encoder_->encode(frame, packets);
    if (result != Success) {
        updateStatistics(false, 0);
        logger().error("Video encoding failed: {}", result);
    } else {
        // A frame the encoder keeps for later (look-ahead) is accepted: its
        // packet comes with a later frame or with the drain at stop.
        updateStatistics(true, output_.write(packets, "Failed to write video packet: {}"));
    }
    // The lock covers only the exchange, so a caller of getLatestFrame does not wait for the
    // encoder. A failed encode still updates the preview.
    if (preview) {
        std::lock_guard<std::mutex> lock(latestFrameMutex_);
        latestFrame_ = std::move(preview);
    }
}

int VideoRecorder::stop()
{
    if (!isActive())
        return InvalidState;
    // Capture ends first, so the queue then holds everything there will be.
    capturer_->stop();
    {
        // The flags change under the mutex so that the processing thread cannot test them, miss
        // the notification and then fall asleep for good.
        std::lock_guard<std::mutex> lock(pauseMutex_);
        stopRequested_ = true;
        paused_ = false;
    }
    pauseCondition_.notify_all();
    // The encoder must not be drained before this join, as the processing thread may still be
    // feeding it the rest of the queue.
    joinThread(processingThread_);
    // A file that could not be finished is no success (reported already).
    const int finished = output_.finish(*encoder_);
    // The state becomes Stopped even if the file could not be finished; only the returned code
    // tells the difference.
    setState(RecorderState::Stopped);
    logger().info("Video recording stopped");
    return finished;
}

int VideoRecorder::pause()
{
    if (state() != RecorderState::Recording)
        return InvalidState;
    // Pictures taken from now on are left out, whenever they arrive.
    timeline_->pause(CaptureClock::nowUs());
    // Needs no notification, since nobody waits for a pause to begin: a frame being encoded is
    // completed, and the loop sees the flag on its next turn. The capturer keeps running
    // meanwhile.
    paused_ = true;
    setState(RecorderState::Paused);
    logger().info("Video recording paused");
    return Success;
}

int VideoRecorder::resume()
{
    if (state() != RecorderState::Paused)
        return InvalidState;
    // The time line goes on before the processing thread is woken, so new pictures have positions
    // again by the time it returns to the queue.
    timeline_->resume(CaptureClock::nowUs());
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        paused_ = false;
    }
    setState(RecorderState::Recording);
    pauseCondition_.notify_all();
    logger().info("Video recording resumed");
    return Success;
}

void VideoRecorder::cleanup()
{
    shutDown([this] { releaseResources(); });
}

void VideoRecorder::releaseResources()
{
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        stopRequested_ = true;
    }
    pauseCondition_.notify_all();
    // The thread drains the queue through the encoder and the output before it ends, so both must
    // outlive this join.
    joinThread(processingThread_);
    // The null checks let this run on a recorder that was never set up, failed halfway or was
    // already released.
    if (capturer_) {
        capturer_->stop();
        capturer_->close();
        capturer_.reset();
    }
    if (encoder_) {
        encoder_->close();
        encoder_.reset();
    }
    output_.release();
    threadPool_.reset();
    // Emptied after the capturer has closed, so no late picture stays behind. The queue object
    // itself is kept, and queueStatistics can still be called after cleanup.
    frameQueue_->clear();
    std::lock_guard<std::mutex> lock(latestFrameMutex_);
    latestFrame_.reset();
}

AVFrame* VideoRecorder::getLatestFrame()
{
    std::lock_guard<std::mutex> lock(latestFrameMutex_);
    if (!latestFrame_)
        return nullptr;
    AVFrame* reference = av_frame_alloc();
    // av_frame_free also sets the pointer to null, so a failed reference returns null. The frame
    // handed out shares its buffers with the encoded one and should only be read; it stays valid
    // when a newer preview replaces latestFrame_.
    if (reference && av_frame_ref(reference, latestFrame_.get()) < 0)
        av_frame_free(&reference);
    return reference;
}

} // namespace av::recorder
