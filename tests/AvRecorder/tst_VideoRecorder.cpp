#include "AvRecorder/recorder/VideoRecorder.h"

#include "AvRecorder/basic/FrameCopyMutex.h"
#include "AvRecorder/capturer/video/CaptureSources.h"
#include "AvRecorder/capturer/video/IVideoCapturer.h"
#include "AvRecorder/capturer/video/wgc/WgcHost.h"
#include "AvRecorder/muxer/AvMuxer.h"
#include "TestDisplay.h"
#include "common/TestHelpers.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace avrecorder::video;

// The picture road of the presenter against a private Xvfb whose root shows
// the test pattern: a 640x360 monitor captured, encoded at 30 fps into MP4.
class tst_VideoRecorder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void edgeCases();
    void recordsTheMonitor();
    void lossRateWhenNothingTakesThePicture();
    void lateTicksKeepTheWallClock();
    void switchingSourcesWhileRecording();

private:
    int monitorIndex() const;
    // Opens `muxer` on the MP4 file `name`, loads it, writes its header and
    // starts recording; the path, or empty on failure.
    QString startRecording(VideoRecorder &recorder, AvMuxer &muxer, const QString &name);
    TestDisplay m_display;
    QTemporaryDir m_dir;
    xcb_window_t m_window = 0;
};

int tst_VideoRecorder::monitorIndex() const
{
    const auto &monitors = GetMonitors(true);
    for (size_t i = 0; i < monitors.size(); ++i) {
        if (monitors[i].rect.width() == 640 && monitors[i].rect.height() == 360)
            return int(i);
    }
    return -1;
}

QString tst_VideoRecorder::startRecording(VideoRecorder &recorder, AvMuxer &muxer, const QString &name)
{
    const QString file = m_dir.filePath(name);
    const bool started = muxer.Open(file.toStdString(), "mp4") && recorder.LoadMuxer(muxer) && muxer.WriteHeader()
        && recorder.StartRecord();
    return started ? file : QString();
}

void tst_VideoRecorder::initTestCase()
{
    QString error;
    QVERIFY2(m_display.start(&error), qPrintable(error));
    InitWgcHost();  // as the client does at start-up, for the "WGC" method
    m_display.paintRoot();
    QVERIFY(m_display.xrandr({"--setmonitor", "LC-SMALL", "640/170x360/100+0+0", "none"}));
    m_display.movePointer(1900, 1070);  // away from what is captured
    m_window = m_display.createWindow({800, 400, 320, 240}, QStringLiteral("Board"), true, false, 0x2060c0, true);
    m_display.sync();
    QVERIFY(monitorIndex() >= 0);
}

void tst_VideoRecorder::cleanupTestCase()
{
    m_display.destroy(m_window);
}

void tst_VideoRecorder::edgeCases()
{
    VideoRecorder recorder;
    VideoEncoderSettings settings{1000000, 800, 600, 30, "libx264"};
    QVERIFY(!recorder.Open(int(GetMonitors(true).size()), settings, CaptureDxgi));
    QVERIFY(!recorder.GetRenderFrame());
    // An unknown method opens no capturer: black pictures of the settings' size.
    QVERIFY(recorder.Open(monitorIndex(), settings, 7));
    QVERIFY(!recorder.HasCapturer());
    QCOMPARE(settings.width, 800);
    const AVFrame *frame = recorder.GetRenderFrame();
    QVERIFY(frame);
    QCOMPARE(frame->width, 800);
    QVERIFY(!recorder.StartRecord());  // no muxer
    QCOMPARE(recorder.GetLossRate(), -1.0);
    recorder.Close();

    // A frame rate of 0 would spin the capture thread: it counts as 1.
    settings.fps = 0;
    QVERIFY(recorder.Open(monitorIndex(), settings, CaptureDxgi));
    QCOMPARE(settings.fps, 1);
    QCOMPARE(settings.width, 640);
    QCOMPARE(settings.height, 360);
}

void tst_VideoRecorder::recordsTheMonitor()
{
    VideoRecorder recorder;
    VideoEncoderSettings settings{2000000, 1920, 1080, 30, "libx264"};
    QVERIFY(recorder.Open(monitorIndex(), settings, CaptureDxgi));
    QCOMPARE(settings.width, 640);
    QCOMPARE(settings.height, 360);

    const QString file = m_dir.filePath(QStringLiteral("monitor.mp4"));
    AvMuxer muxer;
    QVERIFY(muxer.Open(file.toStdString(), "mp4"));
    QVERIFY(recorder.LoadMuxer(muxer));
    QVERIFY(recorder.LoadMuxer(muxer));
    QVERIFY(muxer.WriteHeader());
    QElapsedTimer wall;
    wall.start();
    QVERIFY(recorder.StartRecord());
    QCOMPARE(recorder.GetEncoderName(muxer), std::string("libx264"));
    QCOMPARE(recorder.GetLossRate(), -1.0);
    // 100 ticks at 30 fps, then a rate.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.GetLossRate() >= 0, 10000);
    QVERIFY(wall.elapsed() > 3000);
    // The muxer takes every picture; only a tick the loaded machine ran far
    // too late is skipped and counted.
    QVERIFY2(recorder.GetLossRate() < 0.1, qPrintable(QString::number(recorder.GetLossRate())));
    {
        const AVFrame *preview = recorder.GetRenderFrame();
        QVERIFY(preview);
        QString where;
        QVERIFY2(matches(preview, TestDisplay::pattern, &where), qPrintable(where));
    }
    recorder.StopRecord();
    const double seconds = wall.elapsed() / 1000.0;
    QVERIFY(recorder.UnloadMuxer(muxer));
    muxer.Close();

    const QJsonObject v = TestHelpers::ffprobe(file).value("streams").toArray().at(0).toObject();
    QCOMPARE(v.value("codec_name").toString(), QStringLiteral("h264"));
    QCOMPARE(v.value("width").toInt(), 640);
    QCOMPARE(v.value("height").toInt(), 360);
    QCOMPARE(v.value("r_frame_rate").toString(), QStringLiteral("30/1"));
    const double duration = v.value("duration").toString().toDouble();
    QVERIFY2(qAbs(duration - seconds) < 0.5, qPrintable(QStringLiteral("%1 s in %2 s").arg(duration).arg(seconds)));
}

void tst_VideoRecorder::lossRateWhenNothingTakesThePicture()
{
    VideoRecorder recorder;
    VideoEncoderSettings settings{1000000, 1920, 1080, 60, "libx264"};
    QVERIFY(recorder.Open(monitorIndex(), settings, CaptureDxgi));
    // A muxer whose header is never written takes nothing.
    AvMuxer muxer;
    QVERIFY(muxer.Open(m_dir.filePath(QStringLiteral("never.mp4")).toStdString(), "mp4"));
    QVERIFY(recorder.LoadMuxer(muxer));
    QVERIFY(recorder.StartRecord());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.GetLossRate() >= 0, 10000);
    QCOMPARE(recorder.GetLossRate(), 1.0);
    recorder.StopRecord();
    recorder.UnloadMuxer(muxer);
}

// Encode ticks that take longer than a frame (here: a rate no encoder keeps
// up with) skip the ticks they missed instead of running them late: every
// picture keeps the time it was due, so the file lasts as long as the wall
// time it ran, and every skipped tick counts as dropped.
void tst_VideoRecorder::lateTicksKeepTheWallClock()
{
    VideoRecorder recorder;
    VideoEncoderSettings settings{1000000, 1920, 1080, 1000, "libx264"};
    QVERIFY(recorder.Open(monitorIndex(), settings, CaptureDxgi));
    AvMuxer muxer;
    QElapsedTimer wall;
    wall.start();
    const QString file = startRecording(recorder, muxer, QStringLiteral("late.mp4"));
    QVERIFY(!file.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.GetLossRate() >= 0, 10000);
    // Outputs must run for a while of wall time to be measured against it.
    QVERIFY(TestHelpers::waitFor([&] { return wall.elapsed() >= 2500; }, 10000));
    const double lossRate = recorder.GetLossRate();
    recorder.StopRecord();
    const double seconds = wall.elapsed() / 1000.0;
    recorder.UnloadMuxer(muxer);
    muxer.Close();
    QVERIFY2(lossRate > 0.1, qPrintable(QString::number(lossRate)));

    const QJsonObject v = TestHelpers::ffprobe(file).value("streams").toArray().at(0).toObject();
    const double duration = v.value("duration").toString().toDouble();
    QVERIFY2(qAbs(duration - seconds) < 0.5, qPrintable(QStringLiteral("%1 s in %2 s").arg(duration).arg(seconds)));
}

// Sources switch under a running capture and encode: the capturer in use is
// never destroyed under the capture thread, and the picture the encoders
// read is never freed or changed under them (the window's BGR24 pictures
// replace the monitor's NV12 render frame and back).
void tst_VideoRecorder::switchingSourcesWhileRecording()
{
    VideoRecorder recorder;
    VideoEncoderSettings settings{1000000, 1920, 1080, 60, "libx264"};
    QVERIFY(recorder.Open(monitorIndex(), settings, CaptureWgc));
    AvMuxer muxer;
    const QString file = startRecording(recorder, muxer, QStringLiteral("switching.mp4"));
    QVERIFY(!file.isEmpty());

    const auto renderFormat = [&recorder] {
        const AVFrame *f = recorder.GetRenderFrame();
        return f ? QSize(f->width, f->height) : QSize();
    };
    const auto isWindowPicture = [&recorder] {
        const AVFrame *f = recorder.GetRenderFrame();
        return f && f->format == AV_PIX_FMT_BGR24 && f->width == 320 && f->height == 240;
    };
    for (int round = 0; round < 40; ++round) {
        recorder.SetSource(platform::NativeWindow(m_window), CaptureGdi);
        QTRY_VERIFY_WITH_TIMEOUT(isWindowPicture(), 5000);
        recorder.SetDrawCursor(round % 2);
        const int type = round % 2 ? CaptureWgc : CaptureDxgi;
        recorder.SetSource(monitorIndex(), type);
        QTRY_COMPARE_WITH_TIMEOUT(renderFormat(), QSize(640, 360), 5000);
        // Switches back to back, without waiting for pictures.
        for (int i = 0; i < 3; ++i)
            recorder.SetSource(monitorIndex(), type);
    }
    recorder.SetSource(platform::NativeWindow(m_window), CaptureGdi);
    QTRY_VERIFY_WITH_TIMEOUT(isWindowPicture(), 5000);
    {
        const AVFrame *f = recorder.GetRenderFrame();
        QString where;
        QVERIFY2(matches(f, [](int, int) { return Rgb(0x2060c0); }, &where), qPrintable(where));
    }
    recorder.StopRecord();
    recorder.UnloadMuxer(muxer);
    muxer.Close();
    const QJsonObject v = TestHelpers::ffprobe(file).value("streams").toArray().at(0).toObject();
    QCOMPARE(v.value("codec_name").toString(), QStringLiteral("h264"));
}

QTEST_GUILESS_MAIN(tst_VideoRecorder)
#include "tst_VideoRecorder.moc"
