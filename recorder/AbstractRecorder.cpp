/*
 * Keeps what the recorders share: an atomic state, a statistics record with a rolling frame-rate
 * window, and failure reporting that fires once per run. Derived recorders drive it by passing
 * their setup steps to initializeSteps, moving through setState, and counting each frame through
 * updateStatistics, possibly from worker threads. Statistics and the failure text sit behind
 * separate mutexes, and both callbacks are invoked with neither of them held.
 */
#include "recorder/AbstractRecorder.h"

#include "framework/logging/Logger.h"
#include "framework/utils/SteadyClock.h"

namespace av::recorder {

namespace {

using av::utils::steadyNowNs;


} // namespace

AbstractRecorder::AbstractRecorder(int32_t kind)
    : kind_(kind)
{
    const int64_t now = steadyNowNs();
    stats_.startTime = now;
    fpsWindowStart_ = now;
}

AbstractRecorder::~AbstractRecorder() = default;

void AbstractRecorder::cleanup()
{
}

bool AbstractRecorder::isActive() const
{
    const RecorderState current = state();
    return current == RecorderState::Recording || current == RecorderState::Paused;
}

int AbstractRecorder::initializeSteps(std::initializer_list<std::function<int()>> steps)
{
    // Steps that already succeeded are not undone when a later one fails, so releasing what they
    // built is left to the caller.
    for (const auto& step : steps) {
        const int result = step();
        if (result != 0)
            return result;
    }
    setState(RecorderState::Initialized);
    return 0;
}

void AbstractRecorder::shutDown(const std::function<void()>& release)
{
    // Stopping comes before release so that the derived stop still finds the resources it works
    // on.
    if (isActive())
        stop();
    release();
    setState(RecorderState::Idle);
}

bool AbstractRecorder::checkOutputPath(const RecorderParams& params)
{
    if (!params.outputPath.empty())
        return true;
    utils::Logger::instance().error("Output path is empty");
    return false;
}

void AbstractRecorder::joinThread(std::unique_ptr<std::thread>& thread)
{
    if (thread && thread->joinable())
        thread->join();
    thread.reset();
}

void AbstractRecorder::setState(RecorderState newState)
{
    // The exchange yields the old value atomically; setting the same state again returns early,
    // without a log line, a callback or a new start time.
    const RecorderState old = state_.exchange(newState);
    if (old == newState)
        return;
    utils::Logger::instance().info("Recorder state changed: {} -> {}", static_cast<int>(old), static_cast<int>(newState));
    if (stateCallback)
        stateCallback(newState);
    if (newState == RecorderState::Recording) {
        std::lock_guard<std::mutex> lock(statsMutex_);
        stats_.startTime = steadyNowNs();
    }
}

void AbstractRecorder::reportFailure(int code, const std::string& message)
{
    // The exchange lets exactly one caller through even when two threads fail together; later
    // failures leave the first reason in place until rearmFailureReport.
    if (failureReported_.exchange(true))
        return;
    setFailureReason(message);
    utils::Logger::instance().error("Recording failed: {} ({})", message, code);
    if (errorCallback)
        errorCallback(code, message);
}

void AbstractRecorder::setFailureReason(const std::string& reason)
{
    std::lock_guard<std::mutex> lock(reasonMutex_);
    failureReason_ = reason;
}

std::string AbstractRecorder::failureReason() const
{
    std::lock_guard<std::mutex> lock(reasonMutex_);
    return failureReason_;
}

void AbstractRecorder::updateStatistics(bool success, uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    if (success) {
        ++stats_.framesProcessed;
        stats_.totalBytes += bytes;
        ++fpsWindowFrames_;
    } else {
        ++stats_.framesFailed;
    }
    const int64_t now = steadyNowNs();
    // The rate is refreshed only once a window of at least one second has passed, and failed
    // frames can close it too. 45 good frames over 1500 ms give 45 * 1000 / 1500 = 30 fps.
    if (now - fpsWindowStart_ >= 1000000000LL) {
        const int64_t ms = (now - fpsWindowStart_) / 1000000;
        if (ms > 0) {
            stats_.currentFps = static_cast<double>(fpsWindowFrames_) * 1000.0 / static_cast<double>(ms);
            fpsWindowFrames_ = 0;
            fpsWindowStart_ = now;
        }
    }
}

RecorderStatistics AbstractRecorder::getStatistics() const
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    RecorderStatistics copy = stats_;
    const RecorderState current = state();
    // Other states keep the stored elapsed value, since startTime then marks construction or a
    // reset rather than a recording.
    if (current == RecorderState::Recording || current == RecorderState::Paused || current == RecorderState::Stopped) {
        const int64_t ms = (steadyNowNs() - stats_.startTime) / 1000000;
        copy.elapsedSeconds = static_cast<double>(ms) / 1000.0;
    }
    return copy;
}

void AbstractRecorder::resetStatistics()
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    const int64_t now = steadyNowNs();
    stats_ = RecorderStatistics{};
    // Assigning a fresh record also wiped startTime, so it is stamped again along with the window.
    stats_.startTime = now;
    fpsWindowStart_ = now;
    fpsWindowFrames_ = 0;
}

void AbstractRecorder::setParams(const RecorderParams& params)
{
    // Only base fields are copied; a derived recorder has to keep its own extra parameters itself.
    params_.recorderType = params.recorderType;
    params_.outputPath = params.outputPath;
    params_.format = params.format;
    params_.reserved = params.reserved;
}

void AbstractRecorder::rewindStatisticsClock(std::chrono::nanoseconds fpsWindow, std::chrono::nanoseconds startTime)
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    fpsWindowStart_ -= fpsWindow.count();
    stats_.startTime -= startTime.count();
}

} // namespace av::recorder
