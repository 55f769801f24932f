#include "player/AudioPlayThread.h"
#include "player/NullAudioDevice.h"
#include "player/VideoState.h"
#include "tests/common/TestHelpers.h"
#include "tests/player/PlaybackHarness.h"
#include "tests/player/PlayerTestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// The stand-in output used when no sound device opens. This program points
// PulseAudio at a socket that does not exist, so no device can open.
class tst_NullAudioDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void consumesInRealTime();
    void idleTimeIsNotMadeUp();
    void pacesPlaybackWithoutSoundServer();

private:
    QTemporaryDir m_dir;
};

void tst_NullAudioDevice::initTestCase()
{
    quietPlayerLogs();
    QVERIFY(m_dir.isValid());
    qputenv("PULSE_SERVER", QByteArray("unix:") + m_dir.filePath(QStringLiteral("no-such.sock")).toUtf8());
}

void tst_NullAudioDevice::consumesInRealTime()
{
    const int bytesPerSecond = 48000 * 2 * 2;
    NullAudioDevice device(bytesPerSecond, 100);
    QByteArray chunk(4096, '\0');
    QElapsedTimer timer;
    timer.start();
    // Keep it fed (until it refuses more) for a second of wall time.
    auto feed = [&] {
        while (device.write(chunk) > 0) {
        }
        return timer.elapsed() >= 1000;
    };
    QTRY_VERIFY_WITH_TIMEOUT(feed(), 3000);
    const double seconds = timer.elapsed() / 1000.0;
    const double expected = seconds * bytesPerSecond + bytesPerSecond / 10.0;  // plus the buffer
    const double taken = double(device.consumedBytes());
    QVERIFY2(taken <= expected + 4096 && taken >= 0.8 * seconds * bytesPerSecond,
             qPrintable(QStringLiteral("%1 bytes in %2 s").arg(taken).arg(seconds)));
}

void tst_NullAudioDevice::idleTimeIsNotMadeUp()
{
    const int bytesPerSecond = 1000;
    NullAudioDevice device(bytesPerSecond, 100);
    QByteArray chunk(1000, '\0');
    QCOMPARE(device.write(chunk), qint64(100));  // the buffer fills
    QVERIFY(device.write(chunk) <= 2);  // a millisecond or two of drain at most
    QElapsedTimer idle;
    idle.start();
    QTRY_VERIFY_WITH_TIMEOUT(idle.elapsed() > 500, 2000);
    // After an underrun only one buffer's worth is taken, not the idle time.
    QVERIFY(device.write(chunk) <= 100);
}

void tst_NullAudioDevice::pacesPlaybackWithoutSoundServer()
{
    const QString clip = TestHelpers::makeTestClip(m_dir.path(), QStringLiteral("clip.mp4"), 3.0, true);
    QVERIFY(!clip.isEmpty());
    PlaybackHarness player;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(player.start(clip));
    QTRY_VERIFY_WITH_TIMEOUT(player.startThreadFinished(), 10000);
    QVERIFY(player.audioPlayThread()->usingNullOutput());
    QTRY_VERIFY_WITH_TIMEOUT(player.audioFinished && player.videoFinished, 20000);
    // Audio and pictures kept real time rather than decoding speed.
    QVERIFY2(timer.elapsed() > 2500, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(player.framesShown > 50);
    QVERIFY(std::fabs(player.state()->audio_clock - 3.0) < 0.2);
}

QTEST_GUILESS_MAIN(tst_NullAudioDevice)
#include "tst_NullAudioDevice.moc"
