#include "AvRecorder/recorder/AudioRecorder.h"

#include "AvRecorder/ToneAnalysis.h"
#include "AvRecorder/muxer/AvMuxer.h"
#include "DecodedMedia.h"
#include "common/PulseServer.h"
#include "common/TestHelpers.h"

#include <QElapsedTimer>
#include <QtTest>

// The sound road of the presenter: both sources of a private sound server
// (a 1 kHz tone in the microphone), mixed and written to an MP4 file.
class tst_AudioRecorder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void recordsTheMicrophone();
    void keepsToTheWallTime_data();
    void keepsToTheWallTime();
    void muxerBookkeeping();
    void noDevices();

private:
    // Records `ms` of wall time from the recorder into an MP4 file; the sound
    // server is stopped `serverEndsMs` into it (0: never). The wall time in seconds, or -1.
    double record(AudioRecorder &recorder, const QString &file, int ms, int serverEndsMs = 0);

    PulseServer m_server;
    QTemporaryDir m_dir;
};

void tst_AudioRecorder::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY(m_server.playTone(QStringLiteral("mic"), 1000, 0.5));
}

double tst_AudioRecorder::record(AudioRecorder &recorder, const QString &file, int ms, int serverEndsMs)
{
    AvMuxer muxer;
    if (!muxer.Open(file.toStdString(), "mp4") || !recorder.LoadMuxer(muxer) || !muxer.WriteHeader())
        return -1;
    QElapsedTimer wall;
    wall.start();
    recorder.StartRecord();
    if (serverEndsMs > 0) {
        TestHelpers::waitFor([&] { return wall.elapsed() >= serverEndsMs; }, serverEndsMs + 5000);
        m_server.stop();
    }
    const bool waited = TestHelpers::waitFor([&] { return wall.elapsed() >= ms; }, ms + 5000);
    recorder.StopRecord();
    const double seconds = wall.elapsed() / 1000.0;
    const bool unloaded = recorder.UnloadMuxer(muxer);
    muxer.Close();
    return waited && unloaded ? seconds : -1;
}

void tst_AudioRecorder::recordsTheMicrophone()
{
    AudioRecorder recorder;
    QVERIFY(recorder.Open({0, 1}, {128000, "aac"}, 48000, 1, 32, AV_SAMPLE_FMT_FLTP));
    recorder.SetVolumeScale(1.0f, 0);
    // Capture runs before the recording starts; the recording still keeps
    // to its own wall time.
    QElapsedTimer idle;
    idle.start();
    QTRY_VERIFY_WITH_TIMEOUT(idle.elapsed() > 1500, 5000);

    const QString file = m_dir.filePath(QStringLiteral("sound.mp4"));
    const double seconds = record(recorder, file, 2000);
    QVERIFY(seconds > 0);

    const QJsonObject probe = TestHelpers::ffprobe(file);
    const QJsonObject a = probe.value("streams").toArray().at(0).toObject();
    QCOMPARE(a.value("codec_name").toString(), QStringLiteral("aac"));
    QCOMPARE(a.value("channels").toInt(), 1);
    QCOMPARE(a.value("sample_rate").toString(), QStringLiteral("48000"));
    const double duration = a.value("duration").toString().toDouble();
    QVERIFY2(qAbs(duration - seconds) < 0.5, qPrintable(QStringLiteral("%1 s in %2 s").arg(duration).arg(seconds)));

    const std::vector<float> samples = DecodedMedia::sound(file);
    const std::vector<float> last = ToneAnalysis::tail(samples, 24000);
    QVERIFY(last.size() == 24000);
    const double hz = ToneAnalysis::strongestFrequency(last, 48000, 200, 4000, 10);
    QVERIFY2(qAbs(hz - 1000) <= 10, qPrintable(QString::number(hz)));
    // The level reaches the mixer input the panel reads.
    QVERIFY(recorder.GetMixer().GetInputInfo(0));
}

void tst_AudioRecorder::keepsToTheWallTime_data()
{
    QTest::addColumn<int>("idleMs");     // capture before the recording starts
    QTest::addColumn<int>("serverEndsMs");  // the sound server goes away then (0: never)
    QTest::newRow("seconds captured before the start") << 3000 << 0;
    QTest::newRow("sound server gone mid-way") << 0 << 800;
}

// The sound spans the wall time of the recording whatever the sources did
// before it or do during it: nothing of before the start, silence where the
// sources deliver nothing.
void tst_AudioRecorder::keepsToTheWallTime()
{
    QFETCH(int, idleMs);
    QFETCH(int, serverEndsMs);
    AudioRecorder recorder;
    QVERIFY(recorder.Open({0, 1}, {128000, "aac"}, 48000, 1, 32, AV_SAMPLE_FMT_FLTP));
    QElapsedTimer idle;
    idle.start();
    QVERIFY(TestHelpers::waitFor([&] { return idle.elapsed() >= idleMs; }, idleMs + 5000));

    const QString file = m_dir.filePath(QStringLiteral("wall-%1.mp4").arg(QTest::currentDataTag()));
    const double seconds = record(recorder, file, 2500, serverEndsMs);
    recorder.Close();
    if (serverEndsMs > 0) {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(m_server.playTone(QStringLiteral("mic"), 1000, 0.5));
    }

    QVERIFY(seconds > 0);
    const QJsonObject a = TestHelpers::ffprobe(file).value("streams").toArray().at(0).toObject();
    const double duration = a.value("duration").toString().toDouble();
    QVERIFY2(qAbs(duration - seconds) < 0.5, qPrintable(QStringLiteral("%1 s in %2 s").arg(duration).arg(seconds)));
}

void tst_AudioRecorder::muxerBookkeeping()
{
    AudioRecorder recorder;
    QVERIFY(recorder.Open({0, 1}, {96000, "aac"}, 48000, 1, 32, AV_SAMPLE_FMT_FLTP));
    AvMuxer muxer;
    AvMuxer other;
    QVERIFY(muxer.Open(m_dir.filePath(QStringLiteral("book.mp4")).toStdString(), "mp4"));
    QVERIFY(!recorder.UnloadMuxer(muxer));
    QVERIFY(recorder.GetEncoderName(muxer).empty());
    QVERIFY(recorder.LoadMuxer(muxer));
    QVERIFY(recorder.LoadMuxer(muxer));  // one stream, not two
    QCOMPARE(recorder.GetEncoderName(muxer), std::string("aac"));
    QVERIFY(recorder.GetEncoderName(other).empty());
    QVERIFY(muxer.GetCodecCtx(0));
    QVERIFY(!muxer.GetCodecCtx(1));
    QVERIFY(recorder.UnloadMuxer(muxer));
    QVERIFY(!recorder.UnloadMuxer(muxer));
}

void tst_AudioRecorder::noDevices()
{
    AudioRecorder recorder;
    QVERIFY(recorder.Open({}, {128000, "aac"}, 48000, 1, 32, AV_SAMPLE_FMT_FLTP));
    QVERIFY(!recorder.GetMixer().GetInputInfo(0));
    QVERIFY(recorder.StartRecord());
    recorder.StopRecord();
    recorder.Close();
}

QTEST_GUILESS_MAIN(tst_AudioRecorder)
#include "tst_AudioRecorder.moc"
