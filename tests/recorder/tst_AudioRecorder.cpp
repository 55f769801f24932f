#include "framework/LogCapture.h"
#include "framework/MediaCheck.h"
#include "framework/ToneSource.h"
#include "recorder/RecordFor.h"
#include "platform/TestWindow.h"

#include "framework/ErrorCode.h"
#include "recorder/AudioRecorder.h"
#include "recorder/RecordingTimeline.h"
#include "recorder/CaptureClock.h"
#include "recorder/VideoRecorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using av::recorder::AudioRecorder;
using av::recorder::AudioRecorderParams;
using av::recorder::RecorderState;

Q_DECLARE_METATYPE(AudioRecorderParams)

namespace {

AudioRecorderParams soundParams(const QString& path, const QString& format, const std::string& source)
{
    AudioRecorderParams params;
    params.outputPath = path.toStdString();
    params.format = format.toStdString();
    params.deviceName = source;
    return params;
}

QJsonObject audioStream(const QString& path)
{
    return mediacheck::streamOf(mediacheck::probe(path), "audio");
}

double formatDuration(const QString& path)
{
    return mediacheck::number(mediacheck::probe(path).value("format").toObject(), "duration");
}

} // namespace

// The audio recorder against the test sound server (sinks of its own with a
// tone), files checked with ffprobe and by decoding.
class tst_AudioRecorder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the test sound server"); }

    void validation_data()
    {
        QTest::addColumn<AudioRecorderParams>("params");
        QTest::addColumn<QString>("message");
        AudioRecorderParams p = soundParams("out.m4a", "mp4", "");
        p.sampleRate = 0;
        QTest::newRow("rate 0") << p << "Invalid audio parameters: sampleRate=0, channels=2";
        p = soundParams("out.m4a", "mp4", "");
        p.channels = 0;
        QTest::newRow("0 channels") << p << "Invalid audio parameters: sampleRate=44100, channels=0";
        QTest::newRow("no path") << soundParams("", "mp4", "") << "Output path is empty";
    }

    void validation()
    {
        QFETCH(AudioRecorderParams, params);
        QFETCH(QString, message);
        LogCapture log;
        AudioRecorder recorder;
        QCOMPARE(recorder.initialize(params), int(av::InvalidParameter));
        QVERIFY(log.contains(message.toStdString()));
        QCOMPARE(recorder.state(), RecorderState::Idle);
        QCOMPARE(recorder.pause(), int(av::InvalidState));
    }

    // The tone for 3 s: AAC at 44100 Hz stereo lasting the wall time, the
    // tone found at 1 kHz after decoding. A codec other than AAC is declared
    // as what the encoder makes.
    void recordsTheTone_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("codec");
        QTest::newRow("aac in mp4") << "mp4" << "aac";
        QTest::newRow("flac in mkv") << "mkv" << "flac";
    }

    void recordsTheTone()
    {
        QFETCH(QString, format);
        QFETCH(QString, codec);
        ToneSource tone(1000.0);
        QVERIFY(tone.ready());
        QTemporaryDir dir;
        const QString path = dir.filePath("tone." + format);
        AudioRecorderParams params = soundParams(path, format, tone.source());
        params.codecName = codec.toStdString();
        AudioRecorder recorder;
        QCOMPARE(recorder.initialize(params), 0);
        QCOMPARE(QString(avcodec_get_name(static_cast<AVCodecID>(recorder.streamInfo().codecId))), codec);
        double seconds = 0;
        recordFor(recorder, 3.0, &seconds);
        if (QTest::currentTestFailed())
            return;

        const QJsonObject stream = audioStream(path);
        QCOMPARE(stream.value("codec_name").toString(), codec);
        QCOMPARE(stream.value("sample_rate").toString(), QString("44100"));
        QCOMPARE(stream.value("channels").toInt(), 2);
        const double duration = formatDuration(path);
        QVERIFY2(qAbs(duration - seconds) <= 0.5, qPrintable(QString("duration %1 s, wall %2 s").arg(duration).arg(seconds)));
        const std::vector<int16_t> samples = mediacheck::decodeMono(path, 44100);
        const double frequency = mediacheck::toneFrequency(samples, 44100);
        QVERIFY2(qAbs(frequency - 1000.0) <= 5.0, qPrintable(QString("tone at %1 Hz").arg(frequency)));
        QVERIFY(recorder.getStatistics().framesProcessed > 0);
    }

    // The default source of the session (the shared sink's monitor). The
    // sound server buffers from the moment the device opened (initialize);
    // what came before start is not part of the recording.
    void recordsTheDefaultSource_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("mp4") << "mp4";
        QTest::newRow("mkv") << "mkv";
    }

    void recordsTheDefaultSource()
    {
        QFETCH(QString, format);
        QTemporaryDir dir;
        const QString path = dir.filePath("default." + format);
        AudioRecorder recorder;
        QCOMPARE(recorder.initialize(soundParams(path, format, "")), 0);
        QElapsedTimer opened;
        opened.start();
        QTRY_VERIFY_WITH_TIMEOUT(opened.elapsed() >= 1000, 20000); // a second between opening and starting
        double seconds = 0;
        recordFor(recorder, 2.0, &seconds);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(audioStream(path).value("codec_name").toString(), QString("aac"));
        const double duration = formatDuration(path);
        QVERIFY2(qAbs(duration - seconds) <= 0.5, qPrintable(QString("duration %1 s, wall %2 s").arg(duration).arg(seconds)));
    }

    // A further input is mixed in, not interleaved: a silent main source
    // plus the tone gives the tone, at the wall time's length.
    void mixesFurtherInputs()
    {
        LogCapture log(av::utils::INFO);
        ToneSource silent(0.0);
        ToneSource tone(1000.0);
        QVERIFY(silent.ready() && tone.ready());
        QTemporaryDir dir;
        const QString path = dir.filePath("mixed.mkv");
        AudioRecorderParams params = soundParams(path, "mkv", silent.source());
        params.sampleRate = 48000; // the further input opens at 44100 Hz: converted before mixing
        params.additionalDevices = {tone.source()};
        AudioRecorder recorder;
        QCOMPARE(recorder.initialize(params), 0);
        QCOMPARE(recorder.inputCount(), size_t(2));
        double seconds = 0;
        recordFor(recorder, 3.0, &seconds);
        if (QTest::currentTestFailed())
            return;
        const double duration = formatDuration(path);
        QVERIFY2(qAbs(duration - seconds) <= 0.5, qPrintable(QString("duration %1 s, wall %2 s").arg(duration).arg(seconds)));
        const double frequency = mediacheck::toneFrequencyByCycles(mediacheck::decodeMono(path, 48000), 48000);
        QVERIFY2(qAbs(frequency - 1000.0) <= 5.0, qPrintable(QString("tone at %1 Hz").arg(frequency)));
    }

    // A further input that cannot open is left out; the others stay.
    void furtherInputThatFailsIsLeftOut()
    {
        LogCapture log(av::utils::INFO);
        ToneSource tone(1000.0);
        QVERIFY(tone.ready());
        QTemporaryDir dir;
        AudioRecorderParams params = soundParams(dir.filePath("two.mkv"), "mkv", tone.source());
        params.additionalDevices = {tone.source()};
        AudioRecorder recorder;
        QCOMPARE(recorder.initialize(params), 0);
        QCOMPARE(recorder.inputCount(), size_t(2));
        QCOMPARE(recorder.addAudioDevice("any", 9), int(av::UnsupportedOperation)); // no such capturer type
        QCOMPARE(recorder.inputCount(), size_t(2));
        QCOMPARE(log.countPrefix("Added audio device: "), 1);
    }

    // The deque is bounded: with nobody reading, the oldest sound goes and
    // is counted as failed instead of the memory growing.
    void queueIsBounded()
    {
        ToneSource tone(1000.0);
        QVERIFY(tone.ready());
        QTemporaryDir dir;
        AudioRecorder recorder;
        QCOMPARE(recorder.initialize(soundParams(dir.filePath("bounded.mkv"), "mkv", tone.source())), 0);
        const int perFrame = 1024;
        const int frames = (AudioRecorder::kMaxQueuedSeconds + 2) * 44100 / perFrame;
        for (int i = 0; i < frames; ++i)
            recorder.onAudioFrame(mediacheck::toneFrame(AV_SAMPLE_FMT_S16, 44100, 2, perFrame, i * perFrame, 1000.0));
        const uint64_t dropped = recorder.getStatistics().framesFailed;
        QVERIFY2(dropped >= uint64_t(frames - AudioRecorder::kMaxQueuedSeconds * 44100 / perFrame - 1),
                 qPrintable(QString("%1 of %2 frames dropped").arg(dropped).arg(frames)));
    }

    // A start that fails (the output cannot be opened) stops the inputs it
    // had started, so nothing keeps filling the deque.
    void failedStartStopsItsInputs()
    {
        LogCapture log(av::utils::INFO);
        ToneSource tone(1000.0);
        QVERIFY(tone.ready());
        QTemporaryDir dir;
        const QString path = dir.filePath("taken.mkv");
        QVERIFY(QDir().mkpath(path)); // a directory where the file should go
        AudioRecorderParams params = soundParams(path, "mkv", tone.source());
        params.additionalDevices = {tone.source()};
        AudioRecorder recorder;
        QCOMPARE(recorder.initialize(params), 0);
        QVERIFY(recorder.start() < 0);
        QVERIFY(log.countPrefix("Failed to start muxer: ") == 1);
        QCOMPARE(log.count("音频采集已停止"), 2);
        QCOMPARE(recorder.state(), RecorderState::Initialized);
    }

    // A side started long after the origin it was handed (the picture has
    // been recording for seconds): its sound starts where it was captured on
    // that time line, not after a capped stretch of silence.
    void lateStartKeepsItsPlaceOnASharedTimeLine()
    {
        ToneSource tone(1000.0);
        QVERIFY(tone.ready());
        QTemporaryDir dir;
        const QString path = dir.filePath("late.mkv");
        AudioRecorder recorder;
        QCOMPARE(recorder.initialize(soundParams(path, "mkv", tone.source())), 0);
        recorder.setTimeline(std::make_shared<av::recorder::RecordingTimeline>(
                                 av::recorder::CaptureClock::nowUs() - 8000000, AVRational{0, 1}),
                             false);
        double seconds = 0;
        recordFor(recorder, 1.0, &seconds);
        if (QTest::currentTestFailed())
            return;
        const double start = mediacheck::number(audioStream(path), "start_time");
        QVERIFY2(qAbs(start - 8.0) <= 0.3, qPrintable(QString("sound starts at %1 s").arg(start)));
    }

    // Hand-off to an owner writing picture and sound into one file: one
    // muxer built from both sides' stream descriptions and one time origin.
    // Started late, each side still keeps to that time line: the sound
    // (started half a second after the origin) covers the whole time from
    // the origin, as the sound server buffered it; the picture (started a
    // second after the origin) begins a second into the file.
    void sharesOneFileWithThePicture()
    {
        DisplayKeeper display;
        ToneSource tone(1000.0);
        QVERIFY(tone.ready());
        QTemporaryDir dir;
        const QString path = dir.filePath("both.mkv");
        av::recorder::VideoRecorder video;
        av::recorder::VideoRecorderParams videoParams;
        videoParams.outputPath = path.toStdString();
        videoParams.format = "mkv";
        videoParams.width = 640;
        videoParams.height = 360;
        videoParams.preset = "ultrafast";
        QCOMPARE(video.initialize(videoParams), 0);
        AudioRecorder audio;
        QCOMPARE(audio.initialize(soundParams(path, "mkv", tone.source())), 0);

        auto muxer = std::make_shared<av::muxer::FileMuxer>();
        av::muxer::FileMuxerParams muxing;
        muxing.outputPath = path.toStdString();
        muxing.outputFormat = "mkv";
        av::muxer::StreamInfo picture = video.streamInfo();
        av::muxer::StreamInfo sound = audio.streamInfo();
        picture.index = 0;
        sound.index = 1;
        muxing.streams = {picture, sound};
        QCOMPARE(muxer->initialize(muxing), 0);
        video.attachMuxer(muxer, 0);
        audio.attachMuxer(muxer, 1);
        QCOMPARE(muxer->start(), 0);
        const int64_t origin = av::recorder::CaptureClock::nowUs();
        const auto sinceOrigin = [origin] { return (av::recorder::CaptureClock::nowUs() - origin) / 1e6; };
        const auto timeline = std::make_shared<av::recorder::RecordingTimeline>(origin, AVRational{1, 30});
        video.setTimeline(timeline, false);
        audio.setTimeline(timeline, false);
        QTRY_VERIFY_WITH_TIMEOUT(sinceOrigin() >= 0.5, 20000);
        QCOMPARE(audio.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(sinceOrigin() >= 1.0, 20000);
        const double videoDelay = sinceOrigin();
        QCOMPARE(video.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(video.getStatistics().elapsedSeconds >= 2.0, 30000);
        const double seconds = sinceOrigin();
        QCOMPARE(audio.stop(), 0);
        QCOMPARE(video.stop(), 0);
        QCOMPARE(muxer->close(), 0);

        const QJsonObject probed = mediacheck::probe(path);
        const QJsonObject v = mediacheck::streamOf(probed, "video");
        const QJsonObject a = mediacheck::streamOf(probed, "audio");
        QCOMPARE(v.value("codec_name").toString(), QString("h264"));
        QCOMPARE(a.value("codec_name").toString(), QString("aac"));
        const double videoStart = mediacheck::number(v, "start_time");
        QVERIFY2(qAbs(videoStart - videoDelay) <= 0.15,
                 qPrintable(QString("video starts at %1 s, started %2 s late").arg(videoStart).arg(videoDelay)));
        const double audioStart = mediacheck::number(a, "start_time");
        const double audioLength = mediacheck::decodeMono(path, 44100).size() / 44100.0;
        QVERIFY2(qAbs(audioStart) <= 0.1 && qAbs(audioLength - seconds) <= 0.3,
                 qPrintable(QString("sound from %1 s for %2 s, %3 s since the origin")
                                .arg(audioStart).arg(audioLength).arg(seconds)));
        const double duration = mediacheck::number(probed.value("format").toObject(), "duration");
        QVERIFY2(qAbs(duration - seconds) <= 0.5, qPrintable(QString("duration %1 s, wall %2 s").arg(duration).arg(seconds)));
    }
};

QTEST_GUILESS_MAIN(tst_AudioRecorder)
#include "tst_AudioRecorder.moc"
