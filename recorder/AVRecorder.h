#pragma once

#include "framework/utils/AVSynchronizer.h"
#include "recorder/AVRecorderParams.h"
#include "recorder/AVRecorderStatistics.h"
#include "recorder/AbstractRecorder.h"
#include "recorder/AudioRecorder.h"
#include "recorder/RecordingTimeline.h"
#include "recorder/SharedFileOutput.h"
#include "recorder/VideoRecorder.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace av::recorder {

// Records picture and sound together: owns one audio and one video recorder
// (made fresh by each initialize), starts, pauses, resumes and stops them
// together, lets a caller start and stop each side on its own, compares the
// two sides' positions every 100 ms and merges their statistics.
//
// With both sides enabled they write into one file through one muxer
// (SharedFileOutput: video stream 0, audio stream 1), opened when the first
// side starts and closed after both have drained, so a side stopped on its
// own leaves the file to the other. With one side, that side writes its own
// file. Both sides are laid on one RecordingTimeline made at start, from
// the start time the owner set (or the start), which also carries the
// pauses. The positions compared are the presentation times of the last
// packet each side wrote, in milliseconds, read at every check.
//
// Threads: one controlling thread (the GUI thread in the recorder window)
// calls every operation. The synchronisation thread, owned here, exists from
// a start with audio, video and sync enabled until the next stop or cleanup;
// it reads the atomics and the sub-recorders' positions and statistics, and
// writes only the live sync block and the stored statistics. stop, cleanup
// and initialize join it before they stop or replace a sub-recorder. Lock
// order: avStatsMutex_ before syncMutex_; syncWaitMutex_ only pairs with
// syncWake_ and is never held with another lock of this class. The
// sub-recorders' getStatistics take only their own statistics lock.
class AVRecorder : public AbstractRecorder {
public:
    static constexpr std::chrono::milliseconds kSyncInterval{100};

    static std::unique_ptr<AVRecorder> create();

    AVRecorder();
    ~AVRecorder() override;

    int initialize(const RecorderParams& params) override;
    int start() override;
    int stop() override;
    int pause() override;
    int resume() override;
    void cleanup() override;
    bool validateParams(const RecorderParams& params) override;

    // Where the next start's recording begins on the wall clock
    // (CaptureClock microseconds): when the user asked for it, before the
    // devices were opened. Without it (or for a time in the future) the
    // recording begins at start.
    void setStartTime(int64_t wallClockUs);

    AVRecorderStatistics getAVStatistics() const;
    // A new reference to the newest video frame (the caller frees it with
    // av_frame_free), or null without a video side or a frame.
    AVFrame* getPreviewFrame();

    int startAudioCapture();
    int startVideoCapture();
    int stopAudioCapture();
    int stopVideoCapture();
    int setAudioEnabled(bool enabled);
    int setVideoEnabled(bool enabled);
    bool isAudioActive() const;
    bool isVideoActive() const;
    bool isAudioRecording() const;
    bool isVideoRecording() const;

    bool isAudioEnabled() const { return audioEnabled_.load(); }
    bool isVideoEnabled() const { return videoEnabled_.load(); }
    bool hasSynchronizer() const { return synchronizer_ != nullptr; }
    bool hasSyncThread() const { return syncThread_ != nullptr; }
    // The two sides, for their own counts (null when absent); they live
    // until cleanup or the next initialize.
    const AudioRecorder* audioSide() const { return audioRecorder_.get(); }
    const VideoRecorder* videoSide() const { return videoRecorder_.get(); }
    // The parameters initialize accepted last.
    const AVRecorderParams& avParams() const { return params_; }

private:
    struct SideTexts;
    static const SideTexts kAudioTexts;
    static const SideTexts kVideoTexts;
    int startSide(AbstractRecorder* side, std::atomic<bool>& enabled, const SideTexts& texts);
    int stopSide(AbstractRecorder* side, const SideTexts& texts);
    int createSubRecorders(const AVRecorderParams& params);
    // Runs `operation` on the enabled sides that exist.
    int onEnabledSides(int (AbstractRecorder::*operation)());
    // The file of both sides, for a side about to start: opened on first use.
    int openSharedOutput();
    // A new time line from `originUs` for both sides (`fromOrigin`: they
    // start with it).
    void shareTimeline(int64_t originUs, bool fromOrigin);
    // Stops whatever still writes into the shared file, then finishes it:
    // 0 when the whole file reached the disk.
    int closeSharedOutput();
    void startSyncThread();
    void stopSyncThread();
    void syncLoop();
    void checkSync();
    void collect();
    bool allFlagsSet() const;
    void resetSyncState();

    AVRecorderParams params_;
    std::unique_ptr<AudioRecorder> audioRecorder_;
    std::unique_ptr<VideoRecorder> videoRecorder_;
    std::unique_ptr<SharedFileOutput> sharedOutput_;
    std::shared_ptr<RecordingTimeline> timeline_; // controlling thread; shared with the sides
    int64_t requestedStartUs_ = 0;                // controlling thread
    std::unique_ptr<utils::AVSynchronizer> synchronizer_;

    std::unique_ptr<std::thread> syncThread_;
    std::atomic<bool> syncStopRequested_{false};
    std::mutex syncWaitMutex_;
    std::condition_variable syncWake_;

    mutable std::mutex syncMutex_;
    SyncStatistics liveSync_; // guarded by syncMutex_

    std::atomic<int64_t> audioPosition_{0};
    std::atomic<int64_t> videoPosition_{0};
    int64_t recordingStartTime_ = 0; // steady clock, ns; controlling thread

    mutable std::mutex avStatsMutex_;
    AVRecorderStatistics stored_; // guarded by avStatsMutex_

    std::atomic<bool> audioEnabled_{true};
    std::atomic<bool> videoEnabled_{true};
    std::atomic<bool> syncEnabled_{true};
    std::atomic<int64_t> activeSyncThreshold_{40};
    std::atomic<bool> activeSyncCorrection_{true};
};

} // namespace av::recorder
