#include "common/TestHelpers.h"
#include "common/TestVolume.h"
#include "common/TestXServer.h"
#include "framework/LogCapture.h"
#include "framework/MediaCheck.h"
#include "recorder/RecordFor.h"
#include "platform/TestWindow.h"

#include "framework/ErrorCode.h"
#include "recorder/VideoRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>

using av::recorder::RecorderState;
using av::recorder::VideoRecorder;
using av::recorder::VideoRecorderParams;

Q_DECLARE_METATYPE(VideoRecorderParams)

namespace {

VideoRecorderParams screenParams(const QString& path, const QString& format)
{
    VideoRecorderParams params;
    params.outputPath = path.toStdString();
    params.format = format.toStdString();
    params.codecName = "libx264";
    // Keeps up in real time under the sanitizers on a loaded machine.
    params.preset = "ultrafast";
    params.bitRate = 4000000;
    return params;
}

// What ffprobe reads back: codec, size, duration and decoded pictures.
struct Probed {
    QString codec;
    int width = 0;
    int height = 0;
    double duration = 0;
    int decoded = 0;
    int packets = 0;
};

Probed probeVideo(const QString& path)
{
    const QJsonObject probed = mediacheck::probe(path);
    const QJsonObject stream = mediacheck::streamOf(probed, "video");
    Probed result;
    result.codec = stream.value("codec_name").toString();
    result.width = stream.value("width").toInt();
    result.height = stream.value("height").toInt();
    result.duration = mediacheck::number(probed.value("format").toObject(), "duration");
    result.decoded = stream.value("nb_read_frames").toString().toInt();
    int exitCode = -1;
    const QByteArray packets = mediacheck::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets",
                                                          "-show_entries", "stream=nb_read_packets", "-of",
                                                          "csv=p=0", path},
                                               &exitCode);
    result.packets = packets.trimmed().toInt();
    return result;
}

// Holds the recorder's processing thread at its per-frame DEBUG line until
// released: a log sink runs on the logging thread, so blocking in it blocks
// that thread (and, through the logger's mutex, any other that logs).
class HeldEncoding {
public:
    HeldEncoding()
        : previousLevel_(av::utils::Logger::instance().level())
    {
        auto sink = std::make_unique<Gate>(this);
        sink_ = sink.get();
        av::utils::Logger::instance().addSink(std::move(sink));
        av::utils::Logger::instance().setMinLevel(av::utils::DEBUG);
    }
    ~HeldEncoding()
    {
        release();
        av::utils::Logger::instance().removeSink(sink_);
        av::utils::Logger::instance().setMinLevel(previousLevel_);
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        condition_.notify_all();
    }

private:
    class Gate : public av::utils::LogSink {
    public:
        explicit Gate(HeldEncoding* owner)
            : owner_(owner)
        {
        }
        void write(int, const std::string& line) override
        {
            if (line.find("准备编码帧") == std::string::npos)
                return;
            std::unique_lock<std::mutex> lock(owner_->mutex_);
            owner_->condition_.wait(lock, [this] { return owner_->released_; });
        }

    private:
        HeldEncoding* owner_;
    };

    int previousLevel_;
    Gate* sink_ = nullptr; // owned by the logger while registered
    std::mutex mutex_;
    std::condition_variable condition_;
    bool released_ = false;
};

} // namespace

// The video recorder against the test display: files checked with ffprobe.
class tst_VideoRecorder : public QObject {
    Q_OBJECT

    DisplayKeeper display_;

private slots:
    void initTestCase() { QVERIFY2(display_.connected(), "needs the test display"); }

    void validation_data()
    {
        QTest::addColumn<VideoRecorderParams>("params");
        QTest::addColumn<QString>("message");
        VideoRecorderParams p = screenParams("out.mp4", "mp4");
        p.fps = 0;
        QTest::newRow("0 fps") << p << "Invalid frame rate: 0";
        p.fps = 121;
        QTest::newRow("121 fps") << p << "Invalid frame rate: 121";
        p = screenParams("out.mp4", "mp4");
        p.width = 0;
        QTest::newRow("width 0") << p << "Invalid video dimensions: 0x1080";
        p = screenParams("", "mp4");
        QTest::newRow("no path") << p << "Output path is empty";
    }

    void validation()
    {
        QFETCH(VideoRecorderParams, params);
        QFETCH(QString, message);
        LogCapture log;
        VideoRecorder recorder;
        QCOMPARE(recorder.initialize(params), int(av::InvalidParameter));
        QVERIFY(log.contains(message.toStdString()));
        QCOMPARE(recorder.state(), RecorderState::Idle);
        QCOMPARE(recorder.start(), int(av::InvalidState));
        QCOMPARE(recorder.stop(), int(av::InvalidState));
    }

    // The screen for 3 s: h264 1920x1080 lasting the wall time, up to 30
    // pictures a second, every picture decodable, as many as the recorder
    // counted as accepted.
    void recordsTheScreen_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("mp4") << "mp4";
        QTest::newRow("mkv") << "mkv";
    }

    void recordsTheScreen()
    {
        QFETCH(QString, format);
        QTemporaryDir dir;
        const QString path = dir.filePath("screen." + format);
        VideoRecorder recorder;
        QCOMPARE(recorder.initialize(screenParams(path, format)), 0);
        QCOMPARE(recorder.state(), RecorderState::Initialized);
        double wall = 0;
        recordFor(recorder, 3.0, &wall);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(recorder.state(), RecorderState::Stopped);
        const Probed probed = probeVideo(path);
        QCOMPARE(probed.codec, QString("h264"));
        QCOMPARE(probed.width, 1920);
        QCOMPARE(probed.height, 1080);
        QVERIFY2(qAbs(probed.duration - wall) <= 0.5,
                 qPrintable(QString("duration %1 s, wall %2 s").arg(probed.duration).arg(wall)));
        // Never more than one picture a frame interval; at least ten a second
        // even on a loaded machine (the rate itself is measured by
        // bench/run_screen_record.sh).
        QVERIFY2(probed.decoded >= int(wall * 10) && probed.decoded <= int(wall * 30) + 3,
                 qPrintable(QString("%1 pictures in %2 s").arg(probed.decoded).arg(wall)));
        QCOMPARE(probed.decoded, probed.packets);
        const av::recorder::RecorderStatistics stats = recorder.getStatistics();
        QCOMPARE(uint64_t(probed.decoded), stats.framesProcessed);
        QCOMPARE(stats.framesFailed, uint64_t(0));
        QVERIFY(stats.totalBytes > 0);
        // Stopped is final for this recorder: its parts refuse to start again.
        QVERIFY(recorder.start() != 0);
        QCOMPARE(recorder.stop(), int(av::InvalidState));
    }

    // A screen of 1600x1000: a recording asked to fit the source takes the
    // screen's size; a size that fits is recorded as asked; one larger than
    // the screen is refused, saying why.
    void areaAgainstTheScreen_data()
    {
        QTest::addColumn<bool>("fit");
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<QSize>("recorded"); // empty: refused
        QTest::addColumn<QString>("reason");
        QTest::newRow("the source's size") << true << QSize(1920, 1080) << QSize(1600, 1000) << QString();
        QTest::newRow("a size that fits") << false << QSize(800, 600) << QSize(800, 600) << QString();
        QTest::newRow("larger than the screen") << false << QSize(1920, 1080) << QSize()
                                                << "录制区域 1920x1080（位置 0,0）超出屏幕 1600x1000";
    }

    void areaAgainstTheScreen()
    {
        QFETCH(bool, fit);
        QFETCH(QSize, asked);
        QFETCH(QSize, recorded);
        QFETCH(QString, reason);
        TestXServer screen(QSize(1600, 1000));
        QString error;
        QVERIFY2(screen.start(&error), qPrintable(error));
        QTemporaryDir dir;
        const QString path = dir.filePath("area.mp4");
        VideoRecorderParams params = screenParams(path, "mp4");
        params.fitToSource = fit;
        params.width = asked.width();
        params.height = asked.height();
        VideoRecorder recorder;
        const int result = recorder.initialize(params);
        if (recorded.isEmpty()) {
            QCOMPARE(result, int(av::InvalidParameter));
            QCOMPARE(QString::fromStdString(recorder.failureReason()), reason);
            QCOMPARE(recorder.state(), RecorderState::Idle);
            return;
        }
        QCOMPARE(result, 0);
        QCOMPARE(QSize(recorder.videoParams().width, recorder.videoParams().height), recorded);
        QCOMPARE(recorder.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.getStatistics().framesProcessed >= 3, 20000);
        QCOMPARE(recorder.stop(), 0);
        const Probed probed = probeVideo(path);
        QCOMPARE(QSize(probed.width, probed.height), recorded);
    }

    // A window by its handle: the file has the requested size.
    void recordsAWindow_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("mp4") << "mp4";
        QTest::newRow("mkv") << "mkv";
    }

    void recordsAWindow()
    {
        QFETCH(QString, format);
        TestWindow::Options options;
        options.title = "recorded window " + std::to_string(QCoreApplication::applicationPid());
        options.width = 400;
        options.height = 300;
        TestWindow window(options);
        QVERIFY(window.viewable());
        QTemporaryDir dir;
        const QString path = dir.filePath("window." + format);
        VideoRecorderParams params = screenParams(path, format);
        params.capturerType = 1;
        params.windowHandle = window.id();
        params.width = 640;
        params.height = 480;
        VideoRecorder recorder;
        QCOMPARE(recorder.initialize(params), 0);
        double wall = 0;
        recordFor(recorder, 1.5, &wall);
        if (QTest::currentTestFailed())
            return;
        const Probed probed = probeVideo(path);
        QCOMPARE(probed.width, 640);
        QCOMPARE(probed.height, 480);
        QVERIFY2(qAbs(probed.duration - wall) <= 0.5,
                 qPrintable(QString("duration %1 s, wall %2 s").arg(probed.duration).arg(wall)));
    }

    // The output's volume runs full while recording: the next write fails
    // (the file is flushed each second), the failure reaches the error
    // callback once, with words for the user, and stop says the file is not
    // whole. What had reached the disk whole stays readable.
    void unfinishedFileIsNoSuccess()
    {
        TestVolume volume(8 << 20);
        QVERIFY(volume.isValid());
        const QString path = volume.filePath("full.mp4");
        VideoRecorderParams params = screenParams(path, "mp4");
        params.width = 320;
        params.height = 180;
        VideoRecorder recorder;
        std::mutex mutex;
        std::vector<std::pair<int, QString>> failures;
        recorder.errorCallback = [&](int code, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            failures.emplace_back(code, QString::fromStdString(message));
        };
        QCOMPARE(recorder.initialize(params), 0);
        QCOMPARE(recorder.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(mediacheck::videoFrames(path) > 0, 20000);
        QVERIFY(volume.exhaust(path));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.failureReported(), 20000);
        const int stopped = recorder.stop();
        QCOMPARE(recorder.state(), RecorderState::Stopped);
        QVERIFY2(stopped == AVERROR(ENOSPC) || stopped == AVERROR(EFBIG), qPrintable(QString::number(stopped)));
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(failures.size(), size_t(1));
        QCOMPARE(failures[0].first, stopped);
        QCOMPARE(failures[0].second, "写入录制文件失败: " + QString::fromStdString(av::utils::ffmpegErrorString(stopped)));
        // No fragment index cut short, which would keep the file from
        // opening.
        QCOMPARE(TestHelpers::cutMp4Index(path), QString());
        QVERIFY(mediacheck::videoFrames(path) > 0);
    }

    // "h264" asks for the best encoder: the one that actually opened (the
    // hardware ones cannot here) is what the recorder reports.
    void reportsTheEncoderThatOpened()
    {
        LogCapture log(av::utils::INFO);
        QTemporaryDir dir;
        VideoRecorderParams params = screenParams(dir.filePath("auto.mp4"), "mp4");
        params.codecName = "h264";
        params.width = 320;
        params.height = 240;
        VideoRecorder recorder;
        QCOMPARE(recorder.initialize(params), 0);
        QVERIFY(log.countPrefix("Auto-selected encoder: ") == 1);
        QCOMPARE(QString::fromStdString(recorder.videoParams().codecName), QString("libx264"));
        QVERIFY(log.contains("Updated videoParams_.codecName to: libx264"));
        QCOMPARE(recorder.streamInfo().codecId, int(AV_CODEC_ID_H264));
        QVERIFY(recorder.streamInfo().codecParameters && recorder.streamInfo().codecParameters->extradata_size > 0);
    }

    // Preview frames: none before the first encoded frame, then a new,
    // independent reference on every call.
    void latestFrameReferences()
    {
        QTemporaryDir dir;
        VideoRecorderParams params = screenParams(dir.filePath("preview.mkv"), "mkv");
        params.width = 320;
        params.height = 240;
        VideoRecorder recorder;
        QCOMPARE(recorder.initialize(params), 0);
        QCOMPARE(recorder.getLatestFrame(), static_cast<AVFrame*>(nullptr));
        QCOMPARE(recorder.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.getStatistics().framesProcessed >= 2, 20000);
        AVFrame* first = recorder.getLatestFrame();
        AVFrame* second = recorder.getLatestFrame();
        QVERIFY(first && second && first != second);
        QCOMPARE(first->width, 320);
        av_frame_free(&first);
        QCOMPARE(second->height, 240);
        QVERIFY(second->buf[0] && second->data[0][0] == second->data[0][0]);
        av_frame_free(&second);
        QCOMPARE(recorder.stop(), 0);
    }

    // Stopping with a backlog: the processing thread is held (at its
    // per-frame log line) until the queue has overflowed, then released
    // just before stop. The frames still queued and those the encoder holds
    // all reach the file: every frame the queue took in and did not drop.
    void stopLosesNoQueuedFrame()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("backlog.mkv");
        VideoRecorder recorder;
        QCOMPARE(recorder.initialize(screenParams(path, "mkv")), 0);
        HeldEncoding held;
        QElapsedTimer wall;
        wall.start();
        QCOMPARE(recorder.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.queueStatistics().totalDropped > 0, 30000);
        held.release();
        const double seconds = wall.elapsed() / 1000.0;
        QCOMPARE(recorder.stop(), 0);
        const Probed probed = probeVideo(path);
        const av::recorder::RecorderStatistics stats = recorder.getStatistics();
        const av::utils::FrameQueueStatistics queue = recorder.queueStatistics();
        QCOMPARE(stats.framesProcessed, queue.totalEnqueued - queue.totalDropped);
        QCOMPARE(uint64_t(probed.decoded), stats.framesProcessed);
        QVERIFY2(qAbs(probed.duration - seconds) <= 0.5,
                 qPrintable(QString("duration %1 s, wall %2 s").arg(probed.duration).arg(seconds)));
    }

    // Paused time is cut out of the file.
    void pauseCutsTheTime()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("paused.mp4");
        VideoRecorderParams params = screenParams(path, "mp4");
        params.width = 640;
        params.height = 360;
        VideoRecorder recorder;
        QCOMPARE(recorder.initialize(params), 0);
        QElapsedTimer wall;
        wall.start();
        QCOMPARE(recorder.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.getStatistics().elapsedSeconds >= 1.0, 20000);
        QCOMPARE(recorder.pause(), 0);
        QCOMPARE(recorder.pause(), int(av::InvalidState));
        QElapsedTimer paused;
        paused.start();
        QTRY_VERIFY_WITH_TIMEOUT(paused.elapsed() >= 1500, 20000); // the length of the pause itself
        const uint64_t atResume = recorder.getStatistics().framesProcessed;
        QCOMPARE(recorder.resume(), 0);
        const double pausedSeconds = paused.elapsed() / 1000.0;
        QTRY_VERIFY_WITH_TIMEOUT(recorder.getStatistics().framesProcessed >= atResume + 15, 20000);
        const double total = wall.elapsed() / 1000.0;
        QCOMPARE(recorder.stop(), 0);
        const Probed probed = probeVideo(path);
        QVERIFY2(qAbs(probed.duration - (total - pausedSeconds)) <= 0.5,
                 qPrintable(QString("duration %1 s, recorded %2 s").arg(probed.duration).arg(total - pausedSeconds)));
    }
};

QTEST_GUILESS_MAIN(tst_VideoRecorder)
#include "tst_VideoRecorder.moc"
