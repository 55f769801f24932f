#pragma once

#include "framework/FFmpegDeleters.h"
#include "framework/capture/CapturerParams.h"
#include "framework/capture/CapturerStatistics.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace av::capture {

enum class CapturerState : int {
    Idle = 0,
    Initialized = 1,
    Running = 2,
    Stopped = 3,
};

// Base of every capturer: one input device, one capture thread, frames handed
// to frameCallback on that thread.
//
// Threads: the owner's thread calls the virtual operations; the capture thread
// runs the capture steps, onFrameCaptured, reportError and both callbacks.
// stop, reset and close join the capture thread and must not be called from a
// callback.
class AbstractCapturer {
public:
    using FrameCallback = std::function<void(const AVFramePtr&)>;
    using ErrorCallback = std::function<void(int, const std::string&)>;

    AbstractCapturer();
    virtual ~AbstractCapturer();

    AbstractCapturer(const AbstractCapturer&) = delete;
    AbstractCapturer& operator=(const AbstractCapturer&) = delete;

    virtual int initialize(const CapturerParams& params) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    virtual int reset() = 0;
    virtual int close() = 0;
    virtual CapturerStatistics getStatistics() const;
    virtual void resetStatistics();
    virtual std::vector<std::string> getAvailableDevices() = 0;
    virtual std::string getCurrentDevice() const = 0;
    virtual bool validateParams(const CapturerParams& params) = 0;

    CapturerState state() const { return static_cast<CapturerState>(state_.load()); }
    bool isPaused() const { return paused_.load(); }

    // Why the last initialize failed, in words for the user: the text of the
    // ERROR line that said so (empty after a success, or when the failure
    // has no more to say than its code). Owner's thread.
    const std::string& failureReason() const { return failureReason_; }

    // Assigned by the owner after initialize and before start; never replaced
    // by the capturer. A frame is lent for the duration of the call only.
    FrameCallback frameCallback;
    ErrorCallback errorCallback;

protected:
    // Texts of one capturer's thread, logged at INFO on entry and exit; the
    // failure text goes with each failed step to reportError; startFailed is
    // logged at ERROR ("{}" takes the reason) when the thread cannot be made.
    struct CaptureThreadTexts {
        std::string started;
        std::string exited;
        std::string stepFailed;
        std::string startFailed = "启动采集线程失败: {}";
    };
    // One capture step on the capture thread: 0 when a frame was delivered or
    // nothing was ready yet, a non-zero result code on failure.
    using CaptureStep = std::function<int()>;

    // True while the derived capturer holds an open device. Start and reset
    // are refused without one so that no thread reads a released device.
    virtual bool isDeviceOpen() const = 0;
    // Called on the capture thread each time a pause takes effect, just
    // before the thread waits for resume or stop: from here on the device is
    // not read. Must not call back into the capturer's life-cycle operations.
    virtual void onCapturePaused() {}

    void setState(CapturerState newState);
    void reportError(int code, const std::string& message);
    // Logs `text` at ERROR and keeps it as the failure reason; clearFailure
    // forgets the last one (at the start of initialize).
    void failWith(const std::string& text);
    void clearFailure() { failureReason_.clear(); }
    void onFrameCaptured(const AVFramePtr& frame);

    // Shared life cycle for the derived operations; each derived operation
    // adds its own log text around them.
    // initialize on an Idle capturer without an open device only (11 otherwise,
    // after an ERROR line): a second device is never opened over the first.
    int checkInitializeAllowed() const;
    // Initialized with an open device -> Running with the thread started; else 11.
    int startCaptureThread(CaptureStep step, CaptureThreadTexts texts, std::chrono::milliseconds backoff);
    // Running -> Stopped with the thread joined; true when it stopped one.
    bool stopCaptureThread();
    int pauseCapture();
    int resumeCapture();
    // stop, statistics reset, Initialized; 11 without an open device.
    int resetCapture();

private:
    void captureLoop(CaptureStep step, CaptureThreadTexts texts, std::chrono::milliseconds backoff);

    std::atomic<int> state_{static_cast<int>(CapturerState::Idle)};
    std::atomic<bool> paused_{false};
    std::string failureReason_; // owner's thread

    // Guarded by statsMutex_: the record and the frame bookkeeping.
    mutable std::mutex statsMutex_;
    CapturerStatistics stats_;
    int64_t lastFrameTimeNs_ = 0;
    int64_t fpsWindowStartNs_ = 0;
    uint64_t fpsWindowFrames_ = 0;

protected:
    // Held by start and stop for their whole run so they never overlap.
    std::mutex lifecycleMutex;

    // Wakes a paused capture thread; paused_ and stopRequested_ are cleared or
    // set under pauseMutex_ before notifying so the wake-up is not lost.
    std::mutex pauseMutex_;
    std::condition_variable pauseCondition_;
    std::atomic<bool> stopRequested_{false};

    // Owned by the owner's thread: started by start, joined by stop.
    std::thread captureThread_;

    // Let a subclass (and tests) age the statistics clocks without waiting.
    void rewindLastFrameTime(std::chrono::nanoseconds by);
    void rewindFpsWindow(std::chrono::nanoseconds by);
};

} // namespace av::capture
