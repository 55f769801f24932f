#pragma once

#include "framework/capture/AudioCapturer.h"
#include "framework/codec/AudioEncoder.h"
#include "framework/utils/ThreadPool.h"
#include "recorder/AbstractRecorder.h"
#include "recorder/RecorderOutput.h"
#include "recorder/AudioInputMixer.h"
#include "recorder/AudioRecorderParams.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace av::recorder {

// A captured frame waiting for the processing thread.
struct AudioFrameEntry {
    AVFramePtr frame;      // a reference of the capturer's frame
    int64_t arrivalNs = 0; // steady clock
    int input = 0;         // 0 the main input, then the further inputs in order
};

// Records sound into a file: a main input and further inputs (mixed into the
// main one after conversion to its format) -> one deque -> processing thread
// (encoder) -> file muxer with one audio stream.
//
// Time line: the stream is stamped by sample count. Its first sample is the
// one captured at the time origin (the start of the recording, or the origin
// an owner hands in with setTimeOrigin so that picture and sound start
// together): sound captured before it is cut off, a late first frame is
// preceded by silence. Sound captured while paused is dropped.
//
// Threads: the controlling thread calls every operation; each capturer's
// capture thread runs onInputFrame (reference, enqueue); the processing
// thread, owned here and started by start, mixes, encodes and writes. stop
// joins the capture threads first, then lets the processing thread encode
// what is queued and joins it, then drains the encoder into the muxer.
// Locks: queueMutex_ guards frameDeque_ and queuedSamples_; capturersMutex_
// guards the capturer list while an input is added; they are never held
// together. The mixer and the time line belong to the processing thread.
class AudioRecorder : public AbstractRecorder {
public:
    // Sound the deque may hold, in seconds of the main input: beyond it the
    // oldest frames are dropped, so a stalled or absent reader cannot make
    // it grow without bound.
    static constexpr int kMaxQueuedSeconds = 5;

    AudioRecorder();
    ~AudioRecorder() override;

    int initialize(const RecorderParams& params) override;
    int start() override;
    int stop() override;
    int pause() override;
    int resume() override;
    void cleanup() override;
    bool validateParams(const RecorderParams& params) override;

    // Opens one further input, mixed into the main one; started by start.
    int addAudioDevice(const std::string& name, int capturerType);

    // The main input's frame callback (capture thread).
    void onAudioFrame(const AVFramePtr& frame);

    // The accepted parameters, with the main input's actual format.
    AudioRecorderParams audioParams() const;
    size_t inputCount();

    // Hand-off to an owner that writes picture and sound into one file; see
    // VideoRecorder for the contract.
    muxer::StreamInfo streamInfo() const { return output_.stream(); }
    void attachMuxer(std::shared_ptr<muxer::FileMuxer> muxer, int streamIndex) { output_.attach(std::move(muxer), streamIndex); }
    void setTimeOrigin(int64_t wallClockUs);

private:
    int createCapturer();
    int createEncoder();
    int createMuxer();
    void onInputFrame(int input, const AVFramePtr& frame);
    void processingLoop();
    std::deque<AudioFrameEntry> takeQueued();
    void processEntry(AudioFrameEntry& entry);
    bool alignStart(AVFramePtr& frame);
    void encodeFrame(const AVFramePtr& frame, uint64_t bytes);
    void stopCapturers();
    void clearQueue();
    void releaseResources();
    AVChannelLayout channelLayout() const;

    AudioRecorderParams params_;
    std::mutex capturersMutex_;
    std::vector<std::unique_ptr<capture::AudioCapturer>> capturers_;
    std::unique_ptr<codec::AudioEncoder> encoder_;
    RecorderOutput output_;
    std::unique_ptr<utils::ThreadPool> threadPool_;

    std::unique_ptr<std::thread> processingThread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> paused_{false};

    std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    std::deque<AudioFrameEntry> frameDeque_; // guarded by queueMutex_
    int64_t queuedSamples_ = 0;              // guarded by queueMutex_

    // Processing thread.
    AudioInputMixer mixer_;
    bool timelineStarted_ = false;
    int64_t samplesWritten_ = 0;

    int64_t originUs_ = 0;       // set by start before the thread runs
    int64_t sharedOriginUs_ = 0; // 0: the recording's own start
};

} // namespace av::recorder
