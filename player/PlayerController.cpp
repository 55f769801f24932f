#include "player/PlayerController.h"

#include "player/AudioDecodeThread.h"
#include "player/AudioPlayThread.h"
#include "player/PlayerLog.h"
#include "player/ReadThread.h"
#include "player/StartPlayThread.h"
#include "player/SubtitleDecodeThread.h"
#include "player/VideoDecodeThread.h"
#include "player/VideoPlayThread.h"
#include "player/VideoStateData.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

constexpr int kHealthIntervalMs = 5000;
constexpr qint64 kFrameGapMs = 10000;
constexpr qint64 kAudioGapMs = 15000;
constexpr int kUnhealthyErrorCount = 3;
constexpr qint64 kRecoverySpacingMs = 30000;
constexpr int kMaxRecoveryAttempts = 5;
constexpr int kRecoveryRestartDelayMs = 2000;
constexpr int kSwitchDelayMs = 50;
constexpr qint64 kCacheLifetimeMs = 300000;
constexpr int kWorkerStopTimeoutMs = 1000;

// FFmpeg's own lines are formatted and dropped: the player keeps the console
// for its own diagnostics. The prefix flag is shared by every line of the
// process, as FFmpeg's default callback keeps it.
void ffmpegLogCallback(void *avcl, int level, const char *fmt, va_list vl)
{
    if (level > av_log_get_level())
        return;
    static std::atomic<int> printPrefix{1};
    char line[1024];
    int prefix = printPrefix.load();
    av_log_format_line(avcl, level, fmt, vl, line, sizeof(line), &prefix);
    printPrefix.store(prefix);
}

void setUpFfmpegLog()
{
    av_log_set_flags(AV_LOG_SKIP_REPEATED);
    av_log_set_level(AV_LOG_INFO);
    av_log_set_callback(ffmpegLogCallback);
    qCDebug(lcPlayerController, "ENOMEM: %d", AVERROR(ENOMEM));
    qCDebug(lcPlayerController, "ENOMEM: %d", AVERROR(EINVAL));
    qCDebug(lcPlayerController, "ENOMEM: %d", AVERROR_OPTION_NOT_FOUND);
}

bool isLiveUrl(const QString &media)
{
    return is_realtime_url(media.toUtf8().constData());
}

// The reason shown under "Playback failed", in words a user can act on.
QString describeOpenFailure(OpenFailure failure, int error, const QString &media)
{
    const bool network = !local_file_path(media.toUtf8().constData());
    switch (failure) {
    case OpenFailure::NotFound:
        return network ? QStringLiteral("The stream was not found.") : QStringLiteral("The file does not exist.");
    case OpenFailure::NoAccess:
        return network ? QStringLiteral("Access to the stream was refused.")
                       : QStringLiteral("The file cannot be read: permission denied.");
    case OpenFailure::NotMedia:
        return network ? QStringLiteral("It is not a stream the player can play.")
                       : QStringLiteral("It is not a media file the player can play.");
    case OpenFailure::Damaged:
        return network ? QStringLiteral("The stream is damaged: its contents cannot be read.")
                       : QStringLiteral("The file is damaged: its contents cannot be read.");
    case OpenFailure::NoPlayableStreams:
        return QStringLiteral("It holds neither sound nor pictures the player can play.");
    case OpenFailure::PicturesTooLarge:
        return QStringLiteral("Its pictures are larger than the player's limit of %1x%1 pixels.").arg(kMaxPictureSide);
    case OpenFailure::NoAnswer:
        return network ? QStringLiteral("The server did not answer in time.")
                       : QStringLiteral("Nothing arrived from it in time.");
    case OpenFailure::Refused:
        return QStringLiteral("The server refused the connection.");
    case OpenFailure::Cancelled:
        return QStringLiteral("Opening it was cancelled.");
    case OpenFailure::None:
    case OpenFailure::Other:
        break;
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return QStringLiteral("It cannot be opened: %1.").arg(QString::fromUtf8(text));
}

} // namespace

PlayerController::PlayerController(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    qRegisterMetaType<AudioData>("AudioData");
    m_healthTimer = new QTimer(this);
    m_healthTimer->setInterval(kHealthIntervalMs);
    connect(m_healthTimer, &QTimer::timeout, this, &PlayerController::performHealthCheck);
    m_lastFrameTime = now();
    m_lastAudioTime = now();
    setUpFfmpegLog();
    qCInfo(lcPlayerController) << "Health monitoring system initialized";
}

PlayerController::~PlayerController()
{
    qCDebug(lcPlayerController) << "PlayerController destructor called";
    m_healthTimer->stop();

    // Helper threads first: they call back into this object. Their sleeps end
    // at once, an open in progress is interrupted, and they post nothing
    // more; calls they posted earlier die with this QObject.
    {
        std::lock_guard<std::mutex> lock(m_tasksMutex);
        m_shuttingDown = true;
    }
    m_shutdownCond.notify_all();
    {
        // An init thread registers its open only while not shutting down.
        std::lock_guard<std::mutex> workers(m_workerMutex);
        if (m_opening)
            m_opening->abortOpen();
    }
    for (;;) {
        std::list<Task> tasks;
        {
            std::lock_guard<std::mutex> lock(m_tasksMutex);
            tasks.swap(m_tasks);
        }
        if (tasks.empty())
            break;
        // A switch or recovery thread may spawn a clean-up while we join.
        for (Task &task : tasks)
            task.thread.join();
    }

    // What stopPlay does, but with the clean-up on this thread. Leftovers of
    // a failed set-up are freed below even when the state is already Idle.
    qCDebug(lcPlayerController) << "[PlayerController] stopPlay() called";
    {
        std::lock_guard<std::mutex> stop(m_stopMutex);
        const int state = m_state.load();
        if (state != Idle)
            saveCachedPosition(state == Playing);
        else
            qCDebug(lcPlayerController) << "Player already idle, no need to stop";
        std::lock_guard<std::mutex> workers(m_workerMutex);
        m_playbackOpen = false;
        setState(Idle);
        m_startCancelled = true;
        m_workers.stopAll();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopAndResetThreads();
        deleteData();
        std::lock_guard<std::mutex> cache(m_cacheMutex);
        m_currentMedia.clear();
    }
    m_opened = OpenedMedia();
    qCDebug(lcPlayerController) << "PlayerController destroyed";
}

// ---------------------------------------------------------------------------
// Helper threads

void PlayerController::spawn(std::function<void()> body)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    reapFinishedTasks();
    m_tasks.push_back(Task{std::thread([body = std::move(body), done] {
                               body();
                               *done = true;
                           }),
                           done});
}

void PlayerController::reapFinishedTasks()
{
    // m_tasksMutex held. A finished task has only its return left to run.
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if (*it->done && it->thread.get_id() != std::this_thread::get_id()) {
            it->thread.join();
            it = m_tasks.erase(it);
        } else {
            ++it;
        }
    }
}

bool PlayerController::sleepUnlessShuttingDown(int ms)
{
    std::unique_lock<std::mutex> lock(m_tasksMutex);
    return !m_shutdownCond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_shuttingDown; });
}

bool PlayerController::shuttingDown()
{
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    return m_shuttingDown;
}

// ---------------------------------------------------------------------------
// Start, switch, stop

void PlayerController::startPlay(const QString &media)
{
    int state = m_state.load();
    if (state == Initializing) {
        qCDebug(lcPlayerController) << "Player is initializing. Ignoring request.";
        return;
    }
    {
        std::lock_guard<std::mutex> workers(m_workerMutex);
        state = m_state.load();
        if (state == Playing && allThreadsStoppedLocked())
            qCDebug(lcPlayerController) << "[PlayerController] All threads stopped, will force reset to Idle.";
    }
    // An ended playback (every worker stopped) is replaced like a running
    // one: the switch's stop clears it before the new start.
    if (state == Playing) {
        qCDebug(lcPlayerController) << "Player is busy, async stopping and switching to:" << media;
        spawn([this, media] {
            stopPlay();
            if (!sleepUnlessShuttingDown(kSwitchDelayMs))
                return;
            QMetaObject::invokeMethod(this, [this, media] { startPlay(media); }, Qt::QueuedConnection);
        });
        return;
    }

    int expected = Idle;
    if (!m_state.compare_exchange_strong(expected, Initializing)) {
        qCDebug(lcPlayerController) << "State changed during initialization attempt. Current state:" << expected;
        return;
    }
    quint64 request = 0;
    {
        // Together, so that a clean-up still under way leaves this media be.
        std::lock_guard<std::mutex> cache(m_cacheMutex);
        request = ++m_startCount;
        m_currentMedia = media;
    }
    const bool thorough = m_thoroughProbeMedia == media;
    m_thoroughProbeMedia.clear();

    // The request is remembered; its init thread waits for an earlier
    // clean-up, removes leftovers and opens the input, away from this thread.
    qCDebug(lcPlayerController) << "Player is idle. Starting async playback for:" << media;
    spawn([this, request, media, thorough] { prepareStart(request, media, thorough); });
}

bool PlayerController::requestStands(quint64 request) const
{
    return m_startCount == request && m_state.load() == Initializing;
}

void PlayerController::prepareStart(quint64 request, const QString &media, bool thorough)
{
    // The set-up must not overlap the clean-up of an earlier stop. A stop
    // counts its clean-up before it sets Idle, so none is missed here.
    {
        std::unique_lock<std::mutex> lock(m_cleanupMutex);
        m_cleanupDone.wait(lock, [this] { return m_pendingCleanups == 0; });
    }
    OpenedMedia opened;
    if (requestStands(request) && !shuttingDown()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool leftovers = false;
        {
            std::lock_guard<std::mutex> workers(m_workerMutex);
            leftovers = m_workers.any();
        }
        if (!allThreadsStopped())
            qCDebug(lcPlayerController) << "Some threads still running, stopping them first";
        if (leftovers)
            stopAndResetThreads();
        deleteData();
    }
    if (!media.isEmpty()) {
        auto data = std::make_unique<VideoStateData>(false, false);
        data->setThoroughProbe(thorough);
        bool open = false;
        {
            // Registered under the lock a stop (or the destructor) takes to
            // interrupt it: either it sees this open or this sees the stop.
            std::lock_guard<std::mutex> workers(m_workerMutex);
            open = requestStands(request) && !shuttingDown();
            if (open)
                m_opening = data.get();
        }
        if (open) {
            opened.result = data->open(media.toUtf8().constData());
            {
                std::lock_guard<std::mutex> workers(m_workerMutex);
                m_opening = nullptr;
            }
            opened.data = std::move(data);
        }
    }
    if (shuttingDown())
        return;
    // The holder travels with the queued call and is freed with it when the
    // controller goes first.
    auto holder = std::make_shared<OpenedMedia>(std::move(opened));
    QMetaObject::invokeMethod(
        this, [this, request, media, holder] { finishPreparedStart(request, media, std::move(*holder)); },
        Qt::QueuedConnection);
}

void PlayerController::finishPreparedStart(quint64 request, const QString &media, OpenedMedia opened)
{
    if (request != m_startCount) {
        // A stop and a newer request came in meanwhile; that one sets up.
        qCDebug(lcPlayerController) << "Initialization cancelled, current state:" << m_state.load();
        return;
    }
    m_opened = std::move(opened);
    onAsyncInitFinished(media, !media.isEmpty());
    // Not taken by the set-up (cancelled, or failed before it): freed here.
    m_opened = OpenedMedia();
}

void PlayerController::stopPlay()
{
    qCDebug(lcPlayerController) << "[PlayerController] stopPlay() called";
    std::lock_guard<std::mutex> stop(m_stopMutex);
    stopPlayLocked();
}

void PlayerController::stopPlayLocked()
{
    const int state = m_state.load();
    if (state == Idle) {
        qCDebug(lcPlayerController) << "Player already idle, no need to stop";
        return;
    }
    saveCachedPosition(state == Playing);
    {
        std::lock_guard<std::mutex> lock(m_cleanupMutex);
        ++m_pendingCleanups;
    }
    quint64 starts = 0;
    {
        // Under the worker lock, so that a start thread finishing now either
        // started its workers before (they get the stop below) or sees the
        // cancellation and starts nothing, and so that no GUI-thread
        // operation is still inside the playback when the clean-up begins.
        std::lock_guard<std::mutex> workers(m_workerMutex);
        // Requests accepted from here on are newer than this stop.
        starts = m_startCount;
        m_playbackOpen = false;
        setState(Idle);
        m_startCancelled = true;
        if (m_opening)
            m_opening->abortOpen();
        m_workers.stopAll();
    }
    spawn([this, starts] { cleanUp(starts); });
    qCDebug(lcPlayerController) << "[PlayerController] stopPlay() initiated";
}

void PlayerController::setIdle()
{
    std::lock_guard<std::mutex> workers(m_workerMutex);
    m_playbackOpen = false;
    setState(Idle);
}

void PlayerController::cleanUp(quint64 startsAtStop)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopAndResetThreads();
        deleteData();
        {
            // A request accepted after the stop has set its own media.
            std::lock_guard<std::mutex> cache(m_cacheMutex);
            if (m_startCount == startsAtStop)
                m_currentMedia.clear();
        }
        qCDebug(lcPlayerController) << "[PlayerController] stopPlay() cleanup completed";
    }
    {
        std::lock_guard<std::mutex> lock(m_cleanupMutex);
        --m_pendingCleanups;
    }
    m_cleanupDone.notify_all();
}

void PlayerController::deleteData()
{
    // m_mutex held. Out of the slot under the lock, deleted outside it.
    std::unique_ptr<VideoStateData> data;
    {
        std::lock_guard<std::mutex> workers(m_workerMutex);
        data = std::move(m_data);
    }
    data.reset();
}

bool PlayerController::isPlaying()
{
    std::lock_guard<std::mutex> workers(m_workerMutex);
    if (m_state.load() != Playing)
        return false;
    if (allThreadsStoppedLocked()) {
        qCDebug(lcPlayerController) << "[isPlaying] State is Playing but all threads stopped";
        return false;
    }
    return true;
}

void PlayerController::stopAndResetThreads()
{
    qCDebug(lcPlayerController) << "[PlayerController] Stopping and resetting all threads...";
    VideoStateData *data = nullptr;
    {
        // Only a reset under m_mutex (this one's caller) deletes it.
        std::lock_guard<std::mutex> workers(m_workerMutex);
        data = m_data.get();
    }
    m_workers.stopAndResetAll(m_workerMutex, data, kWorkerStopTimeoutMs);
    qCDebug(lcPlayerController) << "[PlayerController] All threads stopped and reset.";
}

bool PlayerController::allThreadsStopped() const
{
    std::lock_guard<std::mutex> workers(m_workerMutex);
    return allThreadsStoppedLocked();
}

bool PlayerController::allThreadsStoppedLocked() const
{
    return m_workers.allStopped();
}

VideoState *PlayerController::openStateLocked() const
{
    return m_playbackOpen && m_data ? m_data->state() : nullptr;
}

VideoState *PlayerController::videoState() const
{
    std::lock_guard<std::mutex> workers(m_workerMutex);
    return openStateLocked();
}

QString PlayerController::currentMedia() const
{
    std::lock_guard<std::mutex> cache(m_cacheMutex);
    return m_currentMedia;
}

void PlayerController::playFailed(QString file)
{
    failPlayback(file, QString());
}

void PlayerController::failPlayback(const QString &file, const QString &reason)
{
    dumpThreadStatus();
    const QString shown = QDir::toNativeSeparators(file);
    qCWarning(lcPlayerController) << "Playback failed for file:" << shown;
    if (m_state.load() != Idle && !allThreadsStopped()) {
        qCDebug(lcPlayerController) << "Some threads still running, stopping them first";
        stopAndResetThreads();
    }
    if (!reason.isEmpty())
        qCWarning(lcPlayerController).noquote() << "Reason:" << reason;
    QString message = QStringLiteral("Playback failed: %1").arg(shown);
    if (!reason.isEmpty())
        message += QLatin1Char('\n') + reason;
    emit showMessage(message, QStringLiteral("Warning"), QString());
}

void PlayerController::dumpThreadStatus() const
{
    std::lock_guard<std::mutex> workers(m_workerMutex);
    qCInfo(lcPlayerController) << "=== PlayerController Thread Status Dump ===";
    qCInfo(lcPlayerController) << "Current State:" << m_state.load();
    qCInfo(lcPlayerController) << "Current File:" << currentMedia();
    auto line = [](const char *name, const ThreadBase *w) {
        if (w)
            qCInfo(lcPlayerController).nospace() << name << ": exists, isRunning: " << w->isRunning()
                                                 << ", isFinished: " << w->exitRequested();
        else
            qCInfo(lcPlayerController).nospace() << name << ": null";
    };
    line("ReadThread", m_workers.read.get());
    line("VideoDecodeThread", m_workers.videoDecode.get());
    line("AudioDecodeThread", m_workers.audioDecode.get());
    line("SubtitleDecodeThread", m_workers.subtitleDecode.get());
    line("AudioPlayThread", m_workers.audioPlay.get());
    line("VideoPlayThread", m_workers.videoPlay.get());
    line("StartPlayThread", m_workers.startThread.get());
    qCInfo(lcPlayerController) << (m_eventThread.joinable() ? "EventThread: joinable (running)"
                                                            : "EventThread: not joinable (stopped or not started)");
    qCInfo(lcPlayerController) << "=== End of Thread Status Dump ===";
}

// ---------------------------------------------------------------------------
// Worker reports

void PlayerController::readPacketStopped()
{
    dumpThreadStatus();
    qCInfo(lcPlayerController) << "************* Read packets thread stopped signal received.";
    emit audioStopped();
}

void PlayerController::decodeVideoStopped()
{
    dumpThreadStatus();
    qCInfo(lcPlayerController) << "************* Video decode thread stopped.";
}

void PlayerController::decodeAudioStopped()
{
    dumpThreadStatus();
    qCInfo(lcPlayerController) << "************* Audio decode thread stopped.";
}

void PlayerController::decodeSubtitleStopped()
{
    dumpThreadStatus();
    qCInfo(lcPlayerController) << "************* Subtitle decode thread stopped.";
}

void PlayerController::audioPlayStopped()
{
    dumpThreadStatus();
    qCInfo(lcPlayerController) << "************* Audio play thread stopped.";
    emit audioStopped();
}

void PlayerController::videoPlayStopped()
{
    dumpThreadStatus();
    qCInfo(lcPlayerController) << "************* Video play thread stopped.";
    emit videoStopped();
}

void PlayerController::onFrameReady(AVFrame *frame)
{
    m_lastFrameTime = now();
    emit frameReady(frame);
}

// ---------------------------------------------------------------------------
// Set-up

void PlayerController::onAsyncInitFinished(QString file, bool success)
{
    Q_UNUSED(file)
    QElapsedTimer elapsed;
    elapsed.start();
    // Held for the whole set-up: a stop from a helper thread waits until the
    // playback is complete (or has failed) and then stops all of it.
    std::lock_guard<std::mutex> stop(m_stopMutex);
    if (m_state.load() != Initializing) {
        qCDebug(lcPlayerController) << "Initialization cancelled, current state:" << m_state.load();
        return;
    }
    const QString media = currentMedia();
    if (!success) {
        failPlayback(media, QStringLiteral("No file or address was given."));
        setIdle();
        return;
    }
    {
        std::lock_guard<std::mutex> workers(m_workerMutex);
        m_startCancelled = false;
    }
    // A new playback is judged from its own start, not from the last one.
    m_lastFrameTime = now();
    m_lastAudioTime = now();
    m_picturesShown = 0;
    m_soundBlocksPlayed = 0;

    qCDebug(lcPlayerController) << "[Init] createVideoState...";
    QString reason;
    if (!createVideoState(media, &reason)) {
        qCWarning(lcPlayerController) << "Video state creation failed";
        readPacketStopped();
        failPlayback(media, reason);
        setIdle();
        return;
    }
    if (!m_data) {
        qCWarning(lcPlayerController) << "Video state initialization error";
        failPlayback(media, QStringLiteral("The player could not prepare its playback."));
        setIdle();
        return;
    }
    qCDebug(lcPlayerController) << "[Init] createReadThread...";
    PlaybackWorkers::SetupResult result;
    {
        std::lock_guard<std::mutex> workers(m_workerMutex);
        result = m_workers.create(*m_data, workerHooks());
    }
    switch (result) {
    case PlaybackWorkers::SetupResult::Ok:
        break;
    case PlaybackWorkers::SetupResult::ReadThreadFailed:
        qCWarning(lcPlayerController) << "Packet read thread creation failed";
        failPlayback(media, QStringLiteral("The player could not start reading it."));
        setIdle();
        return;
    case PlaybackWorkers::SetupResult::VideoFailed:
        failSetup("Video processing setup failed", QStringLiteral("Its pictures cannot be decoded."));
        return;
    case PlaybackWorkers::SetupResult::AudioFailed:
        failSetup("Audio processing setup failed", QStringLiteral("Its sound cannot be decoded."));
        return;
    case PlaybackWorkers::SetupResult::SubtitleFailed:
        failSetup("Subtitle processing setup failed", QStringLiteral("Its subtitles cannot be decoded."));
        return;
    }

    // With sound, the start thread opens the output and then starts the
    // others from its own thread.
    m_workers.launch(*m_data, m_workerMutex, [this] {
        startAllThreads();
        setThreads();
    });

    emit startToPlaySignal();
    setState(Playing);
    qCDebug(lcPlayerController).nospace() << "Playback initialized in " << elapsed.elapsed() << " ms";
    if (m_healthTimer && !m_healthTimer->isActive()) {
        m_healthTimer->start();
        qCInfo(lcPlayerController) << "Health monitoring started";
    }
    restoreCachedPosition();
}

void PlayerController::restartForLateStream(const QString &media)
{
    if (m_state.load() != Playing || currentMedia() != media)
        return;
    // The quick probe ended before this stream began (sound that starts
    // after the pictures, or pictures whose key frame came late): a new
    // playback probes long enough to find every stream.
    qCInfo(lcPlayerController) << "[PlayerController] A stream began after the probe, restarting for it:" << media;
    m_thoroughProbeMedia = media;
    startPlay(media);
}

void PlayerController::failSetup(const char *warning, const QString &reason)
{
    // m_stopMutex held (set-up, or the check of an ended playback).
    qCWarning(lcPlayerController) << warning;
    failPlayback(currentMedia(), reason);
    stopPlayLocked();
    setIdle();
}

void PlayerController::failIfNothingPlayed(quint64 request)
{
    std::lock_guard<std::mutex> stop(m_stopMutex);
    if (request != m_startCount || m_state.load() != Playing)
        return;
    bool hasVideo = false;
    {
        std::lock_guard<std::mutex> workers(m_workerMutex);
        const ThreadBase *video = m_workers.videoPlay.get();
        const ThreadBase *audio = m_workers.audioPlay.get();
        if ((!video && !audio) || (video && video->isRunning()) || (audio && audio->isRunning()))
            return;
        hasVideo = video != nullptr;
    }
    // The input opened, but it ended before one picture of its video (or,
    // without video, one block of its sound) could be decoded: a file cut
    // after its headers, say, whose few bytes of sound are no playback.
    if (m_picturesShown > 0 || (!hasVideo && m_soundBlocksPlayed > 0))
        return;
    failSetup("[PlayerController] Playback ended before anything could be shown",
              m_soundBlocksPlayed > 0 ? QStringLiteral("The file is damaged: none of its pictures could be shown.")
                                      : QStringLiteral("The file is damaged: nothing in it could be played."));
}

bool PlayerController::createVideoState(const QString &media, QString *reason)
{
    {
        std::lock_guard<std::mutex> workers(m_workerMutex);
        if (m_data) {
            *reason = QStringLiteral("The player could not prepare its playback.");
            return false;
        }
    }
    OpenedMedia opened = std::move(m_opened);
    if (!opened.data || opened.result < 0) {
        qCWarning(lcPlayerController).nospace() << "Video state creation failed (error: " << opened.result << ")";
        // Without data the init thread gave up before opening (a stop, or
        // the controller's end).
        *reason = opened.data ? describeOpenFailure(opened.data->openFailure(), opened.data->openError(), media)
                              : describeOpenFailure(OpenFailure::Cancelled, 0, media);
        return false;
    }
    std::lock_guard<std::mutex> workers(m_workerMutex);
    m_data = std::move(opened.data);
    m_playbackOpen = true;
    return true;
}

PlaybackWorkers::Hooks PlayerController::workerHooks()
{
    PlaybackWorkers::Hooks hooks;
    // A play thread that ends by itself has played its stream to the end;
    // the check whether anything at all was played belongs on this thread,
    // and is dropped with the controller.
    const quint64 request = m_startCount;
    auto checkEnd = [this, request] {
        QMetaObject::invokeMethod(this, [this, request] { failIfNothingPlayed(request); }, Qt::QueuedConnection);
    };
    hooks.readFinished = [this] { readPacketStopped(); };
    hooks.videoDecodeFinished = [this] { decodeVideoStopped(); };
    hooks.audioDecodeFinished = [this] { decodeAudioStopped(); };
    hooks.subtitleDecodeFinished = [this] { decodeSubtitleStopped(); };
    hooks.videoPlayFinished = [this, checkEnd] {
        videoPlayStopped();
        checkEnd();
    };
    hooks.audioPlayFinished = [this, checkEnd] {
        audioPlayStopped();
        checkEnd();
    };
    hooks.frame = [this](AVFrame *frame) {
        m_lastFrameTime = now();
        ++m_picturesShown;
        emit frameReady(frame);
    };
    // Subtitle texts only reach the video play thread's log.
    // A live input whose publisher stopped: the viewer sees the end tip
    // while the engine waits for the stream to return (a new notice or its
    // own reconnection brings the pictures back).
    hooks.liveEnded = [this] {
        qCInfo(lcPlayerController) << "[PlayerController] Live input ended, waiting for it to return";
        emit videoStopped();
    };
    // Queued: the restart belongs on the controller's thread, and is
    // dropped with the controller.
    hooks.lateStream = [this, media = currentMedia()] {
        QMetaObject::invokeMethod(this, [this, media] { restartForLateStream(media); }, Qt::QueuedConnection);
    };
    // Every played frame counts as sound for the health check, whether or
    // not its samples are also sent for visualisation.
    hooks.playTime = [this] {
        m_lastAudioTime = now();
        ++m_soundBlocksPlayed;
        emit updatePlayTime();
    };
    hooks.audioData = [this](const AudioData &data) {
        m_lastAudioTime = now();
        emit audioData(data);
    };
    return hooks;
}

void PlayerController::startAllThreads()
{
    {
        std::lock_guard<std::mutex> workers(m_workerMutex);
        // A stop got in first (the start thread finished after it): the
        // workers of that playback must stay unstarted.
        if (m_startCancelled)
            return;
        m_workers.startAll(m_data && m_data->state());
    }
    emit setPlayControlWnd(true);
    emit updatePlayControlVolume();
    emit updatePlayControlStatus();
}

void PlayerController::setThreads()
{
    // Handed over even after a stop: workers that startAllThreads started
    // just before the stop must be known to the core's close, which stops
    // and joins the read thread before it frees the state that thread reads.
    std::lock_guard<std::mutex> workers(m_workerMutex);
    if (m_data)
        m_workers.handOver(*m_data);
}

void PlayerController::playStarted(bool success)
{
    if (!success) {
        qCWarning(lcPlayerController) << "Audio device initialization failed!";
        return;
    }
    startAllThreads();
    setThreads();
}

// ---------------------------------------------------------------------------
// Health check, recovery, position cache

void PlayerController::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_lastFrameTime = now();
    m_lastAudioTime = now();
}

bool PlayerController::healthTimerActive() const
{
    return m_healthTimer && m_healthTimer->isActive();
}

PlayerController::HealthResult PlayerController::evaluateHealth(const HealthInput &in)
{
    HealthResult r;
    // A finite input that played to its end has nothing left to watch.
    if (in.ended)
        return r;
    bool frameGap = false;
    bool audioGap = false;
    // While paused no picture or sound is due.
    if (!in.paused) {
        const qint64 frameAge = in.now - in.lastFrame;
        if (in.hasVideo && frameAge > kFrameGapMs) {
            ++r.errors;
            frameGap = true;
            r.reason = QStringLiteral("No frames received for %1 seconds").arg(frameAge / 1000);
        }
        const qint64 audioAge = in.now - in.lastAudio;
        if (in.hasAudio && audioAge > kAudioGapMs) {
            ++r.errors;
            audioGap = true;
            if (r.reason.isEmpty())
                r.reason = QStringLiteral("No audio received for %1 seconds").arg(audioAge / 1000);
        }
    }
    auto dead = [&r](const char *reason) {
        r.workersAlive = false;
        ++r.errors;
        if (r.reason.isEmpty())
            r.reason = QString::fromLatin1(reason);
    };
    if (in.readExists && !in.readRunning)
        dead("Read thread stopped unexpectedly");
    if (in.hasVideo && in.videoDecodeExists && !in.videoDecodeRunning)
        dead("Video decode thread stopped unexpectedly");
    if (in.hasAudio && in.audioDecodeExists && !in.audioDecodeRunning)
        dead("Audio decode thread stopped unexpectedly");
    r.stalled = frameGap || (!in.hasVideo && audioGap);
    return r;
}

void PlayerController::performHealthCheck()
{
    HealthInput in;
    in.now = now();
    {
        // Playing, seen under the worker lock: no clean-up has begun, and
        // none frees the playback before this lock is released.
        std::lock_guard<std::mutex> workers(m_workerMutex);
        if (m_state.load() != Playing)
            return;
        VideoState *is = openStateLocked();
        in.hasVideo = m_data && m_data->hasVideo();
        in.hasAudio = m_data && m_data->hasAudio();
        const PlaybackWorkers &w = m_workers;
        in.readExists = w.read != nullptr;
        in.readRunning = w.read && w.read->isRunning();
        in.videoDecodeExists = w.videoDecode != nullptr;
        in.videoDecodeRunning = w.videoDecode && w.videoDecode->isRunning();
        in.audioDecodeExists = w.audioDecode != nullptr;
        in.audioDecodeRunning = w.audioDecode && w.audioDecode->isRunning();
        in.paused = is && is->paused;
        // A live input whose publisher stopped is not stalled either: the
        // read thread waits for it, and restarting would gain nothing.
        in.ended = is && ((is->eof && in.readExists && !in.readRunning) || is->live_ended);
        // Workers not started yet (the start thread is still opening the
        // sound device) are not dead.
        if (w.startThread && w.startThread->isRunning())
            in.readExists = in.videoDecodeExists = in.audioDecodeExists = false;
    }
    if (in.paused) {
        // Resuming must not look like a long gap.
        m_lastFrameTime = in.now;
        m_lastAudioTime = in.now;
    }
    in.lastFrame = m_lastFrameTime;
    in.lastAudio = m_lastAudioTime;

    const HealthResult r = evaluateHealth(in);
    m_errorCount += r.errors;
    // A stall is never healthy: pictures that stopped while every worker is
    // alive are exactly what recovery is for.
    if (m_errorCount < kUnhealthyErrorCount && r.workersAlive && !r.stalled) {
        if (m_errorCount > 0) {
            qCInfo(lcPlayerController) << "[HealthCheck] Player recovered, resetting error count";
            m_errorCount = 0;
            m_recoveryAttempts = 0;
        }
        return;
    }
    qCWarning(lcPlayerController).noquote() << "[HealthCheck] Player unhealthy:" << r.reason
                                            << "(consecutive errors:" << m_errorCount << ")";
    if (m_autoRecoveryEnabled && r.stalled)
        attemptAutoRecovery();
}

void PlayerController::attemptAutoRecovery()
{
    const qint64 t = now();
    if (t - m_lastRecoveryTime < kRecoverySpacingMs) {
        qCDebug(lcPlayerController) << "[AutoRecovery] Too soon for another recovery attempt";
        return;
    }
    if (m_recoveryAttempts >= kMaxRecoveryAttempts) {
        qCWarning(lcPlayerController) << "[AutoRecovery] Maximum recovery attempts reached, giving up";
        m_healthTimer->stop();
        return;
    }
    m_lastRecoveryTime = t;
    ++m_recoveryAttempts;
    qCWarning(lcPlayerController).noquote() << "[AutoRecovery] Attempting recovery" << m_recoveryAttempts << "/5";
    const QString media = currentMedia();
    spawn([this, media] {
        stopPlay();
        const quint64 starts = m_startCount;
        if (!sleepUnlessShuttingDown(kRecoveryRestartDelayMs))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, media, starts] {
                // A request to play came in meanwhile (a live notice, a
                // switch): it started afresh already, and a second restart
                // would only interrupt it.
                if (m_startCount != starts) {
                    qCInfo(lcPlayerController) << "[AutoRecovery] Playback restarted meanwhile, restart skipped";
                    return;
                }
                qCInfo(lcPlayerController) << "[AutoRecovery] Restarting playback for:" << media;
                startPlay(media);
            },
            Qt::QueuedConnection);
    });
}

void PlayerController::saveCachedPosition(bool wasPlaying)
{
    // m_stopMutex held.
    const QString media = currentMedia();
    if (!m_cacheEnabled || media.isEmpty())
        return;
    double position = 0;
    bool live = isLiveUrl(media);
    {
        // No clean-up may close the state while its clock is read. A request
        // still being prepared has no state of its own yet.
        std::lock_guard<std::mutex> workers(m_workerMutex);
        if (VideoState *is = openStateLocked()) {
            live = live || is->realtime;
            const double clock = master_clock(is);
            position = (!std::isnan(clock) && clock >= 0) ? clock : is->seek_pos / 1e6;
        }
    }
    // A live input has no position to come back to: it always starts at its
    // live edge. The entry of an earlier file stays.
    if (live)
        return;
    {
        std::lock_guard<std::mutex> cache(m_cacheMutex);
        m_cache = CachedPosition{media, position, wasPlaying, now()};
    }
    qCDebug(lcPlayerController) << "[StateCache] Saved state for:" << media << "position:" << position
                                << "was playing:" << wasPlaying;
}

void PlayerController::restoreCachedPosition()
{
    CachedPosition cached;
    {
        std::lock_guard<std::mutex> workers(m_workerMutex);
        const VideoState *is = openStateLocked();
        if (is && is->realtime)
            return;
    }
    {
        std::lock_guard<std::mutex> cache(m_cacheMutex);
        if (!m_cacheEnabled || m_cache.media.isEmpty() || m_cache.time <= 0 || m_cache.media != m_currentMedia
            || now() - m_cache.time > kCacheLifetimeMs)
            return;
        cached = m_cache;
        m_cache = CachedPosition();
    }
    qCDebug(lcPlayerController) << "[StateCache] Restoring state for:" << cached.media
                                << "position:" << cached.position << "was playing:" << cached.wasPlaying;
    if (cached.position > 0.1) {
        const double position = cached.position;
        QTimer::singleShot(500, this, [this, position] {
            if (m_state.load() != Playing)
                return;
            videoSeek(position, 0);
            qCDebug(lcPlayerController) << "[StateCache] Position restored to:" << position;
        });
    }
}

PlayerController::CachedPosition PlayerController::cachedPosition() const
{
    std::lock_guard<std::mutex> cache(m_cacheMutex);
    return m_cache;
}

// ---------------------------------------------------------------------------
// Seek, pause, speed, volume

void PlayerController::videoSeek(double pos, double incr)
{
    // Held for the request: no clean-up frees the playback meanwhile, and
    // none holds it long.
    std::unique_lock<std::mutex> workers(m_workerMutex);
    VideoState *is = openStateLocked();
    AVFormatContext *ic = is ? is->format_ctx.load() : nullptr;
    if (!ic) {
        workers.unlock();  // the refusal's receivers may call back
        refuse("[videoSeek] No playback, seek operation cancelled");
        return;
    }
    const int64_t startTime = ic->start_time;
    // A live input has no span to seek in, whatever duration its metadata
    // announces (a recorded file sent on as it is carries one).
    const int64_t duration = is->realtime ? 0 : ic->duration;
    const bool startKnown = startTime != AV_NOPTS_VALUE;
    if (startKnown && pos < startTime / 1e6)
        pos = startTime / 1e6;
    if (duration <= 0) {
        qCWarning(lcPlayerController) << "[videoSeek] Invalid duration, seek operation cancelled";
        return;
    }
    const double minPos = (startKnown && startTime > 0) ? startTime / 1e6 : 0.0;
    const double maxPos = duration / 1e6 + minPos;
    qCDebug(lcPlayerController).nospace() << "[videoSeek] 边界检查: position=" << pos << ", min_position=" << minPos
                                          << ", max_position=" << maxPos << ", duration=" << duration
                                          << ", start_time=" << startTime;
    double target = pos;
    if (pos < minPos) {
        qCDebug(lcPlayerController).nospace() << "[videoSeek] 调整seek位置到最小值: 原始position=" << pos;
        target = minPos;
    } else if (pos > maxPos - 5) {
        qCDebug(lcPlayerController).nospace()
            << "[videoSeek] 调整seek位置到安全范围: 原始position=" << pos << ", 最大position=" << maxPos;
        target = (maxPos - 5 > minPos) ? maxPos - 5 : minPos;
    }
    const int64_t targetUs = static_cast<int64_t>(target * AV_TIME_BASE);
    const int64_t incrUs = static_cast<int64_t>(incr * AV_TIME_BASE);
    qCDebug(lcPlayerController).nospace() << "[videoSeek] 最终position=" << target;
    qCDebug(lcPlayerController) << "[videoSeek] position:" << target << "position * AV_TIME_BASE:" << targetUs
                                << "increment * AV_TIME_BASE:" << incrUs;
    request_seek(is, targetUs, incrUs, 0);
}

void PlayerController::videoSeekEx(double value, double maxValue)
{
    std::unique_lock<std::mutex> workers(m_workerMutex);
    VideoState *is = openStateLocked();
    const int seekByBytes = is ? m_data->seek_by_bytes : 0;
    AVFormatContext *ic = is ? is->format_ctx.load() : nullptr;
    if (!ic) {
        workers.unlock();
        refuse("[videoSeekEx] No playback, seek operation cancelled");
        return;
    }
    if (is->realtime) {
        qCWarning(lcPlayerController) << "[videoSeekEx] Live input, seek operation cancelled";
        return;
    }
    // Without a whole to take a fraction of there is nothing to seek to.
    if (!(maxValue > 0) || std::isnan(value)) {
        qCWarning(lcPlayerController) << "[videoSeekEx] Invalid range, seek operation cancelled";
        return;
    }
    const int64_t duration = ic->duration;
    if (seekByBytes > 0 || duration <= 0) {
        const int64_t size = ic->pb ? avio_size(ic->pb) : -1;
        if (size <= 0) {
            qCWarning(lcPlayerController) << "[videoSeekEx] Input size unknown, seek operation cancelled";
            return;
        }
        request_seek(is, static_cast<int64_t>(size * value / maxValue), 0, 1);
        return;
    }
    const double fraction = value / maxValue;
    const int64_t total = duration / 1000000LL;
    const int64_t seconds = static_cast<int64_t>(fraction * total);
    const int th = int(total / 3600), tm = int((total % 3600) / 60), ts = int(total % 60);
    const int sh = int(seconds / 3600), sm = int((seconds % 3600) / 60), ss = int(seconds % 60);
    av_log(nullptr, AV_LOG_INFO, "Seek to %2.0f%% (%2d:%02d:%02d) of total duration (%2d:%02d:%02d)       \n",
           fraction * 100, sh, sm, ss, th, tm, ts);
    qCDebug(lcPlayerController, "Seek to %2.0f%% (%2d:%02d:%02d) of total duration (%2d:%02d:%02d)", fraction * 100,
            sh, sm, ss, th, tm, ts);
    const int64_t startTime = ic->start_time;
    const bool startKnown = startTime != AV_NOPTS_VALUE;
    int64_t tsTarget = static_cast<int64_t>(fraction * duration) + (startKnown ? startTime : 0);
    const int64_t minTs = (startKnown && startTime > 0) ? startTime : 0;
    const int64_t maxTs = duration + minTs;
    qCDebug(lcPlayerController).nospace() << "[videoSeekEx] 边界检查: ts=" << tsTarget << ", min_ts=" << minTs
                                          << ", max_ts=" << maxTs << ", duration=" << duration
                                          << ", start_time=" << startTime << ", 请求位置(秒)=" << tsTarget / 1e6
                                          << ", 最大位置(秒)=" << maxTs / 1e6;
    if (tsTarget < minTs) {
        qCDebug(lcPlayerController).nospace() << "[videoSeekEx] 调整seek位置到最小值: 原始ts=" << tsTarget;
        tsTarget = minTs;
    } else if (tsTarget > maxTs - 5000000) {
        qCDebug(lcPlayerController).nospace()
            << "[videoSeekEx] 调整seek位置到安全范围: 原始ts=" << tsTarget << ", 最大ts=" << maxTs;
        tsTarget = (maxTs - 5000000 > minTs) ? maxTs - 5000000 : minTs;
    }
    qCDebug(lcPlayerController).nospace() << "[videoSeekEx] 最终ts=" << tsTarget << ", 最终位置(秒)=" << tsTarget / 1e6;
    request_seek(is, tsTarget, 0, 0);
}

void PlayerController::refuse(const char *warning)
{
    qCWarning(lcPlayerController) << warning;
    emit requestRefused(QString::fromLatin1(warning));
}

void PlayerController::togglePause()
{
    bool toggled = false;
    int state = Idle;
    {
        std::lock_guard<std::mutex> workers(m_workerMutex);
        state = m_state.load();
        if (VideoState *is = openStateLocked()) {
            set_paused(is, !is->paused);
            toggled = true;
        }
    }
    if (!toggled)
        refuse("[togglePause] No playback, pause request ignored");
    // A playback in hand, or one being prepared: the play button shows the
    // state that holds now, whatever came of the request. With none at all
    // there is nothing to show.
    if (toggled || state != Idle)
        emit updatePlayControlStatus();
}

bool PlayerController::isPaused()
{
    std::lock_guard<std::mutex> workers(m_workerMutex);
    const VideoState *is = openStateLocked();
    return is && is->paused;
}

bool PlayerController::withVideoState(const std::function<void(VideoState &)> &fn)
{
    std::lock_guard<std::mutex> workers(m_workerMutex);
    VideoState *is = openStateLocked();
    if (!is)
        return false;
    fn(*is);
    return true;
}

void PlayerController::setSpeed(double speed)
{
    {
        std::lock_guard<std::mutex> workers(m_workerMutex);
        if (VideoState *is = openStateLocked()) {
            set_playback_speed(is, speed);
            return;
        }
    }
    refuse("[setSpeed] No playback, speed request ignored");
}

float PlayerController::volume() const
{
    std::lock_guard<std::mutex> workers(m_workerMutex);
    // The start thread is still opening the output: nothing to read yet.
    if (m_workers.startThread && m_workers.startThread->isRunning())
        return 0.0f;
    return m_workers.audioPlay ? m_workers.audioPlay->volume() : 0.0f;
}

void PlayerController::setVolume(float volume)
{
    std::lock_guard<std::mutex> workers(m_workerMutex);
    if (m_workers.startThread && m_workers.startThread->isRunning())
        return;
    if (m_workers.audioPlay && m_workers.audioPlay->audioOutput())
        m_workers.audioPlay->setVolume(volume);
}

void PlayerController::startSendData(bool send)
{
    std::lock_guard<std::mutex> workers(m_workerMutex);
    if (m_workers.audioPlay)
        m_workers.audioPlay->setSendingAudioData(send);
}
