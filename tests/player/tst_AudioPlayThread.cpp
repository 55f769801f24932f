#include "player/AudioPlayThread.h"
#include "player/VideoState.h"
#include "player/VideoStateData.h"
#include "tests/common/PulseServer.h"
#include "tests/common/TestHelpers.h"
#include "tests/player/PlaybackHarness.h"
#include "tests/player/PlayerTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

// The audio play thread against the null sink of a private PulseAudio
// server, so that a sound device is always there to open (the null output
// stands in when none opens).
class tst_AudioPlayThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playsThroughDeviceAndPacesClock();
    void formatChangeMidStream();
    void audioDataRecord_data();
    void audioDataRecord();
    void stopEndsAFullDeviceWait();
    void speedChangeScalesTheClock();
    void playedFrameSetsAudioClock_data();
    void playedFrameSetsAudioClock();

private:
    QTemporaryDir m_dir;
    PulseServer m_server;
};

namespace {

// The sample format of this process's playback streams as the sound server
// has them, e.g. "s16le 2ch 44100Hz".
QStringList playbackFormats()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {"-f", "json", "list", "sink-inputs"});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return {};
    const QString self = QString::number(QCoreApplication::applicationPid());
    QStringList formats;
    for (const QJsonValue &input : QJsonDocument::fromJson(pactl.readAllStandardOutput()).array()) {
        const QJsonObject o = input.toObject();
        if (o.value("properties").toObject().value("application.process.id").toString() == self)
            formats << o.value("sample_specification").toString();
    }
    return formats;
}

} // namespace

void tst_AudioPlayThread::initTestCase()
{
    quietPlayerLogs();
    QVERIFY(m_dir.isValid());
    // Before the first sound output: Qt connects to the server once.
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
}

void tst_AudioPlayThread::playsThroughDeviceAndPacesClock()
{
    const QString clip = m_dir.filePath(QStringLiteral("tone.m4a"));
    QVERIFY(TestHelpers::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=6",
                                    "-ac", "2", "-c:a", "aac", clip}));
    PlaybackHarness player;
    QVERIFY(player.start(clip));
    QVERIFY(!player.data()->hasVideo());
    QTRY_VERIFY_WITH_TIMEOUT(player.startThreadFinished(), 10000);

    // The device was opened in the stream's own format.
    QVERIFY(!player.audioPlayThread()->usingNullOutput());
    const QAudioFormat format = player.audioPlayThread()->audioOutput()->format();
    QCOMPARE(format.sampleRate(), 44100);
    QCOMPARE(format.channelCount(), 2);
    QCOMPARE(format.sampleSize(), 16);
    QCOMPARE(format.sampleType(), QAudioFormat::SignedInt);
    QCOMPARE(format.byteOrder(), QAudioFormat::LittleEndian);
    QCOMPARE(format.codec(), QStringLiteral("audio/pcm"));
    QTRY_COMPARE_WITH_TIMEOUT(playbackFormats(), QStringList{QStringLiteral("s16le 2ch 44100Hz")}, 10000);

    // Sound is written at the pace the device takes it, not at decoding
    // speed: the time written so far (the end of the last frame written,
    // not the clock, which runs on by itself) grows in real time. The
    // server takes the first second or so in bursts: measured after that,
    // over three seconds.
    auto written = [&player] { return player.state()->audio_clock.load(); };
    QElapsedTimer wall;
    wall.start();
    QTRY_VERIFY_WITH_TIMEOUT(wall.elapsed() > 1500 && written() > 0, 10000);
    const double from = written();
    wall.restart();
    QTRY_VERIFY_WITH_TIMEOUT(wall.elapsed() >= 3000, 6000);
    const double rate = (written() - from) / (wall.elapsed() / 1000.0);
    QVERIFY2(rate > 0.8 && rate < 1.2, qPrintable(QString::number(rate)));

    QTRY_VERIFY_WITH_TIMEOUT(player.audioFinished, 20000);
    QVERIFY(std::fabs(player.state()->audio_clock - 6.0) < 0.2);
}

void tst_AudioPlayThread::formatChangeMidStream()
{
    // Mono 44.1 kHz followed by stereo 48 kHz in one ADTS stream.
    const QString a = m_dir.filePath(QStringLiteral("mono.aac"));
    const QString b = m_dir.filePath(QStringLiteral("stereo.aac"));
    QVERIFY(TestHelpers::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100:duration=1",
                                    "-ac", "1", "-c:a", "aac", "-f", "adts", a}));
    QVERIFY(TestHelpers::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=600:sample_rate=48000:duration=1",
                                    "-ac", "2", "-c:a", "aac", "-f", "adts", b}));
    const QString joined = m_dir.filePath(QStringLiteral("joined.aac"));
    QVERIFY(TestHelpers::concatFiles({a, b}, joined));

    PlaybackHarness player;
    QVERIFY(player.start(joined));
    QTRY_VERIFY_WITH_TIMEOUT(player.audioFinished, 20000);
    QVERIFY(player.audioFrames > 40);
    const AVCodecContext *ctx = player.state()->auddec.avctx;
    QCOMPARE(ctx->sample_rate, 48000);
    QCOMPARE(ctx->ch_layout.nb_channels, 2);
}

void tst_AudioPlayThread::audioDataRecord_data()
{
    QTest::addColumn<QStringList>("codec");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("expectedLength");
    // AAC frames hold 1024 samples (4096 bytes of stereo S16); FLAC frames of
    // 4096 samples (16384 bytes) are cut to the record's 8192 bytes.
    QTest::newRow("1024 stereo samples") << QStringList{"-c:a", "aac"} << "rec.m4a" << 4096;
    QTest::newRow("4096 stereo samples") << QStringList{"-c:a", "flac", "-frame_size", "4096"} << "rec.flac" << 8192;
}

void tst_AudioPlayThread::audioDataRecord()
{
    QFETCH(QStringList, codec);
    QFETCH(QString, file);
    QFETCH(int, expectedLength);
    const QString clip = m_dir.filePath(file);
    QVERIFY(TestHelpers::runFfmpeg(QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
                                               "-ac", "2", "-sample_fmt", codec.contains("flac") ? "s16" : "fltp"}
                                   + codec + QStringList{clip}));
    PlaybackHarness player;
    PlaybackHarness::Options options;
    options.sendAudioData = true;
    QVERIFY(player.start(clip, options));
    QTRY_VERIFY_WITH_TIMEOUT(player.audioDataRecords > 3, 10000);
    QCOMPARE(player.audioDataLength.load(), expectedLength);
    QVERIFY(player.audioDataTailZero);
    QTRY_VERIFY_WITH_TIMEOUT(player.audioFinished, 20000);
}

void tst_AudioPlayThread::stopEndsAFullDeviceWait()
{
    // A long clip keeps the device full; a stop must end the writer's wait.
    const QString clip = m_dir.filePath(QStringLiteral("long.m4a"));
    QVERIFY(TestHelpers::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=30",
                                    "-ac", "2", "-c:a", "aac", clip}));
    PlaybackHarness player;
    QVERIFY(player.start(clip));
    QTRY_VERIFY_WITH_TIMEOUT(player.audioFrames > 20, 10000);
    QElapsedTimer timer;
    timer.start();
    player.stop();
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
}

void tst_AudioPlayThread::speedChangeScalesTheClock()
{
    const QString clip = TestHelpers::makeTestClip(m_dir.path(), QStringLiteral("speed.mp4"), 12.0, true);
    QVERIFY(!clip.isEmpty());
    PlaybackHarness player;
    QVERIFY(player.start(clip));
    QTRY_VERIFY_WITH_TIMEOUT(player.audioClock() > 1.0, 10000);
    set_playback_speed(player.state(), 2.0);
    // Let the new graph take over, then measure over a window.
    const double changedAt = player.audioClock();
    QTRY_VERIFY_WITH_TIMEOUT(player.audioClock() > changedAt + 1.0, 10000);
    const double start = player.audioClock();
    QElapsedTimer wall;
    wall.start();
    QTRY_VERIFY_WITH_TIMEOUT(wall.elapsed() >= 2000, 4000);
    const double rate = (player.audioClock() - start) / (wall.elapsed() / 1000.0);
    QVERIFY2(rate > 1.6 && rate < 2.4, qPrintable(QString::number(rate)));
    QVERIFY(player.framesShown > 0);
    player.stop();
}

void tst_AudioPlayThread::playedFrameSetsAudioClock_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<double>("pts");
    QTest::addColumn<bool>("staleFirst");
    QTest::addColumn<int>("expectedBytes");
    QTest::addColumn<double>("expectedClock");
    QTest::newRow("1024 stereo samples") << 1024 << 1.0 << false << 4096 << 1.0 + 1024 / 48000.0;
    QTest::newRow("no samples") << 0 << 2.0 << false << 0 << 2.0;
    QTest::newRow("no pts") << 1024 << double(NAN) << false << 4096 << double(NAN);
    QTest::newRow("frame of an old serial dropped") << 480 << 3.0 << true << 1920 << 3.01;
}

// One frame through audio_decode_frame without a device: its byte count and
// the audio clock it leaves behind.
void tst_AudioPlayThread::playedFrameSetsAudioClock()
{
    QFETCH(int, samples);
    QFETCH(double, pts);
    QFETCH(bool, staleFirst);
    QFETCH(int, expectedBytes);
    QFETCH(double, expectedClock);

    struct StateDeleter { void operator()(VideoState *s) const { stream_free(s); } };
    std::unique_ptr<VideoState, StateDeleter> state(stream_open("frames", nullptr));
    QVERIFY(state);
    VideoState *is = state.get();
    pktq_start(&is->audioq);
    auto push = [is](int nbSamples, double framePts, int serial) {
        QueuedFrame *af = frameq_peek_writable(&is->sampq);
        QVERIFY(af);
        AVFrame *f = af->frame;
        f->format = AV_SAMPLE_FMT_S16;
        f->sample_rate = 48000;
        av_channel_layout_default(&f->ch_layout, 2);
        f->nb_samples = nbSamples;
        if (nbSamples > 0)
            QCOMPARE(av_frame_get_buffer(f, 0), 0);
        af->pts = framePts;
        af->serial = serial;
        frameq_push(&is->sampq);
    };
    if (staleFirst)
        push(1024, 9.0, is->audioq.serial - 1);
    push(samples, pts, is->audioq.serial);

    AudioPlayThread player(is);
    QCOMPARE(player.audio_decode_frame(is), expectedBytes);
    QCOMPARE(is->audio_clock_serial.load(), is->audioq.serial.load());
    if (std::isnan(expectedClock))
        QVERIFY(std::isnan(is->audio_clock.load()));
    else
        QCOMPARE(is->audio_clock.load(), expectedClock);
}

QTEST_GUILESS_MAIN(tst_AudioPlayThread)
#include "tst_AudioPlayThread.moc"
