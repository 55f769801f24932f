#include "common/PulseServer.h"
#include "common/TestXServer.h"
#include "framework/LogCapture.h"
#include "framework/MediaCheck.h"
#include "platform/TestWindow.h"

#include "framework/ErrorCode.h"
#include "recorder/AVRecorder.h"
#include "recorder/AvOffsets.h"
#include "recorder/AvSyncStimulus.h"
#include "recorder/CaptureClock.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <QScopeGuard>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

using av::recorder::AVRecorder;
using av::recorder::AVRecorderParams;
using av::recorder::RecorderState;

Q_DECLARE_METATYPE(AVRecorderParams)

namespace {

enum Op { Initialize, Start, Stop, Pause, Resume, Cleanup, SetEnabled };
constexpr int kAnyFailure = -1;

// Picture and sound into one file: a small corner of the test display (fast
// enough under the sanitizers) and the default source of the test's own
// sound server, which carries a 1 kHz tone.
AVRecorderParams bothParams(const QString& path, const QString& format = "mp4")
{
    AVRecorderParams params;
    params.outputPath = path.toStdString();
    params.format = format.toStdString();
    params.audioParams.format = params.format;
    params.videoParams.format = params.format;
    params.videoParams.width = 320;
    params.videoParams.height = 240;
    params.videoParams.codecName = "libx264";
    params.videoParams.preset = "ultrafast";
    params.videoParams.bitRate = 1000000;
    return params;
}

// Moves a fresh recorder into `state` the way a caller would.
void reach(AVRecorder& recorder, RecorderState state, const QString& path)
{
    if (state == RecorderState::Idle)
        return;
    QCOMPARE(recorder.initialize(bothParams(path)), 0);
    if (state == RecorderState::Initialized)
        return;
    QCOMPARE(recorder.start(), 0);
    if (state == RecorderState::Paused)
        QCOMPARE(recorder.pause(), 0);
    if (state == RecorderState::Stopped)
        QCOMPARE(recorder.stop(), 0);
}

// Stream durations as ffprobe reads them, by codec type.
double streamDuration(const QJsonObject& probed, const QString& type)
{
    return mediacheck::number(mediacheck::streamOf(probed, type), "duration");
}

// What decoding the whole file says on its error channel (empty: clean).
QByteArray decodeErrors(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
    if (!ffmpeg.waitForFinished(120000))
        return "ffmpeg did not finish";
    return ffmpeg.readAllStandardError() + (ffmpeg.exitCode() != 0 ? QByteArray("exit code not 0") : QByteArray());
}

// A finished file of both sides: two streams, decoding clean.
void checkBothStreamsClean(const QString& path)
{
    QCOMPARE(mediacheck::probe(path).value("streams").toArray().size(), 2);
    QCOMPARE(decodeErrors(path), QByteArray());
}

// Presentation times of the video packets, in seconds.
QList<double> videoPacketTimes(const QString& path)
{
    const QByteArray out = mediacheck::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                       "packet=pts_time", "-of", "csv=p=0", path});
    QList<double> times;
    for (const QByteArray& line : out.split('\n')) {
        bool ok = false;
        const double t = line.trimmed().toDouble(&ok);
        if (ok)
            times << t;
    }
    std::sort(times.begin(), times.end());
    return times;
}

void waitUntilRecorded(const AVRecorder& recorder, double seconds)
{
    QTRY_VERIFY_WITH_TIMEOUT(recorder.getAVStatistics().totalDurationSeconds >= seconds,
                             int(seconds * 1000) + 30000);
}

} // namespace

// The combined recorder against the test display and a sound server of its
// own whose default source plays a tone; files checked with ffprobe and by
// decoding.
class tst_AVRecorder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The encoders' summaries of every file would bury a failure's
        // lines in the run's output.
        av_log_set_level(AV_LOG_WARNING);
        QVERIFY2(m_display.connected(), "needs the test display");
        QString error;
        QVERIFY2(m_pulse.start(&error), qPrintable(error));
        QVERIFY(m_pulse.playTone("mic", 1000.0, 0.5));
    }

    void validation_data()
    {
        QTest::addColumn<AVRecorderParams>("params");
        QTest::addColumn<QString>("message");
        AVRecorderParams p = bothParams("out.mp4");
        p.enableAudio = p.enableVideo = false;
        QTest::newRow("both off") << p << "Both audio and video are disabled";
        QTest::newRow("no path") << bothParams("") << "Output path is empty";
        p = bothParams("out.mp4");
        p.audioParams.sampleRate = 0;
        QTest::newRow("audio rate 0") << p << "Invalid audio parameters";
        p = bothParams("out.mp4");
        p.videoParams.height = 0;
        QTest::newRow("video height 0") << p << "Invalid video parameters";
    }

    void validation()
    {
        QFETCH(AVRecorderParams, params);
        QFETCH(QString, message);
        LogCapture log;
        AVRecorder recorder;
        QCOMPARE(recorder.initialize(params), int(av::InvalidParameter));
        QVERIFY(log.contains(message.toStdString()));
        QCOMPARE(recorder.state(), RecorderState::Idle);
        QCOMPARE(recorder.startVideoCapture(), int(av::InvalidState)); // no side was made
        QCOMPARE(recorder.getPreviewFrame(), nullptr);
    }

    // Which operation each state accepts, and where it leads.
    void stateTable_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("to");
        const char* names[] = {"idle", "initialized", "recording", "paused", "stopped"};
        const char* ops[] = {"initialize", "start", "stop", "pause", "resume", "cleanup", "set enabled"};
        const int I = int(RecorderState::Idle), N = int(RecorderState::Initialized), R = int(RecorderState::Recording),
                  P = int(RecorderState::Paused), S = int(RecorderState::Stopped), X = int(av::InvalidState);
        // result, state after; per state: initialize, start, stop, pause, resume, cleanup, set enabled
        const int table[5][7][2] = {
            {{0, N}, {X, I}, {X, I}, {X, I}, {X, I}, {0, I}, {0, I}},
            {{0, N}, {0, R}, {X, N}, {X, N}, {X, N}, {0, I}, {0, N}},
            {{0, N}, {X, R}, {0, S}, {0, P}, {X, R}, {0, I}, {X, R}},
            {{0, N}, {X, P}, {0, S}, {X, P}, {0, R}, {0, I}, {0, P}},
            // Stopped sides refuse to start again: the first one's refusal.
            {{0, N}, {kAnyFailure, S}, {X, S}, {X, S}, {X, S}, {0, I}, {0, S}},
        };
        for (int from = 0; from < 5; ++from) {
            for (int op = 0; op < 7; ++op) {
                QTest::addRow("%s: %s", names[from], ops[op])
                    << from << op << table[from][op][0] << table[from][op][1];
            }
        }
    }

    void stateTable()
    {
        QFETCH(int, from);
        QFETCH(int, op);
        QFETCH(int, result);
        QFETCH(int, to);
        QTemporaryDir dir;
        AVRecorder recorder;
        reach(recorder, RecorderState(from), dir.filePath("table.mp4"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(int(recorder.state()), from);
        int got = 0;
        switch (op) {
        case Initialize: got = recorder.initialize(bothParams(dir.filePath("again.mp4"))); break;
        case Start: got = recorder.start(); break;
        case Stop: got = recorder.stop(); break;
        case Pause: got = recorder.pause(); break;
        case Resume: got = recorder.resume(); break;
        case Cleanup: recorder.cleanup(); break;
        case SetEnabled: got = recorder.setVideoEnabled(true); break;
        }
        if (result == kAnyFailure)
            QVERIFY2(got != 0, "accepted");
        else
            QCOMPARE(got, result);
        QCOMPARE(int(recorder.state()), to);
        // The synchronisation thread lives exactly while recording or paused.
        const bool running = to == int(RecorderState::Recording) || to == int(RecorderState::Paused);
        QCOMPARE(recorder.hasSyncThread(), running);
    }

    // Picture and sound for 3 s: one file, video stream 0 and audio stream
    // 1 of about the same length, decoding clean, the tone in the sound; the
    // synchronisation check saw both sides' written positions.
    void recordsOneFileWithBothStreams()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("both.mp4");
        AVRecorder recorder;
        AVRecorderParams params = bothParams(path);
        params.videoParams.width = 640;
        params.videoParams.height = 360;
        QCOMPARE(recorder.initialize(params), 0);
        QVERIFY(recorder.hasSynchronizer());
        QCOMPARE(recorder.start(), 0);
        waitUntilRecorded(recorder, 3.0);
        const av::recorder::AVRecorderStatistics live = recorder.getAVStatistics();
        QVERIFY2(live.syncStats.audioTimestamp > 1500 && live.syncStats.videoTimestamp > 1000,
                 qPrintable(QString("positions compared: audio %1 ms, video %2 ms")
                                .arg(live.syncStats.audioTimestamp).arg(live.syncStats.videoTimestamp)));
        QCOMPARE(live.syncStats.difference, live.syncStats.audioTimestamp - live.syncStats.videoTimestamp);
        QCOMPARE(recorder.stop(), 0);
        const av::recorder::AVRecorderStatistics stats = recorder.getAVStatistics();
        QVERIFY(stats.videoStats.framesProcessed > 30 && stats.audioStats.framesProcessed > 30);
        QCOMPARE(stats.combinedBytes, stats.audioStats.totalBytes + stats.videoStats.totalBytes);

        const QJsonObject probed = mediacheck::probe(path);
        const QJsonArray streams = probed.value("streams").toArray();
        QCOMPARE(streams.size(), 2);
        QCOMPARE(streams[0].toObject().value("codec_type").toString(), QString("video"));
        QCOMPARE(streams[1].toObject().value("codec_type").toString(), QString("audio"));
        const double video = streamDuration(probed, "video");
        const double audio = streamDuration(probed, "audio");
        QVERIFY2(video > 2.5 && qAbs(video - audio) <= 0.2,
                 qPrintable(QString("video %1 s, audio %2 s").arg(video).arg(audio)));
        QCOMPARE(decodeErrors(path), QByteArray());
        const double frequency = mediacheck::toneFrequencyByCycles(mediacheck::decodeMono(path, 44100), 44100);
        QVERIFY2(qAbs(frequency - 1000.0) <= 5.0, qPrintable(QString("tone at %1 Hz").arg(frequency)));
    }

    // A pause is cut out of both streams: no hole in the picture's times,
    // and both streams last the time recorded outside the pause.
    void pauseLeavesNoGap()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("paused.mp4");
        AVRecorder recorder;
        QCOMPARE(recorder.initialize(bothParams(path)), 0);
        QElapsedTimer wall;
        wall.start();
        QCOMPARE(recorder.start(), 0);
        waitUntilRecorded(recorder, 1.5);
        QCOMPARE(recorder.pause(), 0);
        QElapsedTimer paused;
        paused.start();
        QTRY_VERIFY_WITH_TIMEOUT(paused.elapsed() >= 1500, 20000);
        const qint64 pausedMs = paused.elapsed();
        QCOMPARE(recorder.resume(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(wall.elapsed() - pausedMs >= 3000, 30000);
        QCOMPARE(recorder.stop(), 0);
        const double active = (wall.elapsed() - pausedMs) / 1000.0;

        const QList<double> times = videoPacketTimes(path);
        QVERIFY(times.size() > 10);
        double widest = 0;
        for (int i = 1; i < times.size(); ++i)
            widest = qMax(widest, times[i] - times[i - 1]);
        QVERIFY2(widest < 0.4, qPrintable(QString("a gap of %1 s between pictures").arg(widest)));
        const QJsonObject probed = mediacheck::probe(path);
        const double video = streamDuration(probed, "video");
        const double audio = streamDuration(probed, "audio");
        QVERIFY2(qAbs(video - active) <= 0.5 && qAbs(audio - active) <= 0.5,
                 qPrintable(QString("video %1 s, audio %2 s, %3 s recorded").arg(video).arg(audio).arg(active)));
    }

    // Each side starts and stops on its own without moving the combined
    // state; stopping one side leaves the shared file to the other, which
    // goes on writing until it stops too.
    void sidesStartAndStopOnTheirOwn()
    {
        LogCapture log(av::utils::INFO);
        QTemporaryDir dir;
        const QString path = dir.filePath("sides.mkv");
        AVRecorder recorder;
        QCOMPARE(recorder.initialize(bothParams(path, "mkv")), 0);
        QCOMPARE(recorder.startVideoCapture(), 0);
        QCOMPARE(recorder.startVideoCapture(), 0);
        QVERIFY(log.contains("Video capture already started"));
        QCOMPARE(recorder.startAudioCapture(), 0);
        QVERIFY(recorder.isAudioRecording() && recorder.isVideoRecording());
        QCOMPARE(recorder.state(), RecorderState::Initialized);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.getAVStatistics().audioStats.elapsedSeconds >= 1.0, 30000);
        QCOMPARE(recorder.stopAudioCapture(), 0);
        QVERIFY(!recorder.isAudioActive() && recorder.isVideoRecording());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.getAVStatistics().videoStats.elapsedSeconds >= 3.0, 30000);
        QCOMPARE(recorder.stopVideoCapture(), 0);
        QCOMPARE(recorder.stopVideoCapture(), 0); // nothing left to stop
        QCOMPARE(recorder.state(), RecorderState::Initialized);
        recorder.cleanup(); // finishes the file

        const QJsonObject probed = mediacheck::probe(path);
        QCOMPARE(probed.value("streams").toArray().size(), 2);
        const double video = mediacheck::number(probed.value("format").toObject(), "duration");
        const std::vector<int16_t> sound = mediacheck::decodeMono(path, 44100);
        const double audio = sound.size() / 44100.0;
        QVERIFY2(video >= 2.5 && audio >= 0.5 && audio <= video - 1.5,
                 qPrintable(QString("video %1 s, audio %2 s").arg(video).arg(audio)));
        QCOMPARE(decodeErrors(path), QByteArray());
    }

    // A video side that will not start (it already runs on its own) makes
    // start undo the audio start: the audio side is stopped again and the
    // combined state stays.
    void failedVideoStartUndoesAudio()
    {
        LogCapture log(av::utils::INFO);
        QTemporaryDir dir;
        AVRecorder recorder;
        QCOMPARE(recorder.initialize(bothParams(dir.filePath("undo.mp4"))), 0);
        QCOMPARE(recorder.startVideoCapture(), 0);
        QCOMPARE(recorder.start(), int(av::InvalidState));
        QVERIFY(log.contains("Failed to start video recording: 11"));
        QVERIFY(log.contains("Audio recording stopped"));
        QVERIFY(!recorder.isAudioActive());
        QVERIFY(recorder.isVideoRecording());
        QCOMPARE(recorder.state(), RecorderState::Initialized);
    }

    // With the audio side stopped on its own, pause and resume still move
    // the combined state but report the side's refusal; stop too, and the
    // file is finished all the same.
    void pauseWithOneSideStopped()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("half.mp4");
        AVRecorder recorder;
        QCOMPARE(recorder.initialize(bothParams(path)), 0);
        QCOMPARE(recorder.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.getAVStatistics().audioStats.framesProcessed > 10, 30000);
        QCOMPARE(recorder.stopAudioCapture(), 0);
        QCOMPARE(recorder.pause(), int(av::InvalidState));
        QCOMPARE(recorder.state(), RecorderState::Paused);
        QCOMPARE(recorder.resume(), int(av::InvalidState));
        QCOMPARE(recorder.state(), RecorderState::Recording);
        QCOMPARE(recorder.stop(), int(av::InvalidState));
        QCOMPARE(recorder.state(), RecorderState::Stopped);
        checkBothStreamsClean(path);
    }

    // A side disabled while paused is left alone by resume and stop, but it
    // cannot outlive the file it writes into: it ends with it.
    void disabledSideEndsWithTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("disabled.mp4");
        AVRecorder recorder;
        QCOMPARE(recorder.initialize(bothParams(path)), 0);
        QCOMPARE(recorder.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.getAVStatistics().videoStats.framesProcessed > 10, 30000);
        QCOMPARE(recorder.pause(), 0);
        QCOMPARE(recorder.setVideoEnabled(false), 0);
        QCOMPARE(recorder.resume(), 0);
        QVERIFY(recorder.isVideoActive() && !recorder.isVideoRecording()); // still paused
        QCOMPARE(recorder.stop(), 0);
        QVERIFY(!recorder.isVideoActive());
        checkBothStreamsClean(path);
    }

    // Audio off: one side, its own file, no synchroniser and no thread; the
    // audio operations find no side.
    void videoAlone()
    {
        LogCapture log(av::utils::INFO);
        QTemporaryDir dir;
        const QString path = dir.filePath("video.mp4");
        AVRecorderParams params = bothParams(path);
        params.enableAudio = false;
        AVRecorder recorder;
        QCOMPARE(recorder.initialize(params), 0);
        QVERIFY(!recorder.hasSynchronizer());
        QCOMPARE(recorder.startAudioCapture(), int(av::InvalidState));
        QVERIFY(log.contains("Audio recorder not initialized"));
        QCOMPARE(recorder.start(), 0);
        QVERIFY(!recorder.hasSyncThread());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.getAVStatistics().videoStats.framesProcessed > 0, 30000);
        AVFrame* preview = recorder.getPreviewFrame();
        QVERIFY(preview && preview->width == 320);
        av_frame_free(&preview);
        QCOMPARE(recorder.stop(), 0);
        const QJsonArray streams = mediacheck::probe(path).value("streams").toArray();
        QCOMPARE(streams.size(), 1);
        QCOMPARE(streams[0].toObject().value("codec_type").toString(), QString("video"));
    }

    // The recording begins when it was asked for, not when its devices had
    // opened: the file covers the time since then, its first picture
    // standing from the start and silence before the first sound.
    void fileStartsWhenAskedFor()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("asked.mp4");
        AVRecorder recorder;
        QCOMPARE(recorder.initialize(bothParams(path)), 0);
        const int64_t asked = av::recorder::CaptureClock::nowUs() - 1500000;
        recorder.setStartTime(asked);
        QCOMPARE(recorder.start(), 0);
        waitUntilRecorded(recorder, 1.0);
        const double sinceAsked = (av::recorder::CaptureClock::nowUs() - asked) / 1e6;
        QCOMPARE(recorder.stop(), 0);
        const QJsonObject probed = mediacheck::probe(path);
        const double duration = mediacheck::number(probed.value("format").toObject(), "duration");
        QVERIFY2(qAbs(duration - sinceAsked) <= 0.3,
                 qPrintable(QString("file of %1 s, %2 s since it was asked for").arg(duration).arg(sinceAsked)));
        for (const char* type : {"video", "audio"}) {
            const double start = mediacheck::number(mediacheck::streamOf(probed, type), "start_time");
            QVERIFY2(qAbs(start) <= 0.05, qPrintable(QString("%1 starts at %2 s").arg(type).arg(start)));
        }
    }

    // Picture and sound stay together across pauses: against a screen that
    // flashes and a sound that beeps at the same instants, each beep comes
    // as late after its flash after a resume as before it, within one audio
    // frame (23 ms), wherever the pause and the resume fell against the
    // sound's packets and the picture's frames. A flash drawn or grabbed
    // late on a loaded machine shows a picture interval late, never early,
    // and so makes its offset (beep minus flash) smaller, never larger: each
    // stretch is measured by its upper quartile, not its median (and not its
    // very largest offset, which one stray beep could set).
    void pausesKeepSoundWithPicture()
    {
        TestXServer screen(QSize(320, 240));
        QString error;
        QVERIFY2(screen.start(&error), qPrintable(error));
        m_pulse.stopTones(); // the beeps alone on the recorded source
        const auto restoreTone = qScopeGuard([this] { m_pulse.playTone("mic", 1000.0, 0.5); });
        AvSyncStimulus stimulus("mic");
        QVERIFY2(stimulus.error().empty(), stimulus.error().c_str());
        constexpr double kPeriod = 0.4;
        std::atomic<bool> done{false};
        std::thread playing([&] { stimulus.run(120, kPeriod, 0.06, &done); });
        const auto stopPlaying = qScopeGuard([&] {
            done = true;
            playing.join();
        });

        QTemporaryDir dir;
        const QString path = dir.filePath("pauses.mp4");
        AVRecorder recorder;
        // Sixty pictures a second place a flash to within 17 ms, less than
        // the tolerance: a flash seen one picture late is not a shift.
        AVRecorderParams params = bothParams(path);
        params.videoParams.fps = 60;
        QCOMPARE(recorder.initialize(params), 0);
        QElapsedTimer recorded;
        QCOMPARE(recorder.start(), 0);
        recorded.start();
        constexpr qint64 kSegmentMs = 2400;
        const qint64 pausesMs[] = {890, 1270};
        QList<double> cuts; // where each pause falls in the file, seconds
        qint64 inFile = 0;
        for (const qint64 pauseMs : pausesMs) {
            QTRY_VERIFY_WITH_TIMEOUT(recorded.elapsed() >= kSegmentMs, 30000);
            QCOMPARE(recorder.pause(), 0);
            inFile += recorded.elapsed();
            cuts << inFile / 1000.0;
            QElapsedTimer paused;
            paused.start();
            QTRY_VERIFY_WITH_TIMEOUT(paused.elapsed() >= pauseMs, 30000);
            QCOMPARE(recorder.resume(), 0);
            recorded.restart();
        }
        QTRY_VERIFY_WITH_TIMEOUT(recorded.elapsed() >= kSegmentMs, 30000);
        QCOMPARE(recorder.stop(), 0);

        const AvOffsets measured = measureAvOffsets(path.toStdString(), kPeriod / 2);
        QVERIFY2(measured.error.empty(), measured.error.c_str());
        // The offsets of each stretch between pauses, away from its ends.
        std::vector<QList<double>> stretches(size_t(cuts.size() + 1));
        QStringList seen;
        for (const AvOffsets::Pair& pair : measured.pairs) {
            seen << QString("%1:%2").arg(pair.time, 0, 'f', 2).arg(pair.offsetMs, 0, 'f', 0);
            int stretch = 0;
            bool nearCut = false;
            for (const double cut : cuts) {
                stretch += pair.time >= cut ? 1 : 0;
                nearCut = nearCut || qAbs(pair.time - cut) < 0.3;
            }
            if (!nearCut)
                stretches[size_t(stretch)] << pair.offsetMs;
        }
        QList<double> upperQuartiles;
        for (QList<double> offsets : stretches) {
            QVERIFY2(offsets.size() >= 2, qPrintable(seen.join(' ')));
            std::sort(offsets.begin(), offsets.end(), std::greater<double>());
            upperQuartiles << offsets[offsets.size() / 4];
        }
        for (int i = 1; i < upperQuartiles.size(); ++i)
            QVERIFY2(qAbs(upperQuartiles[i] - upperQuartiles[i - 1]) <= 23.0,
                     qPrintable(QString("offset %1 ms before pause %2, %3 ms after; pairs %4")
                                    .arg(upperQuartiles[i - 1]).arg(i).arg(upperQuartiles[i]).arg(seen.join(' '))));
    }

private:
    DisplayKeeper m_display;
    PulseServer m_pulse;
};

QTEST_GUILESS_MAIN(tst_AVRecorder)
#include "tst_AVRecorder.moc"
