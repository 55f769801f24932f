#pragma once

#include "player/AudioData.h"
#include "player/PlaybackWorkers.h"
#include "player/PlayerState.h"

#include <QObject>
#include <QString>

extern "C" {
#include <libavutil/frame.h>
}

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class QTimer;
class VideoStateData;
struct VideoState;

// Drives one playback at a time: opens the media, creates and wires the
// worker threads (PlaybackWorkers), watches their health, recovers a stalled
// stream and tears everything down again.
//
// Threads. Public operations and slots run on the GUI thread (the thread the
// controller lives on), and none of them waits there for a worker, a
// clean-up or the network: a request to play is accepted at once and
// prepared by an init thread (it waits for the clean-up of an earlier stop,
// removes leftovers and opens the input), which then posts the set-up of the
// workers to the GUI thread. Worker callbacks run on the workers and emit
// the signals from there. Short-lived helper threads (init, switch,
// recovery, clean-up) are owned by the controller and joined by its
// destructor, never left running behind it.
//
// Locks, always taken in this order:
//   m_stopMutex    serialises stopPlay with the set-up of a playback;
//   m_mutex        the controller mutex: serialises the resets of the
//                  playback (a clean-up holds it for its whole run, an init
//                  thread while it removes leftovers, the destructor while it
//                  cleans up); never taken on the GUI thread outside the
//                  destructor;
//   m_workerMutex  guards the worker slots, m_data (pointers only), the
//                  starting of workers and the access to the running
//                  playback: seek, pause, speed and the other GUI-thread
//                  operations reach into the playback under it, and only
//                  while m_playbackOpen says that no clean-up can free it.
//                  Held only briefly: workers' finished callbacks take it,
//                  so nobody joins a worker while holding it;
//   m_cacheMutex   guards the position cache and the current media.
// m_cleanupMutex (the count of unfinished clean-ups) and m_tasksMutex (the
// helper threads) come last: nothing is taken while either is held.
class PlayerController : public QObject
{
    Q_OBJECT
public:
    explicit PlayerController(QObject *parent = nullptr);
    ~PlayerController() override;

    void startPlay(const QString &media);
    void stopPlay();
    bool isPlaying();
    void stopAndResetThreads();
    bool allThreadsStopped() const;
    // The running playback's core state, or null without one. Valid on the
    // GUI thread while the state is Playing; a clean-up may free it otherwise.
    VideoState *videoState() const;
    void dumpThreadStatus() const;

    // Without a playback (none started, or one being stopped or replaced)
    // seek, pause and speed requests are refused at once, never waiting for
    // the engine: a warning in the log and requestRefused with the same text
    // for the UI to show. togglePause reports the status that results, also
    // when it is refused while a request to play is being prepared.
    void togglePause();
    void setSpeed(double speed);
    float volume() const;
    // Sets the volume of the audio play thread's output, when one is open.
    void setVolume(float volume);
    // The core's paused flag; false without a playback.
    bool isPaused();
    // Runs fn on the playback's core state (from the set-up's open on) under
    // the worker lock, so no clean-up frees the state meanwhile; fn must not
    // call back into the controller. GUI thread. False (fn not run) without
    // a playback.
    bool withVideoState(const std::function<void(VideoState &)> &fn);

    PlayerState state() const { return static_cast<PlayerState>(m_state.load()); }
    QString currentMedia() const;

    // Health check. The clock gives wall-clock milliseconds since the epoch;
    // tests replace it to move time without waiting. Set it before playing.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);
    qint64 now() const { return m_clock(); }
    int errorCount() const { return m_errorCount; }
    int recoveryAttempts() const { return m_recoveryAttempts; }
    bool healthTimerActive() const;

    // One health check's findings, kept apart from the controller so that
    // the rules can be checked on their own.
    struct HealthInput {
        qint64 now = 0;
        qint64 lastFrame = 0;
        qint64 lastAudio = 0;
        bool hasVideo = false;
        bool hasAudio = false;
        bool readExists = false, readRunning = false;
        bool videoDecodeExists = false, videoDecodeRunning = false;
        bool audioDecodeExists = false, audioDecodeRunning = false;
        bool ended = false;   // a finite input played to its end
        bool paused = false;  // no pictures or sound are due
    };
    struct HealthResult {
        int errors = 0;          // errors found by this check
        bool stalled = false;    // pictures (or sound of an audio-only input) stopped
        bool workersAlive = true;
        QString reason;
    };
    static HealthResult evaluateHealth(const HealthInput &in);

    // Position cache, for inspection.
    struct CachedPosition {
        QString media;
        double position = 0;
        bool wasPlaying = false;
        qint64 time = 0;
    };
    CachedPosition cachedPosition() const;

signals:
    void startToPlaySignal();
    void stopAudioPlayThread();
    void stopVideoPlayThread();
    void stopDecodeThread();
    void stopReadPacketThread();
    void waitStopAudioPlayThread();
    void waitStopVideoPlayThread();
    void audioStopped();
    void videoStopped();
    void playbackFinished();
    // Emitted on the video play thread; the frame is lent for the call only.
    void frameReady(AVFrame *frame);
    void audioData(AudioData data);
    void subtitleReady(QString text);
    void setPlayControlWnd(bool set);
    void updatePlayControlVolume();
    void updatePlayControlStatus();
    void updatePlayTime();
    void showMessage(QString message, QString windowTitle, QString styleSheet);
    void requestFullscreen(bool fullscreen);
    void requestHideStatusBar(bool hide);
    void asyncInitFinished(QString file, bool success);
    // A seek, pause or speed request found no playback to act on (see
    // togglePause); the message is the log's warning.
    void requestRefused(QString message);

public slots:
    void readPacketStopped();
    void decodeVideoStopped();
    void decodeAudioStopped();
    void decodeSubtitleStopped();
    void audioPlayStopped();
    void videoPlayStopped();
    void playStarted(bool success);
    void playStarted() { playStarted(true); }
    void playFailed(QString file);
    void setThreads();
    void startSendData(bool send);
    void startSendData() { startSendData(true); }
    void videoSeek(double pos, double incr);
    void videoSeek(double pos) { videoSeek(pos, 0); }
    void videoSeek() { videoSeek(0, 0); }
    void videoSeekEx(double value, double maxValue);
    void videoSeekEx(double value) { videoSeekEx(value, 0); }
    void videoSeekEx() { videoSeekEx(0, 0); }

protected slots:
    void onFrameReady(AVFrame *frame);

private slots:
    void onAsyncInitFinished(QString file, bool success);
    void performHealthCheck();
    void attemptAutoRecovery();

private:
    // What an init thread opened for the request it prepared.
    struct OpenedMedia {
        std::unique_ptr<VideoStateData> data;
        int result = -1;
    };

    bool allThreadsStoppedLocked() const;
    VideoState *openStateLocked() const;
    void stopPlayLocked();
    void setIdle();
    void prepareStart(quint64 request, const QString &media, bool thorough);
    bool requestStands(quint64 request) const;
    void finishPreparedStart(quint64 request, const QString &media, OpenedMedia opened);
    void cleanUp(quint64 startsAtStop);
    void deleteData();
    void saveCachedPosition(bool wasPlaying);
    void restoreCachedPosition();
    bool createVideoState(const QString &media, QString *reason);
    PlaybackWorkers::Hooks workerHooks();
    void startAllThreads();
    void failSetup(const char *warning, const QString &reason);
    // Once the play threads of playback `request` have all ended by
    // themselves: a playback that showed and played nothing failed.
    void failIfNothingPlayed(quint64 request);
    // What playFailed does, with the reason said under the message.
    void failPlayback(const QString &file, const QString &reason);
    void restartForLateStream(const QString &media);
    void setState(PlayerState s) { m_state.exchange(s); }
    void refuse(const char *warning);

    // Helper threads: each is owned here and joined by the destructor (or
    // reaped by a later spawn once it has finished).
    void spawn(std::function<void()> body);
    void reapFinishedTasks();
    // Sleeps up to ms; false when the controller is being destroyed.
    bool sleepUnlessShuttingDown(int ms);
    bool shuttingDown();

    std::mutex m_mutex;
    std::mutex m_stopMutex;
    std::atomic<int> m_state{Idle};

    // Clean-ups started by stopPlay and not yet finished: a request's init
    // thread waits until there are none.
    std::mutex m_cleanupMutex;
    std::condition_variable m_cleanupDone;  // with m_cleanupMutex
    int m_pendingCleanups = 0;              // guarded by m_cleanupMutex

    // Worker slots and the opened media: written on the GUI thread (set-up)
    // and by clean-ups and init threads, read by workers' callbacks; all
    // under m_workerMutex.
    mutable std::mutex m_workerMutex;
    PlaybackWorkers m_workers;
    std::unique_ptr<VideoStateData> m_data;
    // Set by stopPlay: the start thread of that playback must not start its
    // workers any more. Cleared by the next set-up.
    bool m_startCancelled = false;
    // True from the set-up's open until the playback is stopped or its
    // set-up fails: m_data is then the current playback's, and no clean-up
    // or reset frees it while this is seen under m_workerMutex (they run
    // only after a stop cleared it).
    bool m_playbackOpen = false;
    // The input an init thread is opening, so that a stop or the destructor
    // can end a long open (a silent server).
    VideoStateData *m_opening = nullptr;
    std::thread m_eventThread;  // never started

    // GUI thread only: the next accepted request for this media probes
    // thoroughly; what the init thread opened, for the set-up it posted.
    QString m_thoroughProbeMedia;
    OpenedMedia m_opened;

    // Current media and position cache: GUI thread and stopPlay's thread.
    mutable std::mutex m_cacheMutex;
    QString m_currentMedia;
    CachedPosition m_cache;
    bool m_cacheEnabled = true;

    // Health check: GUI thread, except the time stamps (play threads).
    QTimer *m_healthTimer = nullptr;
    Clock m_clock;
    int m_errorCount = 0;
    std::atomic<qint64> m_lastFrameTime{0};
    std::atomic<qint64> m_lastAudioTime{0};
    // What the current playback has presented (play threads' hooks; reset
    // by its set-up).
    std::atomic<int> m_picturesShown{0};
    std::atomic<int> m_soundBlocksPlayed{0};
    bool m_autoRecoveryEnabled = true;
    qint64 m_lastRecoveryTime = 0;
    int m_recoveryAttempts = 0;
    // Requests accepted by startPlay: the GUI thread counts them under
    // m_cacheMutex (with the current media); init, recovery and clean-up
    // threads read it to tell whether a newer request came in meanwhile.
    std::atomic<quint64> m_startCount{0};

    // Helper threads (see spawn).
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_tasksMutex;
    std::list<Task> m_tasks;
    std::condition_variable m_shutdownCond;  // with m_tasksMutex
    bool m_shuttingDown = false;             // guarded by m_tasksMutex
};
