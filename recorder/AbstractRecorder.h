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

    mutable std::mutex statsMutex_;
    RecorderStatistics stats_;  // guarded by statsMutex_
    int64_t fpsWindowStart_ = 0; // guarded by statsMutex_
    uint64_t fpsWindowFrames_ = 0; // guarded by statsMutex_
};

} // namespace av::recorder
