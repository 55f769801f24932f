/*
 * Runs an audio recorder and a video recorder as one recording, so that both follow one time line
 * and, when both are enabled, end up in one file. initialize builds the sides and the shared
 * output, start gives them a common origin and starts audio before video, and stop ends the sides
 * before the file is closed. While audio, video and sync are all on, a background thread compares
 * how far each side has written and refreshes the statistics. That thread reads the side recorders
 * through the same pointers initialize and cleanup replace, so it is joined before they change.
 * Statistics sit behind two mutexes, and a side can also be started or stopped alone without
 * changing the recorder's own state.
 */
#include "recorder/AVRecorder.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"
#include "framework/utils/SteadyClock.h"
#include "recorder/CaptureClock.h"

#include <cstdlib>
#include <exception>
#include <system_error>

namespace av::recorder {

namespace {

using utils::steadyNowNs;

utils::Logger& logger()
{
    return utils::Logger::instance();
}

utils::SyncParams synchronizerParams()
{
    utils::SyncParams sync;
    sync.syncMode = 0;
    sync.syncThresholdMin = 0.04;
    sync.syncThresholdMax = 0.1;
    sync.frameDupThreshold = 0.1;
    sync.reservedThreshold1 = 0.1;
    sync.reservedThreshold2 = 0.1;
    sync.refreshInterval = 0.01;
    sync.diffAverageCount = 20;
    sync.clockSpeedMin = 0.9;
    sync.clockSpeedMax = 1.1;
    sync.clockSpeedStep = 0.001;
    sync.minQueuedFrames = 2;
    sync.maxQueuedFrames = 10;
    sync.noSyncThreshold = 10.0;
    return sync;
}

// A null recorder counts as not running, so callers may pass a side that was never created. Paused
// counts as running, because a paused side still has to be stopped before its file is closed.
bool isRunning(const AbstractRecorder* recorder)
{
    if (!recorder)
        return false;
    const RecorderState state = recorder->state();
    return state == RecorderState::Recording || state == RecorderState::Paused;
}

} // namespace

std::unique_ptr<AVRecorder> AVRecorder::create()
{
    return std::make_unique<AVRecorder>();
}

// The start time is set here too, so that getAVStatistics called before any start measures from
// construction and not from an undefined value.
AVRecorder::AVRecorder()
    : AbstractRecorder(0)
    , recordingStartTime_(steadyNowNs())
{
}

// cleanup runs in this destructor because its lambda uses members of this class, which are gone by
// the time the base destructor runs.
AVRecorder::~AVRecorder()
{
    cleanup();
    syncThread_.reset();
    synchronizer_.reset();
    videoRecorder_.reset();
    audioRecorder_.reset();
}

// Sizes and rates are tested only for an enabled side: an audio-only recording passes with a video
// width of 0. Parameters of another recorder type make the pointer cast yield null and are refused
// here.
bool AVRecorder::validateParams(const RecorderParams& params)
{
    const auto* own = dynamic_cast<const AVRecorderParams*>(&params);
    if (!own) {
        logger().error("Not combined recorder parameters");
        return false;
    }
    if (!own->enableAudio && !own->enableVideo) {
        logger().error("Both audio and video are disabled");
        return false;
    }
    if (own->outputPath.empty()) {
        logger().error("Output path is empty");
        return false;
    }
    if (own->enableAudio && (own->audioParams.sampleRate == 0 || own->audioParams.channels == 0)) {
        logger().error("Invalid audio parameters");
        return false;
    }
    if (own->enableVideo && (own->videoParams.width == 0 || own->videoParams.height == 0)) {
        logger().error("Invalid video parameters");
        return false;
    }
    return true;
}

// Nothing is touched except the failure reason until the parameters have passed. The state becomes
// Initialized only after both sides and the shared output were built, so a failed call returns the
// first error without announcing the recorder as ready.
int AVRecorder::initialize(const RecorderParams& params)
{
    setFailureReason(std::string());
    if (!validateParams(params))
        return InvalidParameter;
    // The reference cast would throw on a wrong type, but validateParams has just made the same
    // cast successfully.
    const auto& own = dynamic_cast<const AVRecorderParams&>(params);
    // The thread reads the sides that are about to be replaced.
    stopSyncThread();
    params_ = own;
    setParams(own);
    audioEnabled_ = own.enableAudio;
    videoEnabled_ = own.enableVideo;
    syncEnabled_ = own.enableSync;
    activeSyncThreshold_ = own.syncThreshold;
    activeSyncCorrection_ = own.syncCorrection;

    const int result = createSubRecorders(own);
    if (result != Success)
        return result;
    // The synchronizer is made only when sync, audio and video are all enabled.
    if (allFlagsSet())
        synchronizer_ = std::make_unique<utils::AVSynchronizer>(synchronizerParams());
    setState(RecorderState::Initialized);
    return Success;
}

// Builds audio, then video, then the output that joins them, and returns at the first failure.
// When a side fails, its own failure reason is copied up, so the caller can ask this recorder for
// it.
int AVRecorder::createSubRecorders(const AVRecorderParams& params)
{
    // The previous sides' file is finished before they are replaced.
    closeSharedOutput();
    sharedOutput_.reset();
    const bool shared = params.enableAudio && params.enableVideo;

    // A side's failure is the recording's (the sides report from their
    // worker threads or at stop; see AbstractRecorder::errorCallback).
    const auto forward = [this](int code, const std::string& message) { reportFailure(code, message); };
    if (params.enableAudio) {
        audioRecorder_ = std::make_unique<AudioRecorder>();
        // Set before initialize and start, so the callback is in place before the side can have
        // anything to report. It captures this, which owns the side.
        audioRecorder_->errorCallback = forward;
        AudioRecorderParams audio = params.audioParams;
        audio.outputPath = params.outputPath;
        if (shared)
            audio.format = params.format; // one file, one container
        const int result = audioRecorder_->initialize(audio);
        if (result != Success) {
            logger().error("Failed to initialize audio recorder: {}", result);
            setFailureReason(audioRecorder_->failureReason());
            return result;
        }
    }
    if (params.enableVideo) {
        videoRecorder_ = std::make_unique<VideoRecorder>();
        videoRecorder_->errorCallback = forward;
        VideoRecorderParams video = params.videoParams;
        video.outputPath = params.outputPath;
        if (shared)
            video.format = params.format;
        const int result = videoRecorder_->initialize(video);
        if (result != Success) {
            logger().error("Failed to initialize video recorder: {}", result);
            setFailureReason(videoRecorder_->failureReason());
            return result;
        }
    }
    // The output is handed both recorders by reference, so it comes after they exist. It moves
    // into sharedOutput_ only once initialized; a failed one is destroyed on return, and
    // openSharedOutput never sees it.
    if (shared) {
        auto output = std::make_unique<SharedFileOutput>();
        const int result = output->initialize(*videoRecorder_, *audioRecorder_, params, [this](int code) {
            reportFailure(code, RecorderOutput::failureText(code));
        });
        if (result != Success)
            return result;
        sharedOutput_ = std::move(output);
    }
    return Success;
}

// Success without a shared output means there is nothing to open at this level, as in an
// audio-only recording. start calls this before each enabled side and startSide before its one, so
// the file is open whichever side begins first; with both sides on, one start therefore calls open
// twice.
int AVRecorder::openSharedOutput()
{
    if (!sharedOutput_ || !audioRecorder_ || !videoRecorder_)
        return Success;
    return sharedOutput_->open();
}

// Holds for one recording only: the next start takes the value and sets it back to 0.
void AVRecorder::setStartTime(int64_t wallClockUs)
{
    requestedStartUs_ = wallClockUs;
}

// Gives both sides the same new time line object, so an origin or a pause set on it applies to
// both. At 25 fps the pause quantum is 1/25 s; without a picture it is 0/1.
void AVRecorder::shareTimeline(int64_t originUs, bool fromOrigin)
{
    // Pauses last whole picture intervals when there is a picture.
    const AVRational quantum =
        videoEnabled_ && videoRecorder_ ? AVRational{1, videoRecorder_->videoParams().fps} : AVRational{0, 1};
    timeline_ = std::make_shared<RecordingTimeline>(originUs, quantum);
    if (audioRecorder_)
        audioRecorder_->setTimeline(timeline_, fromOrigin);
    if (videoRecorder_)
        videoRecorder_->setTimeline(timeline_, fromOrigin);
}

// Closes the file but keeps the output object, so a start after a stop can open it again; only
// initialize and cleanup drop it. Without a shared output it does nothing and succeeds.
int AVRecorder::closeSharedOutput()
{
    if (!sharedOutput_)
        return Success;
    // A side left running (disabled after it started) would write into a
    // closed file: it ends with the file.
    if (isRunning(audioRecorder_.get()))
        audioRecorder_->stop();
    if (isRunning(videoRecorder_.get()))
        videoRecorder_->stop();
    const int result = sharedOutput_->close();
    if (result != Success)
        logger().error("Failed to close muxer: {}", result);
    return result;
}

bool AVRecorder::allFlagsSet() const
{
    return syncEnabled_ && audioEnabled_ && videoEnabled_;
}

// The two locks are taken one after the other, not nested. start calls this while no sync thread
// runs, so no round can put old figures back.
void AVRecorder::resetSyncState()
{
    {
        std::lock_guard<std::mutex> lock(avStatsMutex_);
        stored_ = AVRecorderStatistics{};
    }
    {
        std::lock_guard<std::mutex> lock(syncMutex_);
        liveSync_ = SyncStatistics{};
    }
    audioPosition_ = 0;
    videoPosition_ = 0;
}

// Allowed after initialize or after a stop, so the same sides can record again. The time line has
// to be shared before either side starts, because the sides take their place in the file from it.
int AVRecorder::start()
{
    const RecorderState current = state();
    if (current != RecorderState::Initialized && current != RecorderState::Stopped)
        return InvalidState;
    syncStopRequested_ = false;
    rearmFailureReport();
    recordingStartTime_ = steadyNowNs();
    resetSyncState();
    // One time line for both sides, from when the recording was asked for
    // (the devices may have taken a while to open since).
    const int64_t now = CaptureClock::nowUs();
    // A requested start counts only if it is set and not in the future. With now at 5,300,000, a
    // request of 5,000,000 puts the origin 300 ms back; a request of 0 or 6,000,000 gives
    // 5,300,000.
    const int64_t origin = requestedStartUs_ > 0 && requestedStartUs_ <= now ? requestedStartUs_ : now;
    requestedStartUs_ = 0;
    shareTimeline(origin, true);

    if (audioEnabled_ && audioRecorder_) {
        int result = openSharedOutput();
        if (result == Success)
            result = audioRecorder_->start();
        if (result != Success) {
            logger().error("Failed to start audio recording: {}", result);
            return result;
        }
    }
    if (videoEnabled_ && videoRecorder_) {
        int result = openSharedOutput();
        if (result == Success)
            result = videoRecorder_->start();
        if (result != Success) {
            logger().error("Failed to start video recording: {}", result);
            // Audio is already running at this point, so it is stopped again when video cannot
            // start.
            if (audioEnabled_ && audioRecorder_)
                audioRecorder_->stop();
            return result;
        }
    }
    if (allFlagsSet())
        startSyncThread();
    // The sync thread may already be running here. It skips its rounds until it sees Recording, so
    // it does not measure a half-started recording.
    setState(RecorderState::Recording);
    resetStatistics();
    logger().info("AV recording started - Audio: {}, Video: {}, Sync: {}", audioEnabled_ ? 1 : 0,
                  videoEnabled_ ? 1 : 0, syncEnabled_ ? 1 : 0);
    return Success;
}

// Calls the same operation on both sides even if audio fails, so video is not left behind. A
// disabled or missing side counts as Success: if only video returns an error, that error is the
// result.
int AVRecorder::onEnabledSides(int (AbstractRecorder::*operation)())
{
    // Audio first, then video; the audio side's refusal is the one reported.
    const int audioResult = audioEnabled_ && audioRecorder_ ? (audioRecorder_.get()->*operation)() : Success;
    const int videoResult = videoEnabled_ && videoRecorder_ ? (videoRecorder_.get()->*operation)() : Success;
    return audioResult != Success ? audioResult : videoResult;
}

// The sync thread is joined first, so it does not read the sides while they stop. An error does
// not halt the sequence: the file is still closed and the state still becomes Stopped. A side's
// error is returned ahead of one from closing the file.
int AVRecorder::stop()
{
    const RecorderState current = state();
    if (current != RecorderState::Recording && current != RecorderState::Paused)
        return InvalidState;
    stopSyncThread();
    const int result = onEnabledSides(&AbstractRecorder::stop);
    // Both sides have drained into the shared file: its trailer goes last.
    const int closed = closeSharedOutput();
    setState(RecorderState::Stopped);
    // Taken after the sides have stopped, so the stored statistics hold their final figures; the
    // sync thread is gone and would not fetch them.
    collect();
    logger().info("AV recording stopped");
    return result != Success ? result : closed;
}

// The sync thread stays alive during a pause and merely skips its rounds, so resume need not
// restart it. The state becomes Paused even when a side returns an error, which is passed on to
// the caller.
int AVRecorder::pause()
{
    if (state() != RecorderState::Recording)
        return InvalidState;
    // One instant for both sides (their own calls then find it paused).
    if (timeline_)
        timeline_->pause(CaptureClock::nowUs());
    const int result = onEnabledSides(&AbstractRecorder::pause);
    setState(RecorderState::Paused);
    logger().info("AV recording paused");
    return result;
}

// The time line runs again before either side does, mirroring pause.
int AVRecorder::resume()
{
    if (state() != RecorderState::Paused)
        return InvalidState;
    if (timeline_)
        timeline_->resume(CaptureClock::nowUs());
    const int result = onEnabledSides(&AbstractRecorder::resume);
    setState(RecorderState::Recording);
    logger().info("AV recording resumed");
    return result;
}

// The thread goes first because it reads both side pointers. With the sides cleaned up and reset,
// closeSharedOutput finds neither running and goes straight to closing the file.
void AVRecorder::cleanup()
{
    shutDown([this] {
        stopSyncThread();
        if (audioRecorder_) {
            audioRecorder_->cleanup();
            audioRecorder_.reset();
        }
        if (videoRecorder_) {
            videoRecorder_->cleanup();
            videoRecorder_.reset();
        }
        closeSharedOutput();
        sharedOutput_.reset();
        synchronizer_.reset();
    });
}

// A thread that cannot be created does not fail the recording. Only the live sync figures and the
// periodic collect are lost; stop still collects the final statistics.
void AVRecorder::startSyncThread()
{
    syncStopRequested_ = false;
    try {
        syncThread_ = std::make_unique<std::thread>(&AVRecorder::syncLoop, this);
    } catch (const std::system_error& e) {
        logger().error("Failed to start synchronization thread: {}", e.what());
    }
}

void AVRecorder::stopSyncThread()
{
    {
        // The flag is set under the mutex the loop waits with. Otherwise the notification could
        // fall between the loop's test of the flag and its sleep, and the join would wait out the
        // rest of the interval.
        std::lock_guard<std::mutex> lock(syncWaitMutex_);
        syncStopRequested_ = true;
    }
    syncWake_.notify_all();
    joinThread(syncThread_);
}

// An exception within one round is logged and the loop goes on. The outer handlers catch the rest,
// since an exception leaving a thread's function would end the whole process.
void AVRecorder::syncLoop()
{
    logger().info("Synchronization thread started");
    try {
        while (!syncStopRequested_) {
            {
                // Woken at once by stop, so stopping never waits out a round.
                std::unique_lock<std::mutex> lock(syncWaitMutex_);
                syncWake_.wait_for(lock, kSyncInterval, [this] { return syncStopRequested_.load(); });
            }
            if (syncStopRequested_)
                break;
            if (state() != RecorderState::Recording)
                continue;
            try {
                // Tested again each round because the enable flags can be changed while the
                // recording is paused.
                if (allFlagsSet())
                    checkSync();
                collect();
            } catch (const std::exception& e) {
                logger().error("Error in sync check: {}", e.what());
            }
        }
    } catch (const std::exception& e) {
        logger().error("Synchronization thread crashed with exception: {}", e.what());
    } catch (...) {
        logger().error("Synchronization thread crashed with unknown exception");
    }
    logger().info("Synchronization thread stopped");
}

// Measures and counts drift; it does not move either side. With audio at 1500 ms, video at 1400 ms
// and a threshold of 40, the difference is 100: inSync becomes false and, with correction on,
// audioAheadCount goes up by one. A negative difference beyond the threshold counts for video.
void AVRecorder::checkSync()
{
    // Where each side stands in the file.
    if (audioRecorder_)
        audioPosition_ = audioRecorder_->writtenPositionMs();
    if (videoRecorder_)
        videoPosition_ = videoRecorder_->writtenPositionMs();
    const int64_t audio = audioPosition_;
    const int64_t video = videoPosition_;
    const int64_t difference = audio - video;
    const int64_t threshold = activeSyncThreshold_;
    const bool inSync = std::llabs(difference) <= threshold;
    {
        std::lock_guard<std::mutex> lock(syncMutex_);
        liveSync_.audioTimestamp = audio;
        liveSync_.videoTimestamp = video;
        liveSync_.difference = difference;
        liveSync_.inSync = inSync;
    }
    // The counts rise once per round spent out of sync, so one lasting drift is counted again at
    // each check.
    if (inSync || !activeSyncCorrection_)
        return;
    std::lock_guard<std::mutex> lock(syncMutex_);
    if (difference > threshold)
        ++liveSync_.audioAheadCount;
    else if (difference < -threshold)
        ++liveSync_.videoAheadCount;
}

void AVRecorder::collect()
{
    std::lock_guard<std::mutex> lock(avStatsMutex_);
    if (audioRecorder_)
        stored_.audioStats = audioRecorder_->getStatistics();
    if (videoRecorder_)
        stored_.videoStats = videoRecorder_->getStatistics();
    // avStatsMutex_ is taken before syncMutex_, here and in getAVStatistics. Code needing both
    // must keep this order, or two threads could each wait for the other's lock.
    std::lock_guard<std::mutex> syncLock(syncMutex_);
    stored_.syncStats = liveSync_;
}

// Starts from the stored copy and overwrites it with live figures where a side still exists. After
// cleanup has removed the sides, the last collected numbers are what remains.
AVRecorderStatistics AVRecorder::getAVStatistics() const
{
    std::lock_guard<std::mutex> lock(avStatsMutex_);
    AVRecorderStatistics result = stored_;
    if (audioRecorder_)
        result.audioStats = audioRecorder_->getStatistics();
    if (videoRecorder_)
        result.videoStats = videoRecorder_->getStatistics();
    {
        std::lock_guard<std::mutex> syncLock(syncMutex_);
        result.syncStats = liveSync_;
    }
    // Wall time since the start, pauses included. The integer division drops fractions of a
    // millisecond: 2,500,400,000 ns gives 2500 ms, then 2.5 s.
    const int64_t elapsedMs = (steadyNowNs() - recordingStartTime_) / 1000000;
    result.totalDurationSeconds = static_cast<double>(elapsedMs) / 1000.0;
    result.combinedBytes = result.audioStats.totalBytes + result.videoStats.totalBytes;
    return result;
}

// Null when there is no video side, so callers must test the result.
AVFrame* AVRecorder::getPreviewFrame()
{
    return videoRecorder_ ? videoRecorder_->getLatestFrame() : nullptr;
}

// The audio and the video side are started and stopped on their own alike;
// only their texts differ.
struct AVRecorder::SideTexts {
    const char* missing;
    const char* alreadyStarted;
    const char* started;
    const char* stopped;
};

const AVRecorder::SideTexts AVRecorder::kAudioTexts{"Audio recorder not initialized", "Audio capture already started",
                                                     "Audio capture started independently",
                                                     "Audio capture stopped independently"};
const AVRecorder::SideTexts AVRecorder::kVideoTexts{"Video recorder not initialized", "Video capture already started",
                                                     "Video capture started independently",
                                                     "Video capture stopped independently"};

// Begins a new time line when neither side runs, even if an older one is still held. If audio is
// already running, video joins that time line with fromOrigin false, so both keep one origin. A
// side that is already recording is left alone and reported as Success.
int AVRecorder::startSide(AbstractRecorder* side, std::atomic<bool>& enabled, const SideTexts& texts)
{
    if (!side) {
        logger().error(texts.missing);
        return InvalidState;
    }
    if (side->state() == RecorderState::Recording) {
        logger().warn(texts.alreadyStarted);
        return Success;
    }
    // A side started on its own joins the time line of the recording that
    // runs, or begins one.
    if (!timeline_ || (!isRunning(audioRecorder_.get()) && !isRunning(videoRecorder_.get())))
        shareTimeline(CaptureClock::nowUs(), true);
    else if (side == audioRecorder_.get())
        audioRecorder_->setTimeline(timeline_, false);
    else if (side == videoRecorder_.get())
        videoRecorder_->setTimeline(timeline_, false);
    int result = openSharedOutput();
    if (result == Success)
        result = side->start();
    if (result != Success)
        return result;
    // Set only after the side has started, so a failed attempt does not enable it for later pause,
    // resume and stop calls.
    enabled = true;
    logger().info(texts.started);
    return Success;
}

// A missing or idle side is Success, so calling this twice does no harm. The shared file stays
// open, as the other side may still be writing to it.
int AVRecorder::stopSide(AbstractRecorder* side, const SideTexts& texts)
{
    if (!isRunning(side))
        return Success;
    const int result = side->stop();
    if (result != Success)
        return result;
    logger().info(texts.stopped);
    return Success;
}

int AVRecorder::startAudioCapture()
{
    return startSide(audioRecorder_.get(), audioEnabled_, kAudioTexts);
}

int AVRecorder::startVideoCapture()
{
    return startSide(videoRecorder_.get(), videoEnabled_, kVideoTexts);
}

int AVRecorder::stopAudioCapture()
{
    return stopSide(audioRecorder_.get(), kAudioTexts);
}

int AVRecorder::stopVideoCapture()
{
    return stopSide(videoRecorder_.get(), kVideoTexts);
}

// Refused while recording but allowed while paused; a side disabled then is ended by
// closeSharedOutput. Enabling does not create a recorder: start also checks the pointer and skips
// a side that initialize did not build.
int AVRecorder::setAudioEnabled(bool enabled)
{
    if (state() == RecorderState::Recording)
        return InvalidState;
    audioEnabled_ = enabled;
    params_.enableAudio = enabled;
    return Success;
}

// Same rule as for audio. params_ is kept in step with the flag.
int AVRecorder::setVideoEnabled(bool enabled)
{
    if (state() == RecorderState::Recording)
        return InvalidState;
    videoEnabled_ = enabled;
    params_.enableVideo = enabled;
    return Success;
}

// True for a paused side as well; isAudioRecording is the stricter test.
bool AVRecorder::isAudioActive() const
{
    return isRunning(audioRecorder_.get());
}

bool AVRecorder::isVideoActive() const
{
    return isRunning(videoRecorder_.get());
}

// Asks the side and not this recorder's state, which startAudioCapture leaves unchanged.
bool AVRecorder::isAudioRecording() const
{
    return audioRecorder_ && audioRecorder_->state() == RecorderState::Recording;
}

bool AVRecorder::isVideoRecording() const
{
    return videoRecorder_ && videoRecorder_->state() == RecorderState::Recording;
}

} // namespace av::recorder
