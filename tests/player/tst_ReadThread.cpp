/*
 * Exercises the thread that reads packets into the player's queues, from its retry schedule to
 * seeking, looping, end of input and lost live streams. Playback tests start a PlaybackHarness on
 * a generated clip or an RTMP url, then poll its clocks, picture count and queue serials until a
 * state is reached or a timeout fails the test. The end-of-input test builds the state by hand
 * instead, so that nothing empties the queues. Live tests need a fixed order: server, publisher, a
 * successful probe, then the player. The attempt count they watch is read through the class, not
 * through a player's own reader.
 */
#include "player/ReadThread.h"
#include "player/VideoStateData.h"
#include "tests/common/TestHelpers.h"
#include "tests/player/PlaybackHarness.h"
#include "tests/player/PlayerTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QProcess>
#include <QUuid>
#include <QtTest>

#include <cmath>

// Qt Test calls initTestCase first and then the other slots in the order of declaration. A slot
// whose name ends in _data is no test of its own: it supplies the rows for the slot of the same
// name without the suffix.
class tst_ReadThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reconnectDelay_data();
    void reconnectDelay();
    void seekJumpsForward();
    void seekWhilePausedShowsOnePictureAndPlaysOn();
    void loopPlaybackStartsOver();
    void fileEndQueuesOneNullPacketPerStream();
    void liveStreamPlaysAndSurvivesPublisherRestart();
    void stopDuringReconnectionWait();
    void liveStreamSurvivesServerRestart();

private:
    // Publishes a test picture and tone to url in real time until stopped.
    static void startPublisher(QProcess &proc, const QString &url);
    static void stopPublisher(QProcess &proc);
    // A private nginx-rtmp on the given port, so that this test may stop it.
    static bool startServer(QProcess &proc, const QString &dir, quint16 port);
};

void tst_ReadThread::initTestCase()
{
    quietPlayerLogs();
}

void tst_ReadThread::reconnectDelay_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<bool>("unstable");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("phase");
    // The phases travel through the table as int, a type QFETCH can handle without registering the
    // enum as a metatype.
    const int fast = int(ReadThread::Phase::Fast), normal = int(ReadThread::Phase::Normal),
              infinite = int(ReadThread::Phase::Infinite);
    QTest::newRow("first") << 1 << false << 200 << fast;
    // The stable fast rows fit a start of 200 ms plus 300 ms for each further attempt: 200 + 4 *
    // 300 = 1400.
    QTest::newRow("fifth") << 5 << false << 1400 << fast;
    // The unstable wait is longer than the stable one: 200 + 3 * 500 = 1700, where steps of 300
    // would give 1100.
    QTest::newRow("fourth unstable") << 4 << true << 1700 << fast;
    QTest::newRow("sixth") << 6 << false << 2000 << normal;
    QTest::newRow("sixth unstable") << 6 << true << 3000 << normal;
    // The normal phase fits steps of 500 ms from the sixth attempt on: 2000 + 9 * 500 = 6500. This
    // is its last attempt, and the next row is already in the infinite phase.
    QTest::newRow("fifteenth") << 15 << false << 6500 << normal;
    QTest::newRow("sixteenth") << 16 << false << 7000 << infinite;
    QTest::newRow("sixteenth unstable") << 16 << true << 10000 << infinite;
    // From the sixteenth attempt the rows fit steps of 2 s: 7000 + 26 * 2000 = 59000, the last
    // value below the ceiling. One more step would be 61000, so the forty-third row expects 60000.
    QTest::newRow("forty-second") << 42 << false << 59000 << infinite;
    QTest::newRow("forty-third") << 43 << false << 60000 << infinite;
    QTest::newRow("hundredth") << 100 << true << 60000 << infinite;
}

void tst_ReadThread::reconnectDelay()
{
    QFETCH(int, attempt);
    QFETCH(bool, unstable);
    QFETCH(int, waitMs);
    QFETCH(int, phase);
    // Both functions are called on the class with the attempt number, so the schedule is checked
    // without a thread, an input or any waiting.
    QCOMPARE(ReadThread::reconnectDelayMs(attempt, unstable), waitMs);
    QCOMPARE(int(ReadThread::reconnectPhase(attempt)), phase);
}

void tst_ReadThread::seekJumpsForward()
{
    QTemporaryDir dir;
    const QString clip = TestHelpers::makeTestClip(dir.path(), QStringLiteral("seek.mp4"), 8.0, true);
    QVERIFY(!clip.isEmpty());
    PlaybackHarness player;
    QVERIFY(player.start(clip));
    // Playback has to be under way before the seek. A clock that is still NaN compares false, so
    // the wait simply goes on until it has a value.
    QTRY_VERIFY_WITH_TIMEOUT(player.audioClock() > 0.3, 10000);
    // Taken before the request, because the reader may flush at any moment after it.
    const int serial = player.state()->videoq.serial;
    // The target is in microseconds: 5 * 1000000 is five seconds into the eight-second clip.
    request_seek(player.state(), 5 * 1000000LL, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(player.audioClock() > 5.0 && player.videoClock() > 5.0, 10000);
    // The clocks alone would not prove a seek: plain playback gets from 0.3 s to 5 s in under five
    // seconds, well within the timeout above.
    QVERIFY(player.state()->videoq.serial > serial);  // the queues were flushed
    // An upper bound as well, so that a seek landing far beyond its target fails too.
    QVERIFY(player.audioClock() < 7.0);
    player.stop();
}

void tst_ReadThread::seekWhilePausedShowsOnePictureAndPlaysOn()
{
    QTemporaryDir dir;
    const QString clip = TestHelpers::makeTestClip(dir.path(), QStringLiteral("pseek.mp4"), 8.0, true);
    PlaybackHarness player;
    QVERIFY(player.start(clip));
    QTRY_VERIFY_WITH_TIMEOUT(player.framesShown > 5, 10000);
    VideoState *is = player.state();
    set_paused(is, true);
    // The pause flag is set by this thread, but the reader takes note of it in its own loop.
    // Waiting for that makes sure the seek meets a reader that is really paused.
    QTRY_VERIFY(is->reader_paused);
    request_seek(is, 4 * 1000000LL, 0, 0);
    // The read loop steps after a seek made while paused: playback goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!is->paused && player.videoClock() > 4.0, 10000);
    // Counted anew after the seek: more than ten further pictures can only come from running
    // playback, not from a single step.
    const int shown = player.framesShown;
    QTRY_VERIFY_WITH_TIMEOUT(player.framesShown > shown + 10, 10000);
    player.stop();
}

void tst_ReadThread::loopPlaybackStartsOver()
{
    QTemporaryDir dir;
    const QString clip = TestHelpers::makeTestClip(dir.path(), QStringLiteral("loop.mp4"), 1.0, false);
    PlaybackHarness player;
    PlaybackHarness::Options options;
    options.loop = true;
    QVERIFY(player.start(clip, options));
    const int serial = player.state()->videoq.serial;
    // At the end of playback the reader seeks back to the start (a flush
    // bumps the serial) instead of ending.
    QTRY_VERIFY_WITH_TIMEOUT(player.state()->videoq.serial > serial, 15000);
    // The clip has been played through by now, so a reader without the loop option would have
    // finished.
    QVERIFY(!player.readFinished);
    player.stop();
}

// Packets without data (end-of-stream markers) waiting in a queue.
static int nullPackets(MediaPacketQueue *q)
{
    // The reader thread may be writing to the queue, so the count and the peeks are made under the
    // queue's own lock.
    std::lock_guard<std::mutex> lock(*q->mutex);
    int nulls = 0;
    // The FIFO counts in elements, here whole queue entries, not in bytes.
    const size_t n = av_fifo_can_read(q->fifo);
    for (size_t i = 0; i < n; ++i) {
        QueuedPacket entry;
        // Peeking copies the entry and leaves it queued, so the same queue can be counted again
        // later. The packet pointer in the copy still belongs to the queue and is used only while
        // the lock is held.
        if (av_fifo_peek(q->fifo, &entry, 1, i) >= 0 && !entry.pkt->data)
            ++nulls;
    }
    return nulls;
}

void tst_ReadThread::fileEndQueuesOneNullPacketPerStream()
{
    QTemporaryDir dir;
    const QString clip = TestHelpers::makeTestClip(dir.path(), QStringLiteral("end.mp4"), 0.6, true);
    QVERIFY(!clip.isEmpty());
    VideoStateData data;
    QCOMPARE(data.open(clip.toUtf8().constData()), 0);
    VideoState *is = data.state();
    QVERIFY(data.hasVideo() && data.hasAudio());
    // Queues open, no decoder takes from them: the reader's end-of-input
    // markers stay where they can be counted.
    QCOMPARE(decoder_setup(&is->viddec, data.codecContext(AVMEDIA_TYPE_VIDEO), &is->videoq, is->read_wakeup), 0);
    QCOMPARE(decoder_setup(&is->auddec, data.codecContext(AVMEDIA_TYPE_AUDIO), &is->audioq, is->read_wakeup), 0);
    decoder_launch(&is->viddec, nullptr, "video_decoder");
    decoder_launch(&is->auddec, nullptr, "audio_decoder");
    ReadThread reader(is);
    // Only the reader exists here, so the other places stay null. Registering it lets close()
    // below end the thread.
    data.setWorkerThreads(&reader, nullptr, nullptr, nullptr, nullptr, nullptr);
    reader.start();
    // The markers are counted as soon as this flag shows, so the reader has to queue them before
    // it sets the flag.
    QTRY_VERIFY_WITH_TIMEOUT(is->eof, 10000);
    QCOMPARE(nullPackets(&is->videoq), 1);
    QCOMPARE(nullPackets(&is->audioq), 1);
    // Further reads meet the end again but queue nothing more (an
    // observation window of some twenty passes of the read loop).
    QTest::qWait(250);
    // The reader stays in its loop at the end of the input. If it had returned, an unchanged count
    // would say nothing about repeated reads.
    QVERIFY(reader.isRunning());
    QCOMPARE(nullPackets(&is->videoq), 1);
    QCOMPARE(nullPackets(&is->audioq), 1);
    // The reader has to be stopped by the time close() returns, since it works on the state that
    // is being closed.
    data.close();
    QVERIFY(!reader.isRunning());
}

void tst_ReadThread::startPublisher(QProcess &proc, const QString &url)
{
    proc.setProgram(QStringLiteral("ffmpeg"));
    // -re sends at the pace of real time, as a live source does. -g 25 at 25 pictures a second
    // gives a key frame every second, so a player that joins midway soon has a picture it can
    // start from.
    proc.setArguments({"-hide_banner", "-loglevel", "error", "-re",
                       "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                       "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25",
                       "-pix_fmt", "yuv420p", "-c:a", "aac", "-ar", "44100", "-ac", "2", "-f", "flv", url});
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start();
    // A failure here marks the running test as failed but returns only from this helper; the
    // caller goes on with its next line.
    QVERIFY(proc.waitForStarted(10000));
}

// Asks the process to end and kills it only if it is still there after 10 s. Both waits are
// bounded, so a hanging publisher costs at most about 15 s.
void tst_ReadThread::stopPublisher(QProcess &proc)
{
    proc.terminate();
    if (!proc.waitForFinished(10000)) {
        proc.kill();
        proc.waitForFinished(5000);
    }
}

void tst_ReadThread::liveStreamPlaysAndSurvivesPublisherRestart()
{
    LC_REQUIRE_RTMP();
    // A random stream name keeps runs that share a server from meeting each other's stream.
    const QString url = TestHelpers::rtmpUrl(QStringLiteral("h4-live-") + QUuid::createUuid().toString(QUuid::Id128));
    QProcess publisher;
    startPublisher(publisher, url);
    // The stream exists once ffprobe can read it.
    QTRY_VERIFY_WITH_TIMEOUT(!TestHelpers::ffprobe(url, 5000).isEmpty(), 20000);

    PlaybackHarness player;
    QVERIFY(player.start(url));
    QVERIFY(player.data()->hasVideo());
    QVERIFY(player.data()->hasAudio());
    QTRY_VERIFY_WITH_TIMEOUT(player.framesShown > 25, 20000);
    // The audio clock has to hold a number first: a NaN start would make the difference below NaN
    // and the comparison false.
    QTRY_VERIFY_WITH_TIMEOUT(player.startThreadFinished() && !std::isnan(player.audioClock()), 10000);

    // The audio clock follows wall time (the device paces it), measured over
    // a long window after the sink's warm-up.
    {
        QElapsedTimer warmup;
        warmup.start();
        QTRY_VERIFY_WITH_TIMEOUT(warmup.elapsed() > 2500, 5000);
    }
    const double clockStart = player.audioClock();
    QElapsedTimer wall;
    wall.start();
    QTRY_VERIFY_WITH_TIMEOUT(wall.elapsed() >= 4000, 6000);
    const double clockAdvance = player.audioClock() - clockStart;
    const double wallAdvance = wall.elapsed() / 1000.0;
    // The tolerance is a quarter of the time measured: over 4 s the clock may have advanced
    // between 3 and 5 s.
    QVERIFY2(std::fabs(clockAdvance - wallAdvance) < 0.25 * wallAdvance,
             qPrintable(QStringLiteral("clock %1 s over %2 s").arg(clockAdvance).arg(wallAdvance)));

    // Pause freezes the clock; resuming lets it run on.
    VideoState *is = player.state();
    set_paused(is, true);
    const double frozen = player.audioClock();
    const int framesAtPause = player.framesShown;
    QElapsedTimer paused;
    paused.start();
    QTRY_VERIFY_WITH_TIMEOUT(paused.elapsed() > 800, 2000);
    // QCOMPARE allows doubles only a tiny relative difference, far less than the 0.8 s a running
    // clock would have gained.
    QCOMPARE(player.audioClock(), frozen);
    // One picture may already be on its way to the callback when the pause is set.
    QVERIFY(player.framesShown - framesAtPause <= 1);
    set_paused(is, false);
    // More pictures than the queues held at the pause: reading goes on too.
    QTRY_VERIFY_WITH_TIMEOUT(player.framesShown > framesAtPause + 100, 15000);

    // The publisher goes away and comes back: playback resumes.
    stopPublisher(publisher);
    // The new publisher starts only after the reader has noticed the loss; otherwise a quick
    // restart might pass without any reconnection.
    QTRY_VERIFY_WITH_TIMEOUT(ReadThread::reconnectAttempts() > 0, 20000);
    const int framesAtDrop = player.framesShown;
    QProcess second;
    startPublisher(second, url);
    QTRY_VERIFY_WITH_TIMEOUT(player.framesShown > framesAtDrop + 25, 60000);
    // The count returns to 0 once the stream is back, so this also leaves it clear for the next
    // live test.
    QTRY_VERIFY_WITH_TIMEOUT(ReadThread::reconnectAttempts() == 0, 10000);
    QVERIFY(!player.videoFinished);
    player.stop();
    stopPublisher(second);
}

void tst_ReadThread::stopDuringReconnectionWait()
{
    LC_REQUIRE_RTMP();
    const QString url = TestHelpers::rtmpUrl(QStringLiteral("h4-stop-") + QUuid::createUuid().toString(QUuid::Id128));
    QProcess publisher;
    startPublisher(publisher, url);
    QTRY_VERIFY_WITH_TIMEOUT(!TestHelpers::ffprobe(url, 5000).isEmpty(), 20000);
    PlaybackHarness player;
    QVERIFY(player.start(url));
    QTRY_VERIFY_WITH_TIMEOUT(player.framesShown > 5, 20000);
    stopPublisher(publisher);
    QTRY_VERIFY_WITH_TIMEOUT(ReadThread::reconnectAttempts() > 0, 20000);
    // Started after the reconnection has begun, so that only the stop itself is timed.
    QElapsedTimer timer;
    timer.start();
    player.stop();
    // A stop ends the reconnection wait at once rather than after it.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
}

bool tst_ReadThread::startServer(QProcess &proc, const QString &dir, quint16 port)
{
    // nginx does not create the directory of its error log, so it has to exist before the start.
    QDir().mkpath(dir + QStringLiteral("/logs"));
    QFile conf(dir + QStringLiteral("/nginx.conf"));
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // With daemon and master process off, nginx stays in the very process that QProcess started,
    // so terminate() and waitForFinished() act on the server itself.
    conf.write(QStringLiteral("load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                              "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                              "pid %1/nginx.pid;\nerror_log %1/logs/error.log warn;\n"
                              "events { worker_connections 64; }\n"
                              "rtmp { server { listen 127.0.0.1:%2; chunk_size 4096;\n"
                              "  application stream/V1 { live on; record off; } } }\n")
                   .arg(dir)
                   .arg(port)
                   .toUtf8());
    // Closing writes out the buffered text before nginx reads the file.
    conf.close();
    proc.setProgram(QStringLiteral("nginx"));
    proc.setArguments({"-p", dir, "-c", dir + QStringLiteral("/nginx.conf")});
    proc.start();
    if (!proc.waitForStarted(5000))
        return false;
    // A started process need not be listening yet, so the port is probed until a connection
    // succeeds. The result is false if none does within 10 s.
    return TestHelpers::waitFor([port] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(200);
    }, 10000);
}

void tst_ReadThread::liveStreamSurvivesServerRestart()
{
    if (QStandardPaths::findExecutable(QStringLiteral("nginx")).isEmpty()
        && !QFile::exists(QStringLiteral("/usr/sbin/nginx")))
        QSKIP("nginx is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Both servers get this one port, which keeps the url valid across the restart.
    const quint16 port = TestHelpers::freeLoopbackPort();
    const QString url = QStringLiteral("rtmp://127.0.0.1:%1/stream/V1/restart").arg(port);

    QProcess server;
    QVERIFY(startServer(server, dir.path(), port));
    QProcess publisher;
    startPublisher(publisher, url);
    QTRY_VERIFY_WITH_TIMEOUT(!TestHelpers::ffprobe(url, 5000).isEmpty(), 20000);
    PlaybackHarness player;
    QVERIFY(player.start(url));
    QTRY_VERIFY_WITH_TIMEOUT(player.framesShown > 10, 20000);

    // The server goes away: the old connection is dead for good, so only a
    // reopened input can bring the pictures back.
    const int serial = player.state()->videoq.serial;
    server.terminate();
    // The first server must be gone before the second can listen on the same port.
    QVERIFY(server.waitForFinished(10000));
    stopPublisher(publisher);
    // Attempts 1 and 2 are over once the third has begun: only the first
    // flushed the packet queues.
    QTRY_VERIFY_WITH_TIMEOUT(ReadThread::reconnectAttempts() >= 3, 20000);
    QCOMPARE(player.state()->videoq.serial.load(), serial + 1);
    const int framesAtDrop = player.framesShown;

    QProcess server2;
    QVERIFY(startServer(server2, dir.path(), port));
    QProcess publisher2;
    startPublisher(publisher2, url);
    // The long timeout leaves room for waits that grow with the attempts: the sixth alone takes 2
    // s, or 3 s when unstable.
    QTRY_VERIFY_WITH_TIMEOUT(player.framesShown > framesAtDrop + 25, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(ReadThread::reconnectAttempts() == 0, 10000);
    player.stop();
    stopPublisher(publisher2);
    server2.terminate();
    server2.waitForFinished(10000);
}

QTEST_GUILESS_MAIN(tst_ReadThread)
#include "tst_ReadThread.moc"
