#pragma once

#include "framework/capture/VideoCapturer.h"
#include "framework/codec/VideoEncoder.h"
#include "framework/utils/FrameQueue.h"
#include "framework/utils/ThreadPool.h"
#include "recorder/AbstractRecorder.h"
#include "recorder/RecorderOutput.h"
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
// Time line: frames are stamped from 0 in units of 1/fps from their capture
// time, measured from the time origin (the start of the recording, or the one
// an owner hands in with setTimeOrigin so that a sound track starts with the
// picture): each takes the interval it was captured in, or the next one when
// that is taken. A late frame leaves a gap rather than squeezing time; a
// picture two intervals behind is left out. Paused time is cut out.
//
// Threads: the controlling thread calls every operation; the capturer's
// capture thread runs onVideoFrameCaptured (copy, stamp, enqueue); the
// processing thread, owned here and started by start, encodes and writes.
// stop joins the capture thread first, then lets the processing thread encode
// what is queued and joins it, then drains the encoder into the muxer: the
// encoder and the muxer are used by one thread at a time. Locks:
// latestFrameMutex_ guards the preview frame, pauseMutex_ pairs with
// pauseCondition_; neither is held while taking another lock of this class.
// lastSlot_ belongs to the capture thread; originUs_ and pausedAtUs_ are
// written by the controlling thread while no frame is being stamped or
// through atomics.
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
    // encoder into it at stop). setTimeOrigin() gives both sides one origin
    // (wall-clock microseconds, CaptureClock) so they start together.
    muxer::StreamInfo streamInfo() const { return output_.stream(); }
    void attachMuxer(std::shared_ptr<muxer::FileMuxer> muxer, int streamIndex) { output_.attach(std::move(muxer), streamIndex); }
    void setTimeOrigin(int64_t wallClockUs);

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
    std::atomic<int64_t> originUs_{0};
    int64_t sharedOriginUs_ = 0; // 0: the recording's own start
    int64_t pausedAtUs_ = 0;
    int64_t lastSlot_ = -1; // capture thread
    std::atomic<uint64_t> skippedFrames_{0};
};

} // namespace av::recorder
