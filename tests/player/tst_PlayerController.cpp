#include "player/PlayerController.h"
#include "player/VideoState.h"
#include "player/VideoStateData.h"
#include "tests/common/CaughtLog.h"
#include "tests/common/PulseServer.h"
#include "tests/common/RoomPublisher.h"
#include "tests/common/TestHelpers.h"
#include "tests/common/TestRtmpServer.h"
#include "tests/common/TestService.h"
#include "tests/player/HostileMedia.h"
#include "tests/player/PlayerTestSupport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/types.h>

namespace {

// Time as the health check sees it: stands still unless the test moves it.
std::atomic<qint64> g_clockBase{0};
std::atomic<qint64> g_clockOffset{0};
qint64 testClock()
{
    return g_clockBase.load() + g_clockOffset.load();
}
} // namespace

Q_DECLARE_METATYPE(PlayerController::HealthInput)

namespace {
// Counts a signal that workers emit on their own threads. It is delivered
// queued on the test's thread: a QSignalSpy would be written to from the
// worker while the test reads it.
template <typename Signal>
std::shared_ptr<int> countQueued(PlayerController *c, Signal signal)
{
    auto count = std::make_shared<int>(0);
    QObject::connect(c, signal, c, [count] { ++*count; }, Qt::QueuedConnection);
    return count;
}
} // namespace

namespace {
struct Counters {
    std::atomic<int> frames{0};
};

// Collects the controller's own log lines (category "player.controller"),
// from whichever thread writes them.
class ControllerLog
{
public:
    ControllerLog()
    {
        QLoggingCategory::setFilterRules(
            QStringLiteral("*.debug=false\n*.info=false\nplayer.controller.debug=true"));
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&ControllerLog::handler);
    }
    ~ControllerLog()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
        quietPlayerLogs();
    }
    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return m_lines;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (qstrcmp(context.category, "player.controller") != 0)
            return;
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_lines)
            s_lines->append(message);
    }
    static inline std::mutex s_mutex;
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};


// Records what the sound server plays through a sink's monitor (mono,
// 48 kHz, 16 bit) and tells the level of the newest tenth of a second.
class OutputRecorder
{
public:
    explicit OutputRecorder(const QString &monitor)
    {
        m_parec.start(QStringLiteral("parec"), {"-d", monitor, "--raw", "--format=s16le", "--rate=48000",
                                                "--channels=1", "--latency-msec=20"});
    }
    ~OutputRecorder()
    {
        m_parec.kill();
        m_parec.waitForFinished(5000);
    }
    bool started() { return m_parec.waitForStarted(10000); }
    // RMS of the newest 100 ms, 0 until that much has arrived.
    double level()
    {
        constexpr int kWindow = 4800 * 2;
        m_data += m_parec.readAllStandardOutput();
        if (m_data.size() > kWindow)
            m_data = m_data.right(kWindow);
        if (m_data.size() < kWindow)
            return 0;
        const auto *samples = reinterpret_cast<const qint16 *>(m_data.constData());
        double sum = 0;
        for (int i = 0; i < kWindow / 2; ++i)
            sum += double(samples[i]) * samples[i];
        return std::sqrt(sum / (kWindow / 2));
    }

private:
    QProcess m_parec;
    QByteArray m_data;
};

// An ffmpeg publisher of a test pattern with a 440 Hz tone (1 s keyframe
// interval). A test may freeze it with SIGSTOP; it is resumed and ended when
// the publisher goes out of scope.
class LivePublisher : public QProcess
{
public:
    LivePublisher(const QString &url, const QString &size)
    {
        setProgram(QStringLiteral("ffmpeg"));
        setArguments({"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                      "testsrc2=size=" + size + ":rate=25", "-f", "lavfi", "-i", "sine=frequency=440",
                      "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "flv", url});
        start();
    }
    ~LivePublisher() override
    {
        if (state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(processId()), SIGCONT);
        terminate();
        if (!waitForFinished(10000))
            kill();
        waitForFinished(10000);
    }
};

// The longest time the GUI thread went without running its event loop: the
// longest gap between two ticks of a fine timer on it.
class GuiBlockMeter : public QObject
{
public:
    GuiBlockMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start(5);
    }
    qint64 longestMs() const { return std::max(m_longest, m_clock.elapsed() - m_last); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Once closed, holds the video play thread inside its frame report (the
// controller's frameReady, connected directly) until opened again, so that
// a clean-up has to wait for that thread. A deadline opens it in any case: a
// failing test must not leave the thread held for good.
class FrameGate
{
public:
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_closed)
            return;
        m_holding = true;
        m_cond.wait_for(lock, std::chrono::seconds(30), [this] { return !m_closed; });
        m_holding = false;
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = false;
        }
        m_cond.notify_all();
    }
    bool holding()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_holding;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_closed = false;
    bool m_holding = false;
};
} // namespace

class tst_PlayerController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void healthRules_data();
    void healthRules();
    void emptyMediaFails();
    void unopenableMediaFails_data();
    void unopenableMediaFails();
    void hugePicturesFailThePlayback();
    void hugePicturesOfALiveStreamLeaveItsSound();
    void liveSliceLikeAParameterSetPlaysOn();
    void playsFileAndIgnoresSecondStart();
    void seek_data();
    void seek();
    void seekEx_data();
    void seekEx();
    void seekExByBytes();
    void liveSeekRefused();
    void pauseSpeedVolume();
    void switchCachesAndResumes();
    void positionCacheExpires();
    void endedFileIsNotReplayed();
    void recoverySpacingAndLimit();
    void recoveryYieldsToANewerStart();
    void requestsWhileASwitchWaits();
    void switchToASilentServer_data();
    void switchToASilentServer();
    void stalledLiveStreamRecovers();
    void liveBacklogIsCaughtUp();
    void liveFollowsRestarts();
    void liveStart_data();
    void liveStart();
    void destroyWhileStarting();
    void destroyWhilePlayingAndSwitching();
    void destroyWhileStartThreadStartsWorkers();
    void fifoWithoutWriterFailsInTime();
    void destroyWhileAFifoBlocks_data();
    void destroyWhileAFifoBlocks();
    void requestAfterEndIsASwitch();
    void steadyPlaybackIsQuiet();
    void soundOutputStaysWithItsThread();
    void destructorStopsLikeStopPlay_data();
    void destructorStopsLikeStopPlay();

private:
    std::unique_ptr<PlayerController> makeController(Counters *counters = nullptr);
    bool waitPlayingWithFrames(PlayerController &c, Counters &counters, int frames = 5);
    QTemporaryDir m_dir;
    QString m_clip;     // 100 s, video and audio
    QString m_short;    // 1 s, video only
    QString m_four;     // 4 s
    QString m_ts;       // MPEG-TS, start time > 0
    QString m_long;     // 3725 s, video only
    PulseServer m_sound;  // plays into its sink "spk"
};

void tst_PlayerController::initTestCase()
{
    quietPlayerLogs();
    QVERIFY(m_dir.isValid());
    // A sound server of this program's own, before the first sound output
    // (Qt connects to the server once): its output can be recorded without
    // the sound of other tests.
    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
    m_clip = TestHelpers::makeTestClip(m_dir.path(), "clip.mp4", 100, true, "160x120", 10);
    m_short = TestHelpers::makeTestClip(m_dir.path(), "short.mp4", 1, false, "160x120", 10);
    m_four = TestHelpers::makeTestClip(m_dir.path(), "four.mp4", 4, false, "160x120", 10);
    m_ts = TestHelpers::makeTestClip(m_dir.path(), "start.ts", 20, false, "160x120", 10);
    m_long = TestHelpers::makeTestClip(m_dir.path(), "long.mp4", 3725, false, "32x32", 1);
    for (const QString &f : {m_clip, m_short, m_four, m_ts, m_long})
        QVERIFY2(!f.isEmpty(), "test clip could not be made");
}

void tst_PlayerController::init()
{
    g_clockBase = QDateTime::currentMSecsSinceEpoch();
    g_clockOffset = 0;
}

std::unique_ptr<PlayerController> tst_PlayerController::makeController(Counters *counters)
{
    auto c = std::make_unique<PlayerController>();
    c->setClock(testClock);
    quietPlayerLogs();  // the controller's FFmpeg set-up raised the level
    if (counters)
        connect(c.get(), &PlayerController::frameReady, c.get(), [counters](AVFrame *) { ++counters->frames; },
                Qt::DirectConnection);
    return c;
}

bool tst_PlayerController::waitPlayingWithFrames(PlayerController &c, Counters &counters, int frames)
{
    const int base = counters.frames;
    return TestHelpers::waitFor([&] { return c.state() == Playing && counters.frames >= base + frames; }, 20000);
}

void tst_PlayerController::healthRules_data()
{
    using In = PlayerController::HealthInput;
    QTest::addColumn<In>("in");
    QTest::addColumn<int>("errors");
    QTest::addColumn<bool>("stalled");
    QTest::addColumn<bool>("alive");
    QTest::addColumn<QString>("reason");

    In ok;
    ok.now = 1000000;
    ok.lastFrame = ok.lastAudio = ok.now;
    ok.hasVideo = ok.hasAudio = true;
    ok.readExists = ok.readRunning = ok.videoDecodeExists = ok.videoDecodeRunning = true;
    ok.audioDecodeExists = ok.audioDecodeRunning = true;
    QTest::newRow("healthy") << ok << 0 << false << true << QString();

    In in = ok;
    in.lastFrame = in.now - 10000;
    QTest::newRow("frame gap 10000 is none") << in << 0 << false << true << QString();
    in.lastFrame = in.now - 10001;
    QTest::newRow("frame gap 10001") << in << 1 << true << true << QStringLiteral("No frames received for 10 seconds");
    in.lastAudio = in.now - 15001;
    QTest::newRow("both gaps") << in << 2 << true << true << QStringLiteral("No frames received for 10 seconds");
    in = ok;
    in.lastAudio = in.now - 15000;
    QTest::newRow("audio gap 15000 is none") << in << 0 << false << true << QString();
    in.lastAudio = in.now - 16000;
    QTest::newRow("audio gap with video only logged") << in << 1 << false << true
                                                      << QStringLiteral("No audio received for 16 seconds");
    in.hasVideo = false;
    in.videoDecodeExists = false;
    in.lastFrame = 0;
    QTest::newRow("audio-only stall") << in << 1 << true << true << QStringLiteral("No audio received for 16 seconds");
    in = ok;
    in.readRunning = false;
    QTest::newRow("dead read thread") << in << 1 << false << false << QStringLiteral("Read thread stopped unexpectedly");
    in = ok;
    in.audioDecodeRunning = false;
    QTest::newRow("dead audio decoder") << in << 1 << false << false
                                        << QStringLiteral("Audio decode thread stopped unexpectedly");
    in = ok;
    in.lastFrame = in.lastAudio = 0;
    in.paused = true;
    QTest::newRow("paused has no gaps") << in << 0 << false << true << QString();
    in = ok;
    in.lastFrame = in.lastAudio = 0;
    in.readRunning = in.videoDecodeRunning = in.audioDecodeRunning = false;
    in.ended = true;
    QTest::newRow("ended file") << in << 0 << false << true << QString();
}

void tst_PlayerController::healthRules()
{
    QFETCH(PlayerController::HealthInput, in);
    QFETCH(int, errors);
    QFETCH(bool, stalled);
    QFETCH(bool, alive);
    QFETCH(QString, reason);
    const PlayerController::HealthResult r = PlayerController::evaluateHealth(in);
    QCOMPARE(r.errors, errors);
    QCOMPARE(r.stalled, stalled);
    QCOMPARE(r.workersAlive, alive);
    QCOMPARE(r.reason, reason);
}

void tst_PlayerController::emptyMediaFails()
{
    auto c = makeController();
    QSignalSpy messages(c.get(), &PlayerController::showMessage);
    c->startPlay(QString());
    QCOMPARE(c->state(), Initializing);
    QVERIFY(messages.wait(5000));
    QCOMPARE(messages.first().at(0).toString(), QStringLiteral("Playback failed: \nNo file or address was given."));
    QCOMPARE(messages.first().at(1).toString(), QStringLiteral("Warning"));
    QCOMPARE(c->state(), Idle);
    // A stop in Idle changes nothing.
    c->stopPlay();
    QCOMPARE(c->state(), Idle);
}

void tst_PlayerController::unopenableMediaFails_data()
{
    QTest::addColumn<QString>("media");  // a name in the test's folder, or a URL
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << "missing.mp4" << "The file does not exist.";
    QTest::newRow("text named like a video") << "notes.mp4" << "It is not a media file the player can play.";
    QTest::newRow("a folder") << "folder.mp4" << "It is not a media file the player can play.";
    QTest::newRow("MP4 cut short") << "cut.mp4" << "The file is damaged: its contents cannot be read.";
    QTest::newRow("server not listening")
        << QStringLiteral("rtmp://127.0.0.1:%1/stream/V1/x").arg(TestHelpers::freeLoopbackPort())
        << "The server refused the connection.";
}

// The message names the input and says why it cannot be played.
void tst_PlayerController::unopenableMediaFails()
{
    QFETCH(QString, media);
    QFETCH(QString, reason);
    if (!media.contains(QLatin1String("://"))) {
        const QString name = media;
        media = m_dir.filePath(name);
        if (name == QLatin1String("notes.mp4")) {
            QFile f(media);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("these are my notes, not a video\n");
        } else if (name == QLatin1String("folder.mp4")) {
            QVERIFY(QDir().mkpath(media));
        } else if (name == QLatin1String("cut.mp4")) {
            QFile whole(m_four), cut(media);
            QVERIFY(whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly));
            cut.write(whole.read(whole.size() / 2));
        }
    }
    auto c = makeController();
    QSignalSpy messages(c.get(), &PlayerController::showMessage);
    QSignalSpy stopped(c.get(), &PlayerController::audioStopped);
    auto endFirst = qScopeGuard([&c] { c.reset(); });
    c->startPlay(media);
    QVERIFY(messages.wait(15000));
    QCOMPARE(messages.first().at(0).toString(), QStringLiteral("Playback failed: %1\n%2").arg(media, reason));
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(c->state(), Idle);
    QVERIFY(!c->videoState());
    QVERIFY(c->allThreadsStopped());
}

void tst_PlayerController::hugePicturesFailThePlayback()
{
    // A few kB whose header declares 16000x16000 pictures: the playback
    // fails as for any input it cannot play, without taking gigabytes.
    const QString hostile = HostileMedia::h264DeclaringSize(m_dir.path(), QSize(16000, 16000));
    QVERIFY(!hostile.isEmpty());
    auto c = makeController();
    QSignalSpy messages(c.get(), &PlayerController::showMessage);
    auto endFirst = qScopeGuard([&c] { c.reset(); });
    PeakMemoryWatch memory;
    QVERIFY(memory.valid());
    QTest::ignoreMessage(QtWarningMsg,
                         "Video stream 0 refused: its 16000x16000 pictures are larger than the limit of 8192x8192 pixels");
    av_log_set_level(AV_LOG_FATAL);  // a decoder line for every picture refused
    c->startPlay(hostile);
    QVERIFY(messages.wait(15000));
    quietPlayerLogs();
    QCOMPARE(messages.first().at(0).toString(),
             QStringLiteral("Playback failed: %1\nIts pictures are larger than the player's limit of 8192x8192 pixels.")
                 .arg(hostile));
    QCOMPARE(c->state(), Idle);
    QVERIFY(!c->videoState());
    QVERIFY2(memory.growthMb() < PeakMemoryWatch::boundMb(200),
             qPrintable(QStringLiteral("%1 MiB").arg(memory.growthMb())));
}

// A live stream whose codec header declares 16000x16000 pictures: its
// pictures never reach a decoder, not even the probe's, and the sound plays.
void tst_PlayerController::hugePicturesOfALiveStreamLeaveItsSound()
{
    LC_REQUIRE_RTMP();
    // A minute of small pictures, a key frame a second: the server starts a
    // viewer's sound with a key frame, whenever the viewer comes.
    const QString honest = m_dir.filePath(QStringLiteral("honest-64x64-60s.h264"));
    QVERIFY(TestHelpers::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=60", "-c:v",
                                    "libx264", "-preset", "ultrafast", "-profile:v", "baseline", "-g", "25",
                                    "-pix_fmt", "yuv420p", "-f", "h264", honest}));
    const QString hostile = m_dir.filePath(QStringLiteral("declared-16000x16000-60s.h264"));
    QVERIFY(HostileMedia::rewriteH264PictureSize(honest, hostile, 16000, 16000));
    const QString url = TestHelpers::rtmpUrl(QStringLiteral("huge-") + QUuid::createUuid().toString(QUuid::Id128));
    QProcess publisher;
    publisher.start(QStringLiteral("ffmpeg"),
                    {"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-max_pixels", "4096", "-i", hostile,
                     "-re", "-f", "lavfi", "-i", "sine=frequency=440", "-c:v", "copy", "-c:a", "aac", "-f", "flv",
                     url});
    QVERIFY(publisher.waitForStarted(10000));
    const auto endPublisher = qScopeGuard([&publisher] {
        publisher.terminate();
        if (!publisher.waitForFinished(10000))
            publisher.kill();
    });

    auto c = makeController();
    auto played = countQueued(c.get(), &PlayerController::updatePlayTime);
    PeakMemoryWatch memory;
    QVERIFY(memory.valid());
    QTest::ignoreMessage(QtWarningMsg,
                         "Video refused: its 16000x16000 pictures are larger than the limit of 8192x8192 pixels");
    // Asked again until the publisher is on the air (a probe by the command
    // line would decode the huge pictures itself).
    QVERIFY(TestHelpers::waitFor([&] {
        if (c->state() == Idle)
            c->startPlay(url);
        return c->state() == Playing;
    }, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(*played > 20, 20000);
    int video = 0, audio = -1;
    QVERIFY(c->withVideoState([&](VideoState &is) {
        video = is.video_index;
        audio = is.audio_index;
    }));
    QCOMPARE(video, -1);
    QVERIFY(audio >= 0);
    QVERIFY2(memory.growthMb() < PeakMemoryWatch::boundMb(200),
             qPrintable(QStringLiteral("%1 MiB").arg(memory.growthMb())));
    c.reset();
}

// A healthy live stream whose slice happens to have the length 0x1A7 (its
// prefix reads 00 00 01 A7, and what follows reads like a parameter set of
// huge pictures): the pictures after it play on, without a freeze.
void tst_PlayerController::liveSliceLikeAParameterSetPlaysOn()
{
    LC_REQUIRE_RTMP();
    // Eight seconds, the slice at 2 s.
    const QString fixture = HostileMedia::flvWithFalseStartCode(m_dir.path(), 0x1a7, 8);
    QVERIFY(!fixture.isEmpty());
    const QString url = TestHelpers::rtmpUrl(QStringLiteral("slice-") + QUuid::createUuid().toString(QUuid::Id128));
    QProcess publisher;
    publisher.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-i",
                                               fixture, "-c", "copy", "-f", "flv", url});
    QVERIFY(publisher.waitForStarted(10000));
    const auto endPublisher = qScopeGuard([&publisher] { TestHelpers::endProcess(publisher); });

    Counters counters;
    auto c = makeController(&counters);
    clearLog();
    const QtMessageHandler previous = qInstallMessageHandler(catchLog);
    auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    QVERIFY(TestHelpers::waitFor([&] {
        if (c->state() == Idle)
            c->startPlay(url);
        return c->state() == Playing;
    }, 20000));
    // Joined within the stream's first seconds: well over a hundred pictures
    // follow, of which at most fifty come before the slice.
    QTRY_VERIFY_WITH_TIMEOUT(counters.frames >= 100, 20000);
    restore.dismiss();
    qInstallMessageHandler(previous);
    QVERIFY2(caughtLog().filter(QStringLiteral("refused")).isEmpty(), qPrintable(caughtLog().join('\n')));
    c.reset();
}

void tst_PlayerController::playsFileAndIgnoresSecondStart()
{
    Counters counters;
    auto c = makeController(&counters);
    QSignalSpy started(c.get(), &PlayerController::startToPlaySignal);
    auto playTime = countQueued(c.get(), &PlayerController::updatePlayTime);
    c->startPlay(m_clip);
    c->startPlay(m_four);  // meets Initializing: ignored
    QVERIFY(waitPlayingWithFrames(*c, counters, 10));
    QCOMPARE(started.count(), 1);
    QCOMPARE(c->currentMedia(), m_clip);
    QVERIFY(c->isPlaying());
    QVERIFY(c->healthTimerActive());
    auto endFirst = qScopeGuard([&c] { c.reset(); });
    // Sound plays (the audio clock runs).
    QTRY_VERIFY_WITH_TIMEOUT(*playTime > 10, 10000);
    VideoState *is = c->videoState();
    QTRY_VERIFY_WITH_TIMEOUT(clock_get(&is->audio_clk) > 0.5, 10000);
    // Health is fine while it plays.
    QMetaObject::invokeMethod(c.get(), "performHealthCheck", Qt::DirectConnection);
    QCOMPARE(c->errorCount(), 0);
    c->stopPlay();
    QCOMPARE(c->state(), Idle);
    QTRY_VERIFY_WITH_TIMEOUT(c->currentMedia().isEmpty() && !c->videoState(), 10000);
}

void tst_PlayerController::seek_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<double>("pos");
    QTest::addColumn<double>("incr");
    QTest::addColumn<double>("expectedFromStart");  // seconds after the start time
    QTest::newRow("past the end: 5 s before it") << "clip" << 120.0 << 0.0 << 95.0;
    QTest::newRow("before the start") << "clip" << -3.0 << 0.0 << 0.0;
    QTest::newRow("with increment") << "clip" << 50.0 << 10.0 << 50.0;
    QTest::newRow("short file: always the start") << "four" << 2.0 << 0.0 << 0.0;
    QTest::newRow("start time above 0 raises the target") << "ts" << 0.0 << 0.0 << 0.0;
}

void tst_PlayerController::seek()
{
    QFETCH(QString, clip);
    QFETCH(double, pos);
    QFETCH(double, incr);
    QFETCH(double, expectedFromStart);
    const QString media = clip == "clip" ? m_clip : clip == "four" ? m_four : m_ts;
    Counters counters;
    auto c = makeController(&counters);
    c->startPlay(media);
    QVERIFY(waitPlayingWithFrames(*c, counters));
    VideoState *is = c->videoState();
    const int64_t start = is->format_ctx.load()->start_time;
    const int64_t startUs = start == AV_NOPTS_VALUE ? 0 : start;
    if (clip == "ts")
        QVERIFY(startUs > 0);
    c->videoSeek(pos, incr);
    QCOMPARE(is->seek_pos.load(), startUs + int64_t(expectedFromStart * 1e6));
    QCOMPARE(is->seek_rel.load(), int64_t(incr * 1e6));
    QVERIFY(!(is->seek_flags & AVSEEK_FLAG_BYTE));
}

void tst_PlayerController::seekEx_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("maxValue");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("half of 3725 s") << 50.0 << 100.0 << qint64(1862500000);
    QTest::newRow("the end: 5 s before it") << 100.0 << 100.0 << qint64(3720000000LL);
    QTest::newRow("no range: nothing") << 1.0 << 0.0 << qint64(-1);
}

void tst_PlayerController::seekEx()
{
    QFETCH(double, value);
    QFETCH(double, maxValue);
    QFETCH(qint64, expected);
    Counters counters;
    auto c = makeController(&counters);
    c->startPlay(m_long);
    QVERIFY(waitPlayingWithFrames(*c, counters, 1));
    VideoState *is = c->videoState();
    is->seek_pos = -1;
    if (expected < 0)
        QTest::ignoreMessage(QtWarningMsg, "[videoSeekEx] Invalid range, seek operation cancelled");
    c->videoSeekEx(value, maxValue);
    QCOMPARE(qint64(is->seek_pos.load()), expected);
}

void tst_PlayerController::seekExByBytes()
{
    // MPEG-TS is sought by bytes: the fraction is taken of the input's size.
    Counters counters;
    auto c = makeController(&counters);
    c->startPlay(m_ts);
    QVERIFY(waitPlayingWithFrames(*c, counters, 1));
    VideoState *is = c->videoState();
    const int64_t size = QFileInfo(m_ts).size();
    QVERIFY(size > 0);
    is->seek_pos = -1;
    c->videoSeekEx(25, 100);
    QCOMPARE(qint64(is->seek_pos.load()), qint64(size * 25.0 / 100));
    QCOMPARE(qint64(is->seek_rel.load()), qint64(0));
    QVERIFY(is->seek_flags & AVSEEK_FLAG_BYTE);
}

void tst_PlayerController::liveSeekRefused()
{
    LC_REQUIRE_RTMP();
    const QString url =
        TestHelpers::rtmpUrl(QStringLiteral("r7-seek-") + QUuid::createUuid().toString(QUuid::Id128));
    LivePublisher publisher(url, QStringLiteral("160x120"));
    QVERIFY(publisher.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!TestHelpers::ffprobe(url, 5000).isEmpty(), 20000);

    Counters counters;
    auto c = makeController(&counters);
    c->startPlay(url);
    QVERIFY(waitPlayingWithFrames(*c, counters, 5));
    VideoState *is = c->videoState();
    QVERIFY(is->format_ctx.load()->duration <= 0);
    is->seek_pos = -1;
    // A live stream has no duration: the seek is refused, as a position
    // cache restore of a live stream meets it.
    QTest::ignoreMessage(QtWarningMsg, "[videoSeek] Invalid duration, seek operation cancelled");
    c->videoSeek(10, 0);
    QCOMPARE(qint64(is->seek_pos.load()), qint64(-1));
    // Nor is there a fraction of it to go to.
    QTest::ignoreMessage(QtWarningMsg, "[videoSeekEx] Live input, seek operation cancelled");
    c->videoSeekEx(50, 100);
    QCOMPARE(qint64(is->seek_pos.load()), qint64(-1));
    QVERIFY(!is->seek_req);
    c.reset();
}

void tst_PlayerController::pauseSpeedVolume()
{
    Counters counters;
    auto c = makeController(&counters);
    auto status = countQueued(c.get(), &PlayerController::updatePlayControlStatus);
    c->startPlay(m_clip);
    QVERIFY(waitPlayingWithFrames(*c, counters));
    QTRY_VERIFY(*status >= 1);  // the workers' start reports once
    *status = 0;
    VideoState *is = c->videoState();

    c->togglePause();
    QVERIFY(is->paused);
    QVERIFY(c->isPaused());
    QTRY_COMPARE(*status, 1);
    // While paused no picture is due, so none is missing.
    g_clockOffset = 60000;
    QMetaObject::invokeMethod(c.get(), "performHealthCheck", Qt::DirectConnection);
    QCOMPARE(c->errorCount(), 0);
    c->togglePause();
    QVERIFY(!is->paused);
    QTRY_COMPARE(*status, 2);

    c->setSpeed(2.0);
    QCOMPARE(is->playback_speed.load(), 2.0);
    c->setSpeed(5.0);  // out of range: ignored
    QCOMPARE(is->playback_speed.load(), 2.0);
    c->setSpeed(1.0);
    QCOMPARE(is->playback_speed.load(), 1.0);

    // The volume scales the sound that reaches the device: the level played
    // falls to 35 % of what it was.
    QTRY_VERIFY_WITH_TIMEOUT(c->volume() > 0.99f, 10000);  // the device is open
    OutputRecorder output(QStringLiteral("spk.monitor"));
    QVERIFY(output.started());
    double full = 0;
    QTRY_VERIFY_WITH_TIMEOUT((full = output.level()) > 1000, 10000);
    c->setVolume(0.35f);
    QCOMPARE(qRound(c->volume() * 100), 35);
    double ratio = 1;
    QTRY_VERIFY2_WITH_TIMEOUT((ratio = output.level() / full) > 0.3 && ratio < 0.4,
                              qPrintable(QString::number(ratio)), 10000);
    // Audio data is sent only once asked for.
    AudioData block;
    connect(c.get(), &PlayerController::audioData, c.get(), [&block](const AudioData &d) { block = d; },
            Qt::QueuedConnection);
    c->startSendData(true);
    QTRY_VERIFY_WITH_TIMEOUT(block.length > 0, 5000);
    QVERIFY(block.length > 0 && block.length <= AudioData::kCapacity);
    // Workers emit straight into the spies: the controller goes first.
    c.reset();
}

void tst_PlayerController::switchCachesAndResumes()
{
    Counters counters;
    auto c = makeController(&counters);
    c->startPlay(m_clip);
    QVERIFY(waitPlayingWithFrames(*c, counters));
    c->videoSeek(42.5, 0);
    QTRY_VERIFY_WITH_TIMEOUT(master_clock(c->videoState()) > 42.0, 10000);

    // Switch to another file: the first one's position is cached, the new
    // one starts from its beginning.
    c->startPlay(m_four);
    QTRY_VERIFY_WITH_TIMEOUT(c->state() == Playing && c->currentMedia() == m_four, 10000);
    const PlayerController::CachedPosition cached = c->cachedPosition();
    QCOMPARE(cached.media, m_clip);
    QVERIFY2(cached.position > 42.0 && cached.position < 50.0, qPrintable(QString::number(cached.position)));
    QVERIFY(cached.wasPlaying);
    QVERIFY(waitPlayingWithFrames(*c, counters));
    QVERIFY(master_clock(c->videoState()) < 4.0);

    // Stopped and started again within five minutes: it resumes where it was.
    c->stopPlay();
    QCOMPARE(c->cachedPosition().media, m_four);
    c->startPlay(m_clip);  // waits for the clean-up of the stop
    QTRY_VERIFY_WITH_TIMEOUT(c->state() == Playing && c->currentMedia() == m_clip, 10000);
    c->videoSeek(42.5, 0);
    QTRY_VERIFY_WITH_TIMEOUT(master_clock(c->videoState()) > 42.0, 10000);
    c->stopPlay();
    c->startPlay(m_clip);
    QTRY_VERIFY_WITH_TIMEOUT(c->state() == Playing, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(c->cachedPosition().media.isEmpty(), 5000);  // restored and cleared
    QTRY_VERIFY_WITH_TIMEOUT(master_clock(c->videoState()) > 42.0, 10000);
}

void tst_PlayerController::positionCacheExpires()
{
    Counters counters;
    auto c = makeController(&counters);
    c->startPlay(m_clip);
    QVERIFY(waitPlayingWithFrames(*c, counters));
    c->videoSeek(30, 0);
    QTRY_VERIFY_WITH_TIMEOUT(master_clock(c->videoState()) > 30.0, 10000);
    c->stopPlay();
    QTRY_VERIFY_WITH_TIMEOUT(c->currentMedia().isEmpty(), 10000);
    QCOMPARE(c->cachedPosition().media, m_clip);

    // More than five minutes later: no seek, and the entry stays.
    g_clockOffset = 300001;
    c->startPlay(m_clip);
    QVERIFY(waitPlayingWithFrames(*c, counters));
    // The restore gave up before its seek step: the entry is still there.
    QCOMPARE(c->cachedPosition().media, m_clip);
}

void tst_PlayerController::endedFileIsNotReplayed()
{
    Counters counters;
    auto c = makeController(&counters);
    auto videoStopped = countQueued(c.get(), &PlayerController::videoStopped);
    QSignalSpy started(c.get(), &PlayerController::startToPlaySignal);
    c->startPlay(m_short);
    QTRY_VERIFY_WITH_TIMEOUT(*videoStopped == 1, 15000);
    // The reader has left its loop at the end (the decoders wait on).
    QTRY_VERIFY_WITH_TIMEOUT(c->videoState()->read_thread_exit == -1, 10000);
    // Much later, the health check finds an ended playback, not a dead one.
    g_clockOffset = 120000;
    QMetaObject::invokeMethod(c.get(), "performHealthCheck", Qt::DirectConnection);
    QCOMPARE(c->errorCount(), 0);
    QCOMPARE(c->recoveryAttempts(), 0);
    QCOMPARE(c->state(), Playing);
    QCOMPARE(started.count(), 1);
    c.reset();
}

void tst_PlayerController::recoverySpacingAndLimit()
{
    auto c = makeController();
    auto attempt = [&c] { QMetaObject::invokeMethod(c.get(), "attemptAutoRecovery", Qt::DirectConnection); };
    attempt();
    QCOMPARE(c->recoveryAttempts(), 1);
    g_clockOffset += 29999;
    attempt();
    QCOMPARE(c->recoveryAttempts(), 1);  // too soon
    g_clockOffset += 1;
    attempt();
    QCOMPARE(c->recoveryAttempts(), 2);
    for (int i = 3; i <= 5; ++i) {
        g_clockOffset += 30000;
        attempt();
        QCOMPARE(c->recoveryAttempts(), i);
    }
    g_clockOffset += 30000;
    QTest::ignoreMessage(QtWarningMsg, "[AutoRecovery] Maximum recovery attempts reached, giving up");
    attempt();
    QCOMPARE(c->recoveryAttempts(), 5);
    QVERIFY(!c->healthTimerActive());
    // Destroying the controller ends the pending recovery threads at once.
}

// A request to play that comes while a recovery waits to restart (a live
// notice, a switch) wins: the recovery does not restart the old media on top.
void tst_PlayerController::recoveryYieldsToANewerStart()
{
    Counters counters;
    auto c = makeController(&counters);
    c->startPlay(m_clip);
    QVERIFY(waitPlayingWithFrames(*c, counters));
    ControllerLog log;
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\nplayer.controller.info=true"));
    QMetaObject::invokeMethod(c.get(), "attemptAutoRecovery", Qt::DirectConnection);
    QCOMPARE(c->recoveryAttempts(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(c->state(), Idle, 5000);
    c->startPlay(m_four);
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().contains(
                                 QStringLiteral("[AutoRecovery] Playback restarted meanwhile, restart skipped")),
                             10000);
    QVERIFY(waitPlayingWithFrames(*c, counters));
    QCOMPARE(c->currentMedia(), m_four);
    c.reset();
}

// A switch whose clean-up takes long (the old playback's video play thread is
// held inside its frame report): the GUI thread stays free, the new request
// is remembered and starts once the clean-up ends, and pause, seek and speed
// requests made meanwhile are refused in the log and to the UI, pause still
// reporting the status that holds.
void tst_PlayerController::requestsWhileASwitchWaits()
{
    Counters counters;
    auto c = makeController(&counters);
    auto gate = std::make_shared<FrameGate>();
    connect(c.get(), &PlayerController::frameReady, c.get(), [gate](AVFrame *) { gate->pass(); },
            Qt::DirectConnection);
    const auto openGate = qScopeGuard([gate] { gate->open(); });
    c->startPlay(m_clip);
    QVERIFY(waitPlayingWithFrames(*c, counters));
    gate->close();
    QVERIFY(TestHelpers::waitFor([&] { return gate->holding(); }, 10000));

    auto status = countQueued(c.get(), &PlayerController::updatePlayControlStatus);
    QSignalSpy refusals(c.get(), &PlayerController::requestRefused);
    ControllerLog log;
    GuiBlockMeter meter;
    c->startPlay(m_four);
    QTRY_VERIFY_WITH_TIMEOUT(c->state() == Initializing && c->currentMedia() == m_four, 10000);
    QVERIFY(!c->videoState());
    c->togglePause();
    QTRY_COMPARE(*status, 1);
    QVERIFY(!c->isPaused());
    c->videoSeek(10, 0);
    c->setSpeed(2.0);
    QVERIFY(!c->withVideoState([](VideoState &) {}));
    const QStringList refused{"[togglePause] No playback, pause request ignored",
                              "[videoSeek] No playback, seek operation cancelled",
                              "[setSpeed] No playback, speed request ignored"};
    for (const QString &refusal : refused)
        QVERIFY2(log.lines().contains(refusal), qPrintable(refusal));
    // The same texts reach the UI, one for each request, in order.
    QStringList shown;
    for (const QList<QVariant> &args : refusals)
        shown << args.at(0).toString();
    QCOMPARE(shown, refused);

    // Held a while longer: the request keeps waiting, and the GUI thread
    // keeps answering.
    QElapsedTimer held;
    held.start();
    QTRY_VERIFY_WITH_TIMEOUT(held.elapsed() > 1500, 5000);
    QCOMPARE(c->state(), Initializing);
    QVERIFY2(meter.longestMs() < 1000, qPrintable(QStringLiteral("GUI thread blocked %1 ms").arg(meter.longestMs())));

    gate->open();
    QVERIFY(waitPlayingWithFrames(*c, counters));
    QCOMPARE(c->currentMedia(), m_four);
    c->togglePause();
    QVERIFY(c->isPaused());
    c.reset();
}

void tst_PlayerController::switchToASilentServer_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("then stopped") << false;
    QTest::newRow("then destroyed") << true;
}

// A switch to a server that takes the connection and never answers: the GUI
// thread keeps answering while the input is being opened, and a stop or the
// controller's destruction ends the open at once rather than at its time-out.
void tst_PlayerController::switchToASilentServer()
{
    QFETCH(bool, destroy);
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("rtmp://127.0.0.1:%1/stream/V1/silent").arg(silent.serverPort());
    Counters counters;
    auto c = makeController(&counters);
    c->startPlay(m_clip);
    QVERIFY(waitPlayingWithFrames(*c, counters));

    ControllerLog log;
    GuiBlockMeter meter;
    c->startPlay(url);
    QTRY_VERIFY_WITH_TIMEOUT(c->state() == Initializing && silent.hasPendingConnections(), 10000);
    QElapsedTimer opening;
    opening.start();
    QTRY_VERIFY_WITH_TIMEOUT(opening.elapsed() > 1500, 5000);
    QCOMPARE(c->state(), Initializing);  // still opening
    QVERIFY2(meter.longestMs() < 1000, qPrintable(QStringLiteral("GUI thread blocked %1 ms").arg(meter.longestMs())));

    if (destroy) {
        QElapsedTimer ending;
        ending.start();
        c.reset();
        QVERIFY2(ending.elapsed() < 5000, qPrintable(QStringLiteral("destroyed in %1 ms").arg(ending.elapsed())));
        return;
    }
    c->stopPlay();
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().contains(QStringLiteral("Initialization cancelled, current state: 0")), 5000);
    c->startPlay(m_four);
    QVERIFY(waitPlayingWithFrames(*c, counters));
    c.reset();
}

void tst_PlayerController::stalledLiveStreamRecovers()
{
    LC_REQUIRE_RTMP();
    const QString url =
        TestHelpers::rtmpUrl(QStringLiteral("h8-stall-") + QUuid::createUuid().toString(QUuid::Id128));
    LivePublisher publisher(url, QStringLiteral("320x240"));
    QVERIFY(publisher.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!TestHelpers::ffprobe(url, 5000).isEmpty(), 20000);

    Counters counters;
    auto c = makeController(&counters);
    QSignalSpy started(c.get(), &PlayerController::startToPlaySignal);
    c->startPlay(url);
    QVERIFY(waitPlayingWithFrames(*c, counters, 25));

    // The publisher hangs: nothing more arrives, every worker stays alive.
    QCOMPARE(::kill(pid_t(publisher.processId()), SIGSTOP), 0);
    // Eleven seconds later, as the health check sees it.
    g_clockOffset = 11000;
    QMetaObject::invokeMethod(c.get(), "performHealthCheck", Qt::DirectConnection);
    QCOMPARE(c->recoveryAttempts(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(c->state(), Idle, 5000);

    // The publisher comes back; the restart 2 s later plays again.
    QCOMPARE(::kill(pid_t(publisher.processId()), SIGCONT), 0);
    QVERIFY(started.wait(20000));
    QVERIFY(waitPlayingWithFrames(*c, counters, 25));
    QCOMPARE(c->currentMedia(), url);
    // Healthy again: the next check resets the counts.
    QMetaObject::invokeMethod(c.get(), "performHealthCheck", Qt::DirectConnection);
    QCOMPARE(c->errorCount(), 0);
    QCOMPARE(c->recoveryAttempts(), 0);
    c.reset();
}

void tst_PlayerController::liveBacklogIsCaughtUp()
{
    LC_REQUIRE_RTMP();
    const QString url =
        TestHelpers::rtmpUrl(QStringLiteral("h9-backlog-") + QUuid::createUuid().toString(QUuid::Id128));
    LivePublisher publisher(url, QStringLiteral("160x120"));
    QVERIFY(publisher.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!TestHelpers::ffprobe(url, 5000).isEmpty(), 20000);

    Counters counters;
    auto c = makeController(&counters);
    c->startPlay(url);
    QVERIFY(waitPlayingWithFrames(*c, counters, 25));
    VideoState *is = c->videoState();
    QVERIFY(is->realtime);
    auto backlog = [is] { return is->newest_video_pts - clock_get(&is->audio_clk); };

    // The publisher stalls for a while and then, reading in real time
    // again, sends what it owes at once: the player starves and then holds
    // seconds more than it can play in time.
    QCOMPARE(::kill(pid_t(publisher.processId()), SIGSTOP), 0);
    QElapsedTimer stalled;
    stalled.start();
    QTRY_VERIFY_WITH_TIMEOUT(stalled.elapsed() > 2500 && frameq_remaining(&is->sampq) == 0, 10000);
    QCOMPARE(::kill(pid_t(publisher.processId()), SIGCONT), 0);

    // The audio side drops the excess and the pictures follow it to the
    // live edge, instead of running seconds behind for good.
    QTRY_VERIFY_WITH_TIMEOUT(backlog() < kLiveAudioMaxBacklog + 0.3, 15000);
    const int frames = counters.frames;
    // Pictures go on (some of those the burst brought arrive late and are
    // dropped), and the latency stays caught up.
    QTRY_VERIFY_WITH_TIMEOUT(counters.frames > frames + 25, 30000);
    QVERIFY2(backlog() < kLiveAudioMaxBacklog + 0.3, qPrintable(QString::number(backlog())));
    c.reset();
}

// A presenter stops and starts again, through the local service's publish
// hooks: each new broadcast plays from its live edge, whether the engine's own
// reconnection or a new request to play (the room page's live notice) brings
// it back, and none of this touches the position a file was left at.
void tst_PlayerController::liveFollowsRestarts()
{
    TestService service;
    QVERIFY(service.start());
    TestRtmpServer rtmp;
    QVERIFY2(rtmp.start(service.baseUrl()), qPrintable(rtmp.errorText()));
    const QString recording = m_dir.filePath(QStringLiteral("lesson.mp4"));
    QVERIFY(RoomPublisher::recordPattern(recording, 16, QStringLiteral("160x120")));
    RoomPublisher presenter(service, rtmp.base(), QStringLiteral("room-1"));
    const QString url = presenter.playUrl();

    Counters counters;
    auto c = makeController(&counters);
    auto videoStopped = countQueued(c.get(), &PlayerController::videoStopped);
    // A file first, left at 42.5 s for the live stream.
    c->startPlay(m_clip);
    QVERIFY(waitPlayingWithFrames(*c, counters));
    c->videoSeek(42.5, 0);
    QTRY_VERIFY_WITH_TIMEOUT(master_clock(c->videoState()) > 42.0, 10000);

    // The recorded file is sent on as it is: its metadata announces a
    // duration, yet the live stream has no position to seek to.
    QVERIFY(presenter.startFile(recording, 16));
    c->startPlay(url);
    QTRY_VERIFY_WITH_TIMEOUT(c->state() == Playing && c->currentMedia() == url, 20000);
    QVERIFY(waitPlayingWithFrames(*c, counters, 10));
    VideoState *is = c->videoState();
    QVERIFY(is->format_ctx.load()->duration > 0);
    QTest::ignoreMessage(QtWarningMsg, "[videoSeek] Invalid duration, seek operation cancelled");
    c->videoSeek(5, 0);
    QVERIFY(!is->seek_req);
    const int serial = is->videoq.serial;
    request_seek(is, 5 * AV_TIME_BASE, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!is->seek_req, 5000);
    QCOMPARE(is->videoq.serial.load(), serial);

    for (int restart = 1; restart <= 3; ++restart) {
        // Counted from here: the switch from the file above ended that
        // playback's video play thread, which reported videoStopped too.
        const int stoppedBefore = *videoStopped;
        QVERIFY(presenter.stop());
        // The viewer is told (the player widget's end tip); the playback
        // waits for the stream and is not stalled, however long it takes.
        QTRY_COMPARE_WITH_TIMEOUT(*videoStopped, stoppedBefore + 1, 10000);
        QCOMPARE(c->state(), Playing);
        g_clockOffset += 60000;
        QMetaObject::invokeMethod(c.get(), "performHealthCheck", Qt::DirectConnection);
        QCOMPARE(c->recoveryAttempts(), 0);
        QVERIFY(presenter.startFile(recording, 16));
        if (restart == 3)
            c->startPlay(url);  // as the room page does on the live notice
        QVERIFY2(waitPlayingWithFrames(*c, counters, 10), qPrintable(QStringLiteral("restart %1").arg(restart)));
    }
    // Nothing of the live playbacks went into the position cache: the file
    // played again resumes where it was left.
    QCOMPARE(c->cachedPosition().media, m_clip);
    c->startPlay(m_clip);
    QTRY_VERIFY_WITH_TIMEOUT(c->state() == Playing && c->currentMedia() == m_clip, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(master_clock(c->videoState()) > 42.0, 10000);
    c.reset();
}

void tst_PlayerController::liveStart_data()
{
    QTest::addColumn<QString>("sound");  // "with", "none" or "late"
    QTest::addColumn<int>("opens");
    QTest::newRow("sound and pictures") << QStringLiteral("with") << 3;
    QTest::newRow("pictures only") << QStringLiteral("none") << 1;
    QTest::newRow("sound a second after the pictures") << QStringLiteral("late") << 1;
}

// A running stream (one key frame a second) opens quickly and completely,
// time after time: both streams are found, the first picture comes soon and
// sound and pictures are in step from the start. A stream without sound, or
// whose sound begins only after its pictures, plays too.
void tst_PlayerController::liveStart()
{
    LC_REQUIRE_RTMP();
    QFETCH(QString, sound);
    QFETCH(int, opens);
    const QString url =
        TestHelpers::rtmpUrl(QStringLiteral("h19-") + QUuid::createUuid().toString(QUuid::Id128));
    QStringList args{"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                     "testsrc2=size=320x240:rate=25"};
    if (sound == QLatin1String("late"))
        args << "-itsoffset" << "1";
    if (sound != QLatin1String("none"))
        args << "-f" << "lavfi" << "-i" << "sine=frequency=440" << "-c:a" << "aac";
    // The muxer must not hold the pictures back until the sound begins.
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-tune" << "zerolatency" << "-g" << "25"
         << "-pix_fmt" << "yuv420p" << "-max_interleave_delta" << "100000" << "-f" << "flv" << url;
    QProcess publisher;
    publisher.start(QStringLiteral("ffmpeg"), args);
    QVERIFY(publisher.waitForStarted(10000));
    const auto endPublisher = qScopeGuard([&publisher] {
        publisher.terminate();
        if (!publisher.waitForFinished(10000))
            publisher.kill();
    });
    // The late sound is seen only from the start: the player opens the
    // stream as it begins (nginx lets it wait for the publisher).
    if (sound == QLatin1String("with"))
        QTRY_VERIFY_WITH_TIMEOUT(!TestHelpers::ffprobe(url, 5000).isEmpty(), 20000);

    Counters counters;
    auto c = makeController(&counters);
    for (int i = 1; i <= opens; ++i) {
        QElapsedTimer sinceStart;
        sinceStart.start();
        const int before = counters.frames;
        c->startPlay(url);
        QVERIFY2(TestHelpers::waitFor([&] { return counters.frames > before; }, 10000),
                 qPrintable(QStringLiteral("open %1: no picture").arg(i)));
        // Generous: the figure itself is the benchmark's.
        QVERIFY2(sinceStart.elapsed() < 3000,
                 qPrintable(QStringLiteral("open %1: first picture after %2 ms").arg(i).arg(sinceStart.elapsed())));
        VideoState *is = c->videoState();
        QVERIFY(is->video_st);
        if (sound == QLatin1String("with")) {
            QVERIFY2(is->audio_st, qPrintable(QStringLiteral("open %1: no sound stream").arg(i)));
            // In step from the first second on: the typical offset between
            // the pictures and the sound over the next two seconds (the sound
            // device's start may jolt a single moment).
            QElapsedTimer sincePicture;
            sincePicture.start();
            std::vector<double> offsets;
            for (int k = 0; k <= 8; ++k) {
                QVERIFY(TestHelpers::waitFor([&] { return sincePicture.elapsed() >= 1000 + k * 250; }, 5000));
                offsets.push_back(std::fabs(clock_get(&is->video_clk) - clock_get(&is->audio_clk)));
            }
            std::sort(offsets.begin(), offsets.end());
            QVERIFY2(offsets[offsets.size() / 2] < 0.08,
                     qPrintable(QStringLiteral("open %1: A-V %2 s").arg(i).arg(offsets[offsets.size() / 2])));
        } else if (sound == QLatin1String("none")) {
            QVERIFY(!is->audio_st);
        } else {
            // The sound turns up after the probe: the player starts again
            // for it and then plays both.
            QTRY_VERIFY_WITH_TIMEOUT(c->state() == Playing && c->videoState() && c->videoState()->audio_st, 20000);
            const int now = counters.frames;
            QVERIFY(TestHelpers::waitFor([&] { return counters.frames > now + 10; }, 10000));
            QVERIFY(!std::isnan(clock_get(&c->videoState()->audio_clk)));
        }
        c->stopPlay();
        QTRY_VERIFY_WITH_TIMEOUT(c->currentMedia().isEmpty(), 10000);
    }
    c.reset();
}

void tst_PlayerController::destroyWhileStarting()
{
    {
        auto c = makeController();
        c->startPlay(m_clip);
        QCOMPARE(c->state(), Initializing);
    }  // the posted set-up never runs
    {
        Counters counters;
        auto c = makeController(&counters);
        c->startPlay(m_clip);
        // Set-up done, start thread still opening the sound device.
        QTRY_VERIFY_WITH_TIMEOUT(c->state() == Playing, 10000);
    }
    // Nothing posted by the dead controllers may run now.
    QCoreApplication::processEvents();
}

void tst_PlayerController::destroyWhilePlayingAndSwitching()
{
    Counters counters;
    {
        auto c = makeController(&counters);
        c->startPlay(m_clip);
        QVERIFY(waitPlayingWithFrames(*c, counters));
    }
    {
        auto c = makeController(&counters);
        c->startPlay(m_clip);
        QVERIFY(waitPlayingWithFrames(*c, counters));
        c->startPlay(m_four);  // a switch thread is under way
    }
    {
        auto c = makeController(&counters);
        c->startPlay(m_clip);
        QVERIFY(waitPlayingWithFrames(*c, counters));
        c->stopPlay();  // a clean-up thread is under way
    }
}

void tst_PlayerController::destroyWhileStartThreadStartsWorkers()
{
    // The start thread has just started the workers and not yet handed them
    // to the core when the controller goes: the core's close must still stop
    // and join the read thread before it frees the state that thread reads.
    LC_REQUIRE_RTMP();
    const QString url =
        TestHelpers::rtmpUrl(QStringLiteral("r7-race-") + QUuid::createUuid().toString(QUuid::Id128));
    LivePublisher publisher(url, QStringLiteral("160x120"));
    QVERIFY(publisher.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!TestHelpers::ffprobe(url, 5000).isEmpty(), 20000);

    auto c = makeController();
    PlayerController *raw = c.get();
    std::atomic<bool> started{false};
    // Runs on the start thread, between starting the workers and handing
    // them over; holds it there until the destructor has stopped the playback.
    connect(raw, &PlayerController::setPlayControlWnd, raw, [raw, &started](bool) {
        started = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (raw->state() != Idle && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }, Qt::DirectConnection);
    c->startPlay(url);
    QVERIFY(TestHelpers::waitFor([&] { return started.load(); }, 20000));
    // Nothing more arrives: the read thread stays inside its read until the
    // core's abort reaches it.
    QCOMPARE(::kill(pid_t(publisher.processId()), SIGSTOP), 0);
    c.reset();  // must not free what the read thread still uses
    ::kill(pid_t(publisher.processId()), SIGCONT);
}

// A FIFO that nobody writes is given up at the open's deadline, like a
// silent server, and the user is told why.
void tst_PlayerController::fifoWithoutWriterFailsInTime()
{
    const QString path = m_dir.filePath(QStringLiteral("nobody.fifo"));
    FifoWriter fifo(path, QByteArray(), false);
    QVERIFY(fifo.made());
    auto c = makeController();
    QSignalSpy messages(c.get(), &PlayerController::showMessage);
    c->startPlay(path);
    QVERIFY(messages.wait(int(kOpenTimeoutUs / 1000) + 10000));
    QCOMPARE(messages.first().at(0).toString(),
             QStringLiteral("Playback failed: %1\nNothing arrived from it in time.").arg(path));
    QCOMPARE(c->state(), Idle);
    c.reset();
}

void tst_PlayerController::destroyWhileAFifoBlocks_data()
{
    QTest::addColumn<bool>("writerStalls");
    QTest::newRow("nobody writes: the open waits") << false;
    QTest::newRow("the writer stalls: a read waits") << true;
}

// Whatever a FIFO does, the controller (and with it the player window and
// the program) goes within moments.
void tst_PlayerController::destroyWhileAFifoBlocks()
{
    QFETCH(bool, writerStalls);
    QByteArray part;
    if (writerStalls) {
        // The first half of a stream, then nothing more, but no end either.
        const QString ts = m_dir.filePath(QStringLiteral("fifo-source.ts"));
        if (!QFile::exists(ts))
            QVERIFY(TestHelpers::runFfmpeg({"-i", m_four, "-c", "copy", ts}));
        QFile f(ts);
        QVERIFY(f.open(QIODevice::ReadOnly));
        part = f.read(f.size() / 2);
    }
    const QString path = m_dir.filePath(QStringLiteral("blocking-%1.fifo").arg(writerStalls));
    FifoWriter fifo(path, part, writerStalls);
    QVERIFY(fifo.made());
    Counters counters;
    auto c = makeController(&counters);
    c->startPlay(path);
    if (writerStalls) {
        QVERIFY(waitPlayingWithFrames(*c, counters, 5));
        // Everything sent has been taken: the reader waits for more.
        QTRY_VERIFY_WITH_TIMEOUT(fifo.written() == part.size(), 10000);
    } else {
        QCOMPARE(c->state(), Initializing);
    }
    QElapsedTimer ending;
    ending.start();
    c.reset();
    QVERIFY2(ending.elapsed() < 5000, qPrintable(QStringLiteral("destroyed in %1 ms").arg(ending.elapsed())));
}

void tst_PlayerController::requestAfterEndIsASwitch()
{
    Counters counters;
    auto c = makeController(&counters);
    auto videoStopped = countQueued(c.get(), &PlayerController::videoStopped);
    c->startPlay(m_short);
    QTRY_VERIFY_WITH_TIMEOUT(*videoStopped == 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(c->videoState()->read_thread_exit == -1, 10000);
    QCOMPARE(c->state(), Playing);
    // The playback has ended: the request replaces it.
    c->startPlay(m_four);
    QTRY_VERIFY_WITH_TIMEOUT(c->currentMedia() == m_four && c->state() == Playing, 10000);
    QVERIFY(waitPlayingWithFrames(*c, counters));
    c.reset();
}

// With Qt's default logging rules, pictures and sound that simply play write
// nothing per picture or packet: the console gets a few lines a minute.
void tst_PlayerController::steadyPlaybackIsQuiet()
{
    Counters counters;
    auto c = makeController(&counters);
    auto played = countQueued(c.get(), &PlayerController::updatePlayTime);
    c->startPlay(m_clip);
    QVERIFY(waitPlayingWithFrames(*c, counters, 10));
    QTRY_VERIFY_WITH_TIMEOUT(*played > 0, 10000);
    auto endFirst = qScopeGuard([&c] { c.reset(); });
    QLoggingCategory::setFilterRules(QString());
    clearLog();
    const QtMessageHandler previous = qInstallMessageHandler(catchLog);
    // Three seconds of the 10 fps clip, with its sound.
    const int from = counters.frames;
    const bool played30 = TestHelpers::waitFor([&] { return counters.frames >= from + 30; }, 20000);
    qInstallMessageHandler(previous);
    quietPlayerLogs();
    QVERIFY(played30);
    const QStringList lines = caughtLog();
    QVERIFY2(lines.size() < 5, qPrintable(QStringLiteral("%1 lines, the first: %2")
                                               .arg(lines.size())
                                               .arg(lines.mid(0, 10).join(QLatin1Char('\n')))));
}

// The sound output is a Qt object with timers of its own: it must be started
// and stopped on a thread that owns it, so Qt has nothing to complain about
// when a playback with sound starts and stops.
void tst_PlayerController::soundOutputStaysWithItsThread()
{
    Counters counters;
    auto c = makeController(&counters);
    auto played = countQueued(c.get(), &PlayerController::updatePlayTime);
    clearLog();
    const QtMessageHandler previous = qInstallMessageHandler(catchLog);
    auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    c->startPlay(m_clip);
    QVERIFY(waitPlayingWithFrames(*c, counters, 5));
    QTRY_VERIFY_WITH_TIMEOUT(*played > 5, 10000);
    QVERIFY(c->volume() > 0);  // a real output, not the null one
    c->stopPlay();
    QTRY_VERIFY_WITH_TIMEOUT(c->currentMedia().isEmpty() && !c->videoState(), 10000);
    c.reset();
    restore.dismiss();
    qInstallMessageHandler(previous);
    const QStringList timers = caughtLog().filter(QStringLiteral("Timer"));
    QVERIFY2(timers.isEmpty(), qPrintable(timers.join(QLatin1Char('\n'))));
}

void tst_PlayerController::destructorStopsLikeStopPlay_data()
{
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QStringList>("expected");  // in this order, other lines between
    QTest::newRow("idle") << false
                          << QStringList{"PlayerController destructor called", "[PlayerController] stopPlay() called",
                                         "Player already idle, no need to stop", "PlayerController destroyed"};
    QTest::newRow("playing") << true
                             << QStringList{"PlayerController destructor called",
                                            "[PlayerController] stopPlay() called",
                                            "[PlayerController] Stopping and resetting all threads...",
                                            "[PlayerController] All threads stopped and reset.",
                                            "PlayerController destroyed"};
}

void tst_PlayerController::destructorStopsLikeStopPlay()
{
    QFETCH(bool, playing);
    QFETCH(QStringList, expected);
    Counters counters;
    auto c = makeController(&counters);
    if (playing) {
        c->startPlay(m_clip);
        QVERIFY(waitPlayingWithFrames(*c, counters));
    }
    QStringList lines;
    {
        ControllerLog log;
        c.reset();
        lines = log.lines();
    }
    int from = 0;
    for (const QString &line : expected) {
        const int at = lines.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing or out of order: ") + line));
        from = at + 1;
    }
    if (playing)
        QVERIFY(!lines.contains(QStringLiteral("Player already idle, no need to stop")));
}

QTEST_GUILESS_MAIN(tst_PlayerController)
#include "tst_PlayerController.moc"
