/*
 * Runs a capture step supplied by the derived class over and over on one thread, and keeps the
 * state, pause and statistics around it. A start needs the Initialized state and an open device;
 * captureLoop then calls the step, and frames passed to onFrameCaptured are counted and handed to
 * the callback. Pause, resume and stop reach the loop through two atomic flags and one condition
 * variable. After a stop, resetCapture brings the state back to Initialized so that a new start is
 * accepted.
 */
#include "framework/capture/AbstractCapturer.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"
#include "framework/utils/SteadyClock.h"

namespace av::capture {

namespace {

using av::utils::steadyNowNs;


utils::Logger& logger()
{
    return utils::Logger::instance();
}

} // namespace

AbstractCapturer::AbstractCapturer()
{
    // One reading seeds all three clocks, so the first frame's interval is measured from
    // construction, not from zero.
    const int64_t now = steadyNowNs();
    stats_.startTimeNs = now;
    lastFrameTimeNs_ = now;
    fpsWindowStartNs_ = now;
    logger().debug("创建抽象采集器");
}

AbstractCapturer::~AbstractCapturer()
{
    // Derived destructors stop and close first; this only guards against a
    // derived class that forgot, so the thread never outlives the object.
    if (captureThread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(pauseMutex_);
            stopRequested_ = true;
            paused_ = false;
        }
        pauseCondition_.notify_all();
        // Joined with pauseMutex_ released, because a paused thread must take that mutex again to
        // leave its wait.
        captureThread_.join();
    }
    logger().debug("抽象采集器已销毁");
}

CapturerStatistics AbstractCapturer::getStatistics() const
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    return stats_;
}

void AbstractCapturer::resetStatistics()
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    const int64_t now = steadyNowNs();
    stats_ = CapturerStatistics{};
    stats_.startTimeNs = now;
    fpsWindowStartNs_ = now;
    fpsWindowFrames_ = 0;
    logger().debug("采集器统计信息已重置");
}

void AbstractCapturer::setState(CapturerState newState)
{
    // The exchange reads the old state and writes the new one in a single step; setting the same
    // state again logs nothing.
    const int old = state_.exchange(static_cast<int>(newState));
    if (old != static_cast<int>(newState))
        logger().info("采集器状态变更: {} -> {}", old, static_cast<int>(newState));
}

void AbstractCapturer::reportError(int code, const std::string& message)
{
    {
        std::lock_guard<std::mutex> lock(statsMutex_);
        ++stats_.errorCount;
    }
    // The statistics lock is already released, so the error callback may call getStatistics
    // without deadlocking.
    logger().error("采集器错误: {} - {}", code, message);
    if (errorCallback)
        errorCallback(code, message);
}

void AbstractCapturer::failWith(const std::string& text)
{
    logger().error(text);
    failureReason_ = text;
}

void AbstractCapturer::onFrameCaptured(const AVFramePtr& frame)
{
    if (!frame) {
        logger().warn("采集到空帧");
        return;
    }
    const int64_t now = steadyNowNs();

    int size = 0;
    // Adds line size times frame height for each plane up to the first empty one: a packed picture
    // with 2560-byte lines and 720 rows gives 1,843,200 bytes. A frame of height 0 adds nothing.
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && plane < 8; ++plane) {
        if (!frame->data[plane])
            break;
        size += frame->linesize[plane] * frame->height;
    }

    {
        std::lock_guard<std::mutex> lock(statsMutex_);
        const double intervalMs = static_cast<double>(now - lastFrameTimeNs_) / 1000000.0;
        lastFrameTimeNs_ = now;
        ++stats_.framesCaptured;
        // A negative product (bottom-up line sizes) would wrap the unsigned sum.
        if (size > 0)
            stats_.bytesCaptured += static_cast<uint64_t>(size);
        const uint64_t n = stats_.framesCaptured;
        // Running mean that needs no history: with a mean of 40 ms after one frame and a next
        // interval of 20 ms, n is 2 and the result is (20 + 1 * 40) / 2 = 30 ms.
        if (n == 1)
            stats_.averageFrameIntervalMs = intervalMs;
        else
            stats_.averageFrameIntervalMs =
                (intervalMs + static_cast<double>(n - 1) * stats_.averageFrameIntervalMs) / static_cast<double>(n);

        ++fpsWindowFrames_;
        const int64_t windowNow = steadyNowNs();
        const double elapsed = static_cast<double>(windowNow - fpsWindowStartNs_) / 1e9;
        // The rate is renewed by the first frame that arrives at least one second into the window:
        // 30 frames in 1.2 s give 25. Until then the previous figure stands, also while no frames
        // come.
        if (elapsed >= 1.0) {
            stats_.currentFps = static_cast<double>(fpsWindowFrames_) / elapsed;
            fpsWindowFrames_ = 0;
            fpsWindowStartNs_ = windowNow;
        }
    }

    // Called outside the statistics lock, so a slow callback holds up the capture thread but not
    // readers of the statistics.
    if (frameCallback)
        frameCallback(frame);
}

int AbstractCapturer::checkInitializeAllowed() const
{
    if (state() != CapturerState::Idle || isDeviceOpen()) {
        logger().error("采集器已初始化，请先关闭再重新初始化");
        return InvalidState;
    }
    return Success;
}

int AbstractCapturer::startCaptureThread(CaptureStep step, CaptureThreadTexts texts, std::chrono::milliseconds backoff)
{
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    if (state() != CapturerState::Initialized || !isDeviceOpen() || !step) {
        logger().error("采集器状态无效，无法启动");
        return InvalidState;
    }
    {
        // Must come before the thread is made: a stop request left from the previous run would end
        // the new loop at once.
        std::lock_guard<std::mutex> lock(pauseMutex_);
        stopRequested_ = false;
    }
    // Copied first because texts is moved into the thread's arguments, and the catch block still
    // needs this one.
    const std::string startFailed = texts.startFailed;
    try {
        captureThread_ = std::thread(&AbstractCapturer::captureLoop, this, std::move(step), std::move(texts), backoff);
    } catch (const std::system_error& e) {
        logger().error(startFailed, e.what());
        // The state is still Initialized here, so the start can be tried again.
        return ThreadError;
    }
    setState(CapturerState::Running);
    return Success;
}

bool AbstractCapturer::stopCaptureThread()
{
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    if (state() != CapturerState::Running)
        return false;
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        stopRequested_ = true;
        // Clearing the pause as well keeps the next run from starting in a wait.
        paused_ = false;
    }
    pauseCondition_.notify_all();
    if (captureThread_.joinable())
        captureThread_.join();
    setState(CapturerState::Stopped);
    return true;
}

int AbstractCapturer::pauseCapture()
{
    if (state() != CapturerState::Running)
        return InvalidState;
    // Needs no notification, since the loop looks at the flag before each step. A step already
    // under way finishes, so one more frame may still arrive.
    paused_ = true;
    return Success;
}

int AbstractCapturer::resumeCapture()
{
    if (state() != CapturerState::Running)
        return InvalidState;
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        paused_ = false;
    }
    pauseCondition_.notify_all();
    return Success;
}

int AbstractCapturer::resetCapture()
{
    if (!isDeviceOpen()) {
        logger().error("采集设备未打开，无法重置");
        return InvalidState;
    }
    // Stopping comes first so that no late frame is counted in the fresh statistics. Its result is
    // ignored because a capturer that was not running may be reset too.
    stopCaptureThread();
    resetStatistics();
    setState(CapturerState::Initialized);
    return Success;
}

void AbstractCapturer::captureLoop(CaptureStep step, CaptureThreadTexts texts, std::chrono::milliseconds backoff)
{
    logger().info(texts.started);
    // After a successful step the loop goes round again without a delay, so any waiting for the
    // device has to happen inside the step.
    while (!stopRequested_) {
        if (paused_ && !stopRequested_)
            onCapturePaused();
        {
            std::unique_lock<std::mutex> lock(pauseMutex_);
            pauseCondition_.wait(lock, [this] { return !paused_ || stopRequested_; });
        }
        if (stopRequested_)
            break;
        int result = Success;
        // An exception leaving the thread function would terminate the process, so it is turned
        // into an Unknown result and handled like any failed step.
        try {
            result = step();
        } catch (const std::exception& e) {
            logger().error("采集线程异常: {}", e.what());
            result = Unknown;
        } catch (...) {
            logger().error("采集线程发生未知异常");
            result = Unknown;
        }
        if (result != Success) {
            reportError(result, texts.stepFailed);
            // Back off without delaying a stop request.
            std::unique_lock<std::mutex> lock(pauseMutex_);
            // Only a stop request ends this wait early; the notification sent by a resume does not
            // shorten it.
            pauseCondition_.wait_for(lock, backoff, [this] { return stopRequested_.load(); });
        }
    }
    logger().info(texts.exited);
}

void AbstractCapturer::rewindLastFrameTime(std::chrono::nanoseconds by)
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    lastFrameTimeNs_ -= by.count();
}

void AbstractCapturer::rewindFpsWindow(std::chrono::nanoseconds by)
{
    // Moving the start back makes the window look older: after a rewind of 2 s the next frame
    // closes it and renews the rate.
    std::lock_guard<std::mutex> lock(statsMutex_);
    fpsWindowStartNs_ -= by.count();
}

} // namespace av::capture
