#pragma once

#include "recorder/RecorderParams.h"
#include "recorder/RecorderState.h"
#include "recorder/RecorderStatistics.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace av::recorder {

// Base of the audio, video and combined recorders: state, statistics and the
// state callback.
//
// Threads: the controlling thread calls the operations; worker threads of the
// derived recorders read the atomic state and call updateStatistics.
// statsMutex_ guards the statistics and the fps window.
class AbstractRecorder {
public:
    using StateCallback = std::function<void(RecorderState)>;
    using ErrorCallback = std::function<void(int, const std::string&)>;

    explicit AbstractRecorder(int32_t kind);
    virtual ~AbstractRecorder();

    AbstractRecorder(const AbstractRecorder&) = delete;
    AbstractRecorder& operator=(const AbstractRecorder&) = delete;

    virtual int initialize(const RecorderParams& params) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    virtual void cleanup();
    virtual RecorderStatistics getStatistics() const;
    virtual void resetStatistics();
    virtual bool validateParams(const RecorderParams& params) = 0;

    RecorderState state() const { return state_.load(); }
    int32_t kind() const { return kind_; }

    // Runs on the thread that changed the state, with no lock held; must not
    // change the state again.
    StateCallback stateCallback;

    // A failure that ends what the recording can keep (its output could not
    // be written or finished), with its code and a text for the user. Runs
    // once per start, on the thread that found it (a worker thread, or the
    // controlling thread at stop), with no lock of the recorder held; must
    // not call into the recorder. Assigned by the owner before start.
    ErrorCallback errorCallback;

    // Why the last initialize, start or stop failed, in words for the user
    // (empty when the result code is all there is). Controlling thread.
    std::string failureReason() const;
    // True once the running (or last) recording has reported a failure.
    bool failureReported() const { return failureReported_.load(); }

protected:
    // Shared steps of the derived recorders.
    // Recording or Paused: what stop acts on.
    bool isActive() const;
    // The end of initialize: runs the steps in order; the first non-zero
    // result is returned at once with the state unchanged, else the state
    // becomes Initialized and the result is 0.
    int initializeSteps(std::initializer_list<std::function<int()>> steps);
    // cleanup and destruction: stop when active, release, Idle. From a
    // derived destructor, stop is still that recorder's own.
    void shutDown(const std::function<void()>& release);
    // False, after ERROR "Output path is empty", when the path is empty.
    static bool checkOutputPath(const RecorderParams& params);
    // Joins and frees a worker thread, if there is one.
    static void joinThread(std::unique_ptr<std::thread>& thread);

    void setState(RecorderState newState);
    void updateStatistics(bool success, uint64_t bytes);
    // Passes a failure on to errorCallback, the first one of a run only.
    void reportFailure(int code, const std::string& message);
    // A new run: its first failure is reported again.
    void rearmFailureReport() { failureReported_ = false; }
    void setFailureReason(const std::string& reason);
    // Keeps the base part of the parameters that initialize accepted.
    void setParams(const RecorderParams& params);
    const RecorderParams& params() const { return params_; }

    // Lets a subclass (and tests) age the fps window and the elapsed time
    // without waiting.
    void rewindStatisticsClock(std::chrono::nanoseconds fpsWindow, std::chrono::nanoseconds startTime);

private:
    const int32_t kind_;
    std::atomic<RecorderState> state_{RecorderState::Idle};
    RecorderParams params_;

    std::atomic<bool> failureReported_{false};
    // Guarded by reasonMutex_: written where a failure is found (the
    // controlling thread, or a worker that reports one), read by the owner.
    mutable std::mutex reasonMutex_;
    std::string failureReason_;

    mutable std::mutex statsMutex_;
    RecorderStatistics stats_;  // guarded by statsMutex_
    int64_t fpsWindowStart_ = 0; // guarded by statsMutex_
    uint64_t fpsWindowFrames_ = 0; // guarded by statsMutex_
};

} // namespace av::recorder
