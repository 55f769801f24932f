/*
 * Tests video capture from the description of an input device to pictures arriving in a callback,
 * on a virtual X display started for this test. The first tests need no pictures: they check
 * parameter limits and the device options that parameters turn into. Later ones initialize a
 * capturer, set its callback, start it and wait until enough frames have been recorded by a
 * mutex-guarded helper. Others cover retry after failure, pausing, frames kept by the receiver and
 * the list of devices. The order of calls is itself tested, as start, pause and reset depend on
 * the capturer's state.
 */
#include "framework/LogCapture.h"
#include "platform/TestWindow.h"
#include "AvRecorder/TestDisplay.h"

#include "framework/ErrorCode.h"
#include "framework/capture/VideoCapturer.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/time.h>
}

#include <QCoreApplication>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <vector>

using av::capture::CapturerState;
using av::capture::CapturerType;
using av::capture::VideoCaptureParams;
using av::capture::VideoCapturer;

// Lets the parameters travel through the test table, where addColumn and QFETCH need a type known
// to Qt's meta-type system.
Q_DECLARE_METATYPE(VideoCaptureParams)

namespace {

// What a frame callback saw, kept on the capture thread and read by the test.
struct Seen {
    // Guards the fields below while capture runs. Tests read fields other than the frame count
    // after stop(), when frames no longer arrive.
    std::mutex mutex;
    int frames = 0;
    int width = 0;
    int height = 0;
    int format = -1;
    int64_t lastPtsUs = 0;
    AVRational timeBase{0, 1};
    // Stays -1 unless a YUV420P frame has been seen, so a wrong format cannot pass for a black
    // pixel.
    int centreY = -1;
    int centreU = -1;
    int centreV = -1;

    // Called on the capture thread for each frame. It copies plain numbers and keeps no reference,
    // so the frame can be released as soon as the callback returns.
    void take(const av::AVFramePtr& frame)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++frames;
        width = frame->width;
        height = frame->height;
        format = frame->format;
        timeBase = frame->time_base;
        // Brings the stamp to microseconds whatever time base the frame carries, so it can be
        // compared with av_gettime().
        lastPtsUs = av_rescale_q(frame->pts, frame->time_base, AVRational{1, 1000000});
        if (frame->format == AV_PIX_FMT_YUV420P) {
            // Rows are linesize bytes apart, which may be more than the width because of padding.
            // The chroma planes have half the size each way, so a 320x240 picture is read at row
            // 120, column 160 for Y and at row 60, column 80 for U and V.
            centreY = frame->data[0][(frame->height / 2) * frame->linesize[0] + frame->width / 2];
            centreU = frame->data[1][(frame->height / 4) * frame->linesize[1] + frame->width / 4];
            centreV = frame->data[2][(frame->height / 4) * frame->linesize[2] + frame->width / 4];
        }
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
};

VideoCaptureParams screenParams()
{
    VideoCaptureParams params(CapturerType::Screen);
    return params;
}

// An empty title or a handle of 0 means not given, so a test can ask for a window by one or the
// other. The size is what the caller wants delivered, not what the window measures.
VideoCaptureParams windowParams(const std::string& title, uint64_t handle, int width, int height)
{
    VideoCaptureParams params(CapturerType::Window);
    params.windowTitle = title;
    params.windowHandle = handle;
    params.width = width;
    params.height = height;
    return params;
}

// Put into window titles so that test processes running side by side do not find each other's
// windows.
std::string pid()
{
    return std::to_string(QCoreApplication::applicationPid());
}

} // namespace

// The video capturer against a display of its own (Xvfb 1920x1080): the
// screen and window pictures it checks must not be covered by the windows
// of tests running beside it.
class tst_VideoCapturer : public QObject {
    Q_OBJECT

    TestDisplay display_;

private slots:
    // Qt runs this before the other slots and skips them if it fails, so no test goes on without
    // its display.
    void initTestCase()
    {
        QString error;
        QVERIFY2(display_.start(&error), qPrintable(error));
    }

    void validation_data()
    {
        QTest::addColumn<VideoCaptureParams>("params");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("message");
        // The row takes a copy of p, so p can be changed and reused. It is set back to the
        // defaults between groups, which leaves one bad value in each failing row.
        VideoCaptureParams p = screenParams();
        QTest::newRow("screen defaults") << p << true << QString();
        p.width = 0;
        QTest::newRow("width 0") << p << false << "视频分辨率无效";
        p = screenParams();
        p.height = -1;
        QTest::newRow("height -1") << p << false << "视频分辨率无效";
        p = screenParams();
        p.frameRate = 0;
        QTest::newRow("0 fps") << p << false << "帧率无效";
        // The frame rate limits are inclusive: 1 and 120 pass, while 0 and 121 do not.
        p.frameRate = 121;
        QTest::newRow("121 fps") << p << false << "帧率无效";
        p.frameRate = 1;
        QTest::newRow("1 fps") << p << true << QString();
        p.frameRate = 120;
        QTest::newRow("120 fps") << p << true << QString();
        p = screenParams();
        p.screenIndex = -1;
        QTest::newRow("screen -1") << p << false << "屏幕索引无效";
        VideoCaptureParams camera(CapturerType::Camera);
        camera.cameraIndex = -1;
        QTest::newRow("camera -1") << camera << false << "摄像头索引无效";
        QTest::newRow("window without title or handle") << windowParams("", 0, 640, 480) << false
                                                        << "窗口标题和窗口句柄都为空";
        // No window with id 42 was made here, so a handle merely has to be present; whether the
        // window exists is a matter for opening it.
        QTest::newRow("window by handle") << windowParams("", 42, 640, 480) << true << QString();
    }

    void validation()
    {
        QFETCH(VideoCaptureParams, params);
        QFETCH(bool, valid);
        QFETCH(QString, message);
        LogCapture log;
        VideoCapturer capturer;
        QCOMPARE(capturer.validateParams(params), valid);
        if (!valid) {
            QVERIFY(log.contains(message.toStdString()));
            // Initialize applies the same rules and must refuse before changing state, so the
            // capturer is still idle and can be used again.
            QCOMPARE(capturer.initialize(params), int(av::InvalidParameter));
            QCOMPARE(capturer.state(), CapturerState::Idle);
        }
    }

    void deviceInput_data()
    {
        QTest::addColumn<VideoCaptureParams>("params");
        QTest::addColumn<quint64>("window");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("options");
        VideoCaptureParams p = screenParams();
        QTest::newRow("screen defaults") << p << quint64(0) << "x11grab" << ":9"
                                         << QStringList{"video_size=1920x1080", "framerate=30", "draw_mouse=1"};
        p.drawMouse = false;
        // Setting just one offset brings in both options, grab_x=100 and grab_y=0, while the
        // default row with no offset has neither.
        p.offsetX = 100;
        QTest::newRow("no mouse, offset") << p << quint64(0) << "x11grab" << ":9"
                                          << QStringList{"video_size=1920x1080", "framerate=30", "draw_mouse=0",
                                                         "grab_x=100", "grab_y=0"};
        // The 640x480 asked for does not appear among the options. The grabber takes the window at
        // its own size and scaling comes later.
        QTest::newRow("window: its own size") << windowParams("", 77, 640, 480) << quint64(77) << "x11grab" << ":9"
                                              << QStringList{"framerate=30", "draw_mouse=1", "window_id=77"};
        VideoCaptureParams camera(CapturerType::Camera);
        camera.cameraIndex = 2;
        camera.width = 640;
        camera.height = 480;
        QTest::newRow("camera by index") << camera << quint64(0) << "v4l2" << "/dev/video2"
                                         << QStringList{"video_size=640x480", "framerate=30"};
        // A device name wins over the index: cameraIndex is still 2 here, yet the result is
        // video10.
        camera.deviceName = "/dev/video10";
        QTest::newRow("camera by node") << camera << quint64(0) << "v4l2" << "/dev/video10"
                                        << QStringList{"video_size=640x480", "framerate=30"};
        // This begins like a proper camera node but leads out of /dev, so checking the prefix
        // alone would not do. An empty url is how the refusal shows, while format and options are
        // still filled in.
        camera.deviceName = "/dev/video1/../../etc/passwd";
        QTest::newRow("camera: other path refused") << camera << quint64(0) << "v4l2" << QString()
                                                    << QStringList{"video_size=640x480", "framerate=30"};
        camera.deviceName = "USB Camera";
        QTest::newRow("camera: a name refused") << camera << quint64(0) << "v4l2" << QString()
                                                << QStringList{"video_size=640x480", "framerate=30"};
    }

    void deviceInput()
    {
        QFETCH(VideoCaptureParams, params);
        QFETCH(quint64, window);
        QFETCH(QString, format);
        QFETCH(QString, url);
        QFETCH(QStringList, options);
        // A static call that needs no capturer and takes the display and window as arguments, so
        // the mapping can be checked without opening a device.
        const av::capture::DeviceInput input = VideoCapturer::describeInput(params, ":9", window);
        QCOMPARE(QString::fromStdString(input.format), format);
        QCOMPARE(QString::fromStdString(input.url), url);
        QStringList got;
        for (const auto& option : input.options)
            got << QString::fromStdString(option.first + "=" + option.second);
        // Compares the order of the options as well as their values.
        QCOMPARE(got, options);
    }

    // Default screen parameters: the grabber's bgr0 pictures arrive as
    // YUV420P at 1920x1080, stamped with their wall-clock capture time.
    void screenDeliversConvertedFrames()
    {
        LogCapture log(av::utils::INFO);
        VideoCapturer capturer;
        QCOMPARE(capturer.initialize(screenParams()), 0);
        QVERIFY(log.contains("需要像素格式转换: bgr0 -> yuv420p"));
        QCOMPARE(capturer.state(), CapturerState::Initialized);
        Seen seen;
        // Set before start(), because the capture thread may call it as soon as it runs.
        capturer.frameCallback = [&](const av::AVFramePtr& frame) { seen.take(frame); };
        // Read on the wall clock before start and again after stop, so a correct capture stamp has
        // to fall between the two. A stamp counted from the start of the stream would be far too
        // small.
        const int64_t before = av_gettime();
        QCOMPARE(capturer.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(seen.count() >= 5, 20000);
        // Stopping first means no more frames arrive, so the fields can be read without the lock
        // and the frame counts on both sides can be compared.
        QCOMPARE(capturer.stop(), 0);
        const int64_t after = av_gettime();
        QCOMPARE(capturer.state(), CapturerState::Stopped);
        QCOMPARE(seen.width, 1920);
        QCOMPARE(seen.height, 1080);
        QCOMPARE(seen.format, int(AV_PIX_FMT_YUV420P));
        QCOMPARE(seen.timeBase.den, 1000000);
        QVERIFY2(seen.lastPtsUs >= before && seen.lastPtsUs <= after, "capture time on the wall clock");
        QCOMPARE(capturer.getStatistics().framesCaptured, uint64_t(seen.count()));
        // A stopped capturer does not start again directly. Reset takes it back to initialized and
        // clears the frame counter.
        QCOMPARE(capturer.start(), int(av::InvalidState));
        QCOMPARE(capturer.reset(), 0);
        QCOMPARE(capturer.state(), CapturerState::Initialized);
        QCOMPARE(capturer.getStatistics().framesCaptured, uint64_t(0));
    }

    // A window, by id and by title: its picture (a solid colour) scaled to
    // the requested size, or, asked to fit the source, at the window's own
    // size (trimmed to even numbers for 4:2:0).
    void windowDeliversItsPicture_data()
    {
        QTest::addColumn<bool>("byTitle");
        QTest::addColumn<bool>("fit");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("delivered");
        QTest::newRow("by id") << false << false << QSize(200, 150) << QSize(320, 240);
        QTest::newRow("by title") << true << false << QSize(200, 150) << QSize(320, 240);
        // Fitting ignores the 320x240 asked for. The odd 201x151 loses one column and one row, as
        // 4:2:0 chroma covers blocks of two by two pixels.
        QTest::newRow("at its own size") << false << true << QSize(201, 151) << QSize(200, 150);
    }

    void windowDeliversItsPicture()
    {
        QFETCH(bool, byTitle);
        QFETCH(bool, fit);
        QFETCH(QSize, window);
        QFETCH(QSize, delivered);
        TestWindow::Options options;
        options.title = "capture me " + pid();
        options.x = 300;
        options.y = 200;
        options.width = window.width();
        options.height = window.height();
        options.rgb = 0xff0000; // red: Y 81, U 90, V 240 in limited range
        TestWindow shown(options);
        // Makes sure the window is really on screen, since the picture check below would otherwise
        // fail for the wrong reason.
        QVERIFY(shown.viewable());

        VideoCapturer capturer;
        VideoCaptureParams params =
            byTitle ? windowParams(options.title, 0, 320, 240) : windowParams("", shown.id(), 320, 240);
        params.fitToSource = fit;
        QCOMPARE(capturer.initialize(params), 0);
        // The size is settled by initialize and can be read back before any frame has arrived, so
        // a receiver can be set up to match it.
        QCOMPARE(QSize(capturer.getParams().width, capturer.getParams().height), delivered);
        Seen seen;
        capturer.frameCallback = [&](const av::AVFramePtr& frame) { seen.take(frame); };
        QCOMPARE(capturer.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(seen.count() >= 3, 20000);
        capturer.stop();
        QCOMPARE(QSize(seen.width, seen.height), delivered);
        // A tolerance of 6 leaves room for rounding in colour conversion and scaling, yet is far
        // too small for another colour to pass.
        QVERIFY2(qAbs(seen.centreY - 81) <= 6 && qAbs(seen.centreU - 90) <= 6 && qAbs(seen.centreV - 240) <= 6,
                 qPrintable(QString("YUV %1 %2 %3").arg(seen.centreY).arg(seen.centreU).arg(seen.centreV)));
    }

    // A failed initialize leaves nothing open: the same capturer opens on
    // the next try, whether the failure came before the device opened (no
    // such window yet) or after (no conversion to the asked format).
    void failedInitializeCanBeRetried()
    {
        LogCapture log;
        VideoCapturer capturer;
        const std::string title = "retry window " + pid();
        // The title is valid as a parameter, but no window bears it yet, so the failure comes from
        // looking it up and not from validation.
        QCOMPARE(capturer.initialize(windowParams(title, 0, 320, 240)), AVERROR(ENOENT));
        QVERIFY(log.countPrefix("打开输入设备失败: ") == 1);
        QCOMPARE(capturer.state(), CapturerState::Idle);
        TestWindow::Options options;
        options.title = title;
        TestWindow window(options);
        VideoCaptureParams unconvertible = windowParams(title, 0, 320, 240);
        // A value past the end of FFmpeg's pixel format list, so no converter can be made for it.
        // By now the window exists, which moves the failure to after the device has opened.
        unconvertible.pixelFormat = AV_PIX_FMT_NB + 7;
        QCOMPARE(capturer.initialize(unconvertible), int(av::ConversionFailed));
        QVERIFY(log.contains("创建像素格式转换上下文失败"));
        // The same parameters that failed first now work, which shows that neither failure left
        // the capturer in a state that blocks it.
        QCOMPARE(capturer.initialize(windowParams(title, 0, 320, 240)), 0);
        QCOMPARE(capturer.state(), CapturerState::Initialized);
    }

    // No camera here: the failure path only, with its message and no
    // device left open.
    void cameraWithoutDevice()
    {
        LogCapture log;
        VideoCapturer capturer;
        VideoCaptureParams camera(CapturerType::Camera);
        // A high index that the machine is not expected to have. The exact error is left to the
        // system, so any negative result will do.
        camera.cameraIndex = 63;
        QVERIFY(capturer.initialize(camera) < 0);
        QVERIFY(log.countPrefix("打开输入设备失败: ") == 1);
        // This name is refused while the device name is being worked out, so there is a fixed
        // error code and a different message from the one for a failed open.
        camera.deviceName = "/etc/passwd";
        QCOMPARE(capturer.initialize(camera), int(av::DeviceNotFound));
        QVERIFY(log.contains("获取设备名称失败"));
        QCOMPARE(capturer.start(), int(av::InvalidState));
    }

    // Paused: nothing is read; a second capturer running beside it serves as
    // the clock (ten of its frames pass while the paused one stands still).
    void pauseStopsDelivery()
    {
        VideoCapturer paused;
        VideoCapturer clock;
        VideoCaptureParams small = screenParams();
        small.width = 320;
        small.height = 240;
        QCOMPARE(paused.initialize(small), 0);
        QCOMPARE(clock.initialize(small), 0);
        Seen pausedSeen;
        Seen clockSeen;
        paused.frameCallback = [&](const av::AVFramePtr& frame) { pausedSeen.take(frame); };
        clock.frameCallback = [&](const av::AVFramePtr& frame) { clockSeen.take(frame); };
        // Pausing makes sense only for a running capturer, and one that is merely initialized
        // refuses it.
        QCOMPARE(paused.pause(), int(av::InvalidState));
        QCOMPARE(paused.start(), 0);
        QCOMPARE(clock.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(pausedSeen.count() >= 2, 20000);
        QCOMPARE(paused.pause(), 0);
        // Pausing twice is accepted and changes nothing, so a caller need not keep track.
        QCOMPARE(paused.pause(), 0);
        const int atPause = pausedSeen.count();
        // The second capturer's count is taken after the pause, so the ten frames awaited next lie
        // wholly within it. This replaces a fixed sleep, which would prove little on a slow
        // machine.
        const int clockAtPause = clockSeen.count();
        QTRY_VERIFY_WITH_TIMEOUT(clockSeen.count() >= clockAtPause + 10, 20000);
        QVERIFY2(pausedSeen.count() <= atPause + 1, "at most the frame already under way");
        QCOMPARE(paused.resume(), 0);
        // Taken after resume, so the three frames waited for below have to be new ones.
        const int atResume = pausedSeen.count();
        QTRY_VERIFY_WITH_TIMEOUT(pausedSeen.count() >= atResume + 3, 20000);
    }

    // A receiver that keeps references never sees its picture written over:
    // each converted frame gets buffers nobody else holds.
    void keptFramesAreNotOverwritten()
    {
        VideoCapturer capturer;
        VideoCaptureParams small = screenParams();
        small.width = 320;
        small.height = 240;
        QCOMPARE(capturer.initialize(small), 0);
        std::mutex mutex;
        std::vector<av::AVFramePtr> kept;
        capturer.frameCallback = [&](const av::AVFramePtr& frame) {
            av::AVFramePtr reference(av_frame_alloc());
            // Adds a reference to the same picture memory without copying it. If the capturer
            // reused that memory for a later frame, the kept picture would change as well.
            av_frame_ref(reference.get(), frame.get());
            std::lock_guard<std::mutex> lock(mutex);
            // Four are enough. Later references are dropped when the callback returns, so the test
            // does not pile up pictures until it stops.
            if (kept.size() < 4)
                kept.push_back(std::move(reference));
        };
        QCOMPARE(capturer.start(), 0);
        // The macro evaluates its expression again and again, so the lambda is called in place to
        // take the lock for each look at the vector.
        QTRY_VERIFY_WITH_TIMEOUT([&] { std::lock_guard<std::mutex> lock(mutex); return kept.size() == 4; }(), 20000);
        capturer.stop();
        // All four frames are still held here, so their memory cannot have been freed and handed
        // out again. Equal addresses in two neighbours would mean one picture was written over the
        // other.
        for (size_t i = 1; i < kept.size(); ++i)
            QVERIFY(kept[i]->data[0] != kept[i - 1]->data[0]);
    }

    void catalogue()
    {
        VideoCapturer capturer;
        // A capturer that has not been initialized answers as a camera. This first call fills the
        // list for good, so initializing it for the screen afterwards does not change the answer.
        QCOMPARE(capturer.getAvailableDevices(), std::vector<std::string>{"默认摄像头"});
        QCOMPARE(capturer.initialize(screenParams()), 0);
        // Filled once, by the type the capturer had at the first call.
        QCOMPARE(capturer.getAvailableDevices(), std::vector<std::string>{"默认摄像头"});
        // A second capturer, initialized before its first question, gets the desktop entry
        // instead. To list devices of a certain type, initialize first and ask afterwards.
        VideoCapturer screen;
        QCOMPARE(screen.initialize(screenParams()), 0);
        QCOMPARE(screen.getAvailableDevices(), std::vector<std::string>{"桌面"});
        QCOMPARE(screen.getDeviceList().front().resolutions.size(), size_t(8));
    }
};

QTEST_GUILESS_MAIN(tst_VideoCapturer)
#include "tst_VideoCapturer.moc"
