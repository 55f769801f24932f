#pragma once

#include "framework/capture/AudioCapturer.h"
#include "framework/codec/AudioEncoder.h"
#include "framework/utils/ThreadPool.h"
#include "recorder/AbstractRecorder.h"
#include "recorder/RecorderOutput.h"
#include "recorder/AudioInputMixer.h"
#include "recorder/AudioRecorderParams.h"
#include "recorder/RecordingTimeline.h"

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
    int64_t arrivalUs = 0; // wall clock (CaptureClock), for the time line's start
    int input = 0;         // 0 the main input, then the further inputs in order
    int64_t lostBefore = 0; // main input: samples dropped just before this frame (a full deque)
};

// Records sound into a file: a main input and further inputs (mixed into the
// main one after conversion to its format) -> one deque -> processing thread
// (encoder) -> file muxer with one audio stream.
//
// Time line: the stream is stamped by sample count, on the recording's time
// line (RecordingTimeline: its origin is the start of the recording, or the
// time line an owner hands in with setTimeline so that picture and sound
// share it). Sound captured before the origin is cut off, and a late first
// sound is preceded by silence (or, for a side joining a recording that
// runs, starts that much later in the stream). Where the first sound stands
// is taken from arrival times, not from the sound server's stamps, which are
// far off while its stream is young: no sound arrives before it was
// captured, so the main input's first kSettleMs of frames are held and the
// tightest bound their arrivals give on the capture time of the first held
// sample places them (further inputs are held with them, to be mixed in the
// same order). From that sample on the input's own sample count is its
// clock: sound captured during a pause is cut out to the sample by it,
// whenever it arrives, so picture and sound lose the same time.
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
    // How long the first sound is held to place it on the time line.
    static constexpr int kSettleMs = 250;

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
    void setTimeline(std::shared_ptr<RecordingTimeline> timeline, bool fromOrigin);
    // Where this side's stream stands in the file: the presentation time of
    // its last packet written, in milliseconds (any thread).
    int64_t writtenPositionMs() const { return output_.lastWrittenMs(); }

private:
    int createCapturer();
    int createEncoder();
    int createMuxer();
    void onInputFrame(int input, const AVFramePtr& frame);
    void processingLoop();
    std::deque<AudioFrameEntry> takeQueued();
    void processEntry(AudioFrameEntry& entry);
    void holdForStart(AudioFrameEntry& entry);
    void startTimeline();
    // The main input's sample clock: capture time of a sample, and the
    // first sample captured at or after a time.
    int64_t captureTimeOf(int64_t sample) const;
    int64_t sampleAt(int64_t wallClockUs) const;
    void encodeKept(const AVFramePtr& frame, int64_t first);
    void placeFirstSound(const AVFrame* like, int64_t sample);
    void writeSilence(const AVFrame* like, int64_t samples);
    void encodeMain(const AVFramePtr& frame);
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

    std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    std::deque<AudioFrameEntry> frameDeque_; // guarded by queueMutex_
    int64_t queuedSamples_ = 0;              // guarded by queueMutex_

    // Processing thread.
    AudioInputMixer mixer_;
    bool timelineStarted_ = false;
    int64_t samplesWritten_ = 0;
    std::vector<AudioFrameEntry> held_; // the first frames, until the main input's are placed
    int64_t heldSamples_ = 0;
    int64_t firstHeldArrivalUs_ = 0;
    int64_t startEstimateUs_ = 0; // capture time of the first held sample
    int64_t inputSamples_ = 0;    // main input samples counted from that one
    bool leadPending_ = false;    // the first sound kept is still to be placed

    // Set before start (by an owner) or by start, before the threads run.
    std::shared_ptr<RecordingTimeline> sharedTimeline_;
    std::shared_ptr<RecordingTimeline> timeline_;
    bool fromOrigin_ = true;
};

} // namespace av::recorder
