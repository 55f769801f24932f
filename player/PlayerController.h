#pragma once

#include "player/AudioData.h"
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
class ThreadBase;
class ReadThread;
class VideoDecodeThread;
class AudioDecodeThread;
class SubtitleDecodeThread;
class AudioPlayThread;
class VideoPlayThread;
class StartPlayThread;
class VideoStateData;
struct VideoState;

// Drives one playback at a time: opens the media, creates and wires the
// worker threads, watches their health, recovers a stalled stream and tears
// everything down again.
//
// Threads. Public operations and slots run on the GUI thread (the thread the
// controller lives on). Worker callbacks run on the workers and emit the
// signals from there. Short-lived helper threads (init, switch, recovery,
// clean-up) are owned by the controller and joined by its destructor, never
// left running behind it.
//
// Locks, always taken in this order:
//   m_stopMutex    serialises stopPlay with the set-up of a playback;
//   m_mutex        the controller mutex: held by a clean-up for its whole run,
//                  and by anything on the GUI thread that reaches into the
//                  playback (seek, pause, speed, health check), so a clean-up
//                  never frees what they use;
//   m_workerMutex  guards the worker slots and m_data (pointers only) and the
//                  starting of workers; workers' finished callbacks take it,
//                  so nobody joins a worker while holding it;
//   m_cacheMutex   guards the position cache and the current media.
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
    // Valid on the GUI thread while the state is Playing; a clean-up may
    // free it otherwise.
    VideoState *videoState() const;
    void dumpThreadStatus() const;

    void togglePause();
    void setSpeed(double speed);
    float volume() const;
    // Sets the volume of the audio play thread's output, when one is open.
    void setVolume(float volume);
    // The core's paused flag; false without a playback.
    bool isPaused();
    // Runs fn on the playback's core state under the controller mutex, so no
    // clean-up frees the state meanwhile. GUI thread. False (fn not run)
    // without a playback, or while a clean-up holds the mutex.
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
    template <typename Worker>
    void stopAndReset(int timeoutMs, std::unique_ptr<Worker> &slot, const QString &name);
    bool allThreadsStoppedLocked() const;
    void stopPlayLocked();
    void cleanUp();
    void saveCachedPosition(bool wasPlaying);
    void restoreCachedPosition();
    bool createVideoState(const QString &media);
    bool createReadThread();
    bool setupVideoDecoder();
    bool setupVideoPlayer();
    bool setupAudioDecoder();
    bool setupAudioPlayer();
    bool setupSubtitleDecoder();
    void startAllThreads();
    void failSetup(const char *warning);
    void restartForLateStream(const QString &media);
    void setState(PlayerState s) { m_state.exchange(s); }

    // Helper threads: each is owned here and joined by the destructor (or
    // reaped by a later spawn once it has finished).
    void spawn(std::function<void()> body);
    void reapFinishedTasks();
    // Sleeps up to ms; false when the controller is being destroyed.
    bool sleepUnlessShuttingDown(int ms);

    mutable std::mutex m_mutex;
    std::condition_variable m_cleanupDone;  // with m_mutex
    int m_pendingCleanups = 0;              // guarded by m_mutex
    std::mutex m_stopMutex;
    std::atomic<int> m_state{Idle};

    // Worker slots and the opened media: written on the GUI thread (set-up)
    // and by clean-ups, read by workers' callbacks; all under m_workerMutex.
    mutable std::mutex m_workerMutex;
    std::unique_ptr<ReadThread> m_readThread;
    std::unique_ptr<VideoDecodeThread> m_videoDecodeThread;
    std::unique_ptr<AudioDecodeThread> m_audioDecodeThread;
    std::unique_ptr<SubtitleDecodeThread> m_subtitleDecodeThread;
    std::unique_ptr<AudioPlayThread> m_audioPlayThread;
    std::unique_ptr<VideoPlayThread> m_videoPlayThread;
    std::unique_ptr<VideoStateData> m_data;
    std::unique_ptr<StartPlayThread> m_startThread;
    // Set by stopPlay: the start thread of that playback must not start its
    // workers any more. Cleared by the next set-up.
    bool m_startCancelled = false;
    std::thread m_eventThread;  // never started

    // The next set-up of this media probes thoroughly (GUI thread only).
    QString m_thoroughProbeMedia;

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
    bool m_autoRecoveryEnabled = true;
    qint64 m_lastRecoveryTime = 0;
    int m_recoveryAttempts = 0;
    // Playbacks accepted by startPlay (GUI thread writes; a recovery thread
    // reads it to tell whether a newer start made its restart needless).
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
