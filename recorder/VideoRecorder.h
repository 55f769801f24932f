#pragma once

#include "framework/capture/VideoCapturer.h"
#include "framework/codec/VideoEncoder.h"
#include "framework/utils/FrameQueue.h"
#include "framework/utils/ThreadPool.h"
#include "recorder/AbstractRecorder.h"
#include "recorder/RecorderOutput.h"
#include "recorder/RecordingTimeline.h"
#include "recorder/VideoRecorderParams.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace av::recorder {

// Records one video source (screen, window or camera) into a file: capturer
// -> frame queue -> processing thread (encoder) -> file muxer.
//
// Time line: frames are stamped in units of 1/fps by where their capture
// time falls on the recording's time line (RecordingTimeline: its origin is
// the start of the recording, or the time line an owner hands in with
// setTimeline so that picture and sound share it; pauses are cut out, by
// when a picture was taken, not when it arrived). The intervals follow the
// grabber's own ticks; a late frame leaves a gap rather than squeezing
// time, and a picture whose interval is taken is left out. The first
// picture encoded stands from the origin, so the file begins when the
// recording was asked for.
//
// Threads: the controlling thread calls every operation; the capturer's
// capture thread runs onVideoFrameCaptured (copy, stamp, enqueue); the
// processing thread, owned here and started by start, encodes and writes.
// stop joins the capture thread first, then lets the processing thread encode
// what is queued and joins it, then drains the encoder into the muxer: the
// encoder and the muxer are used by one thread at a time. Locks:
// latestFrameMutex_ guards the preview frame, pauseMutex_ pairs with
// pauseCondition_; neither is held while taking another lock of this class.
// lastSlot_ and the grid belong to the capture thread, firstEncoded_ to the
// processing thread; the time line has its own lock; timeline_ is set by
// start before either thread runs.
class VideoRecorder : public AbstractRecorder {
public:
    VideoRecorder();
    ~VideoRecorder() override;

    int initialize(const RecorderParams& params) override;
    int start() override;
    int stop() override;
    int pause() override;
    int resume() override;
    void cleanup() override;
    bool validateParams(const RecorderParams& params) override;

    // A new reference to the newest frame taken for encoding (the caller
    // frees it with av_frame_free), or null.
    AVFrame* getLatestFrame();

    // The capturer's frame callback (capture thread).
    void onVideoFrameCaptured(const AVFramePtr& frame);

    // The frame queue's counts: frames taken in from the capturer and frames
    // it dropped (oldest first) while the encoder lagged behind.
    utils::FrameQueueStatistics queueStatistics() const;
    // Pictures left out because others had already taken their frame
    // interval and the next (a grabber catching up after late ticks).
    uint64_t skippedFrames() const { return skippedFrames_.load(); }

    // The accepted parameters; codecName holds the encoder actually opened.
    VideoRecorderParams videoParams() const;

    // Hand-off to an owner that writes picture and sound into one file.
    // After initialize: streamInfo() describes this side's stream from its
    // opened encoder (extradata included). Before start: attachMuxer() makes
    // the recorder write its packets into `muxer` as stream `streamIndex`
    // instead of its own file; the owner then starts the muxer before start
    // and closes it after stop (the recorder only writes, and drains its
    // encoder into it at stop). setTimeline() (before start) gives both
    // sides one time line; `fromOrigin` says the side starts with the
    // recording (its first picture then stands from the origin) rather
    // than joining one that runs.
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
    void processingLoop();
    void encodeFrame(AVFramePtr frame);
    void releaseResources();

    VideoRecorderParams videoParams_;
    std::unique_ptr<capture::VideoCapturer> capturer_;
    std::unique_ptr<codec::VideoEncoder> encoder_;
    RecorderOutput output_;
    std::unique_ptr<utils::ThreadPool> threadPool_;

    std::unique_ptr<std::thread> processingThread_;
    std::atomic<bool> stopRequested_{false};
    std::unique_ptr<utils::FrameQueue> frameQueue_;

    std::mutex latestFrameMutex_;
    AVFramePtr latestFrame_; // guarded by latestFrameMutex_

    std::atomic<bool> paused_{false};
    std::mutex pauseMutex_;
    std::condition_variable pauseCondition_;

    // Time line.
    std::shared_ptr<RecordingTimeline> sharedTimeline_; // handed in by an owner
    std::shared_ptr<RecordingTimeline> timeline_;       // of the running recording
    bool holdFirstPicture_ = true;
    int64_t lastSlot_ = -1;        // capture thread
    bool gridSet_ = false;         // capture thread
    int64_t gridSlot_ = 0;         // capture thread: the first picture's interval
    int64_t gridPositionUs_ = 0;   // capture thread: and its place on the time line
    bool firstEncoded_ = false;    // processing thread
    std::atomic<uint64_t> skippedFrames_{0};
};

} // namespace av::recorder
