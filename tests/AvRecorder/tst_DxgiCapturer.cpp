/*
 * Runs DxgiCapturer on one monitor of a private X display and compares its frames with the pattern
 * painted on the root window. GetFrame returns a frame when there is something new on the monitor
 * and null otherwise, so the number and order of its calls are part of what is tested. The cached
 * monitor list links the steps: init refreshes it, monitorIndex searches it, and Open takes an
 * index into it. Frame coordinates start at the monitor's corner, hence the kLeft and kTop added
 * wherever the root is painted or the pointer moved.
 */
#include "AvRecorder/capturer/video/CaptureSources.h"
#include "AvRecorder/capturer/video/DxgiCapturer.h"

#include "TestDisplay.h"

#include <QtTest>

using avrecorder::video::DxgiCapturer;

// Monitor capture ("DXGI") against a private Xvfb whose root shows the test
// pattern, with a RandR monitor at 640x480+200+96.
class tst_DxgiCapturer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void opensOnMonitorsOnly();
    void firstFrameShowsTheMonitorThenOnlyWhatIsNew();
    void cursorIsDrawnAtItsHotSpot_data();
    void cursorIsDrawnAtItsHotSpot();
    void cursorFlagTakesEffectOnTheNextFrame();
    void vanishedMonitorFailsCleanly();
    void openOnAMonitorThatIsGoneReportsIt();

private:
    int monitorIndex() const;

    TestDisplay m_display;
    static constexpr int kLeft = 200;
    static constexpr int kTop = 96;
};

void tst_DxgiCapturer::initTestCase()
{
    QString error;
    QVERIFY2(m_display.start(&error), qPrintable(error));
    m_display.paintRoot();
}

// Runs before each test and each data row. The refresh has to come after xrandr, because
// monitorIndex reads the cached list.
void tst_DxgiCapturer::init()
{
    QVERIFY(m_display.xrandr({"--setmonitor", "LC-DXGI", "640/170x480/130+200+96", "none"}));
    GetMonitors(true);
    QVERIFY(monitorIndex() >= 0);
    // The monitor covers columns 200 to 839 and rows 96 to 575, so the pointer is far enough away
    // not to show in a frame.
    m_display.movePointer(1900, 1060);  // off the monitor
}

// The result of xrandr is not checked, as a test may have deleted the monitor already. Repainting
// removes the rectangles that tests have drawn.
void tst_DxgiCapturer::cleanup()
{
    m_display.xrandr({"--delmonitor", "LC-DXGI"});
    m_display.paintRoot();
}

// Finds the monitor by its place on the screen, since the screen's own monitor is in the list too.
// Gives -1 when the cached list does not have it.
int tst_DxgiCapturer::monitorIndex() const
{
    const std::vector<MonitorInfo> &monitors = GetMonitors(false);
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].rect == platform::ScreenRect {kLeft, kTop, kLeft + 640, kTop + 480})
            return int(i);
    return -1;
}

void tst_DxgiCapturer::opensOnMonitorsOnly()
{
    DxgiCapturer capturer;
    QVERIFY(!capturer.Open(CaptureSource::ForWindow(m_display.root()), 640, 480));
    QVERIFY(!capturer.GetFrame());
    // The list size is the first index past the end, and -1 lies before the start.
    QVERIFY(!capturer.Open(CaptureSource::ForMonitor(int(GetMonitors(false).size())), 640, 480));
    QVERIFY(!capturer.Open(CaptureSource::ForMonitor(-1), 640, 480));
    // The monitor decides the size, not the arguments.
    QVERIFY(capturer.Open(CaptureSource::ForMonitor(monitorIndex()), 10, 10));
    AVFrame *frame = capturer.GetFrame();
    QVERIFY(frame);
    QCOMPARE(frame->format, int(AV_PIX_FMT_NV12));
    QCOMPARE(frame->width, 640);
    QCOMPARE(frame->height, 480);
    capturer.Close();
    QVERIFY(!capturer.GetFrame());
}

void tst_DxgiCapturer::firstFrameShowsTheMonitorThenOnlyWhatIsNew()
{
    DxgiCapturer capturer;
    QVERIFY(capturer.Open(CaptureSource::ForMonitor(monitorIndex()), 640, 480));
    QString where;
    // The frame is described in its own coordinates and the pattern in those of the root, so frame
    // pixel 0,0 is compared with root pixel 200,96.
    QVERIFY2(matches(capturer.GetFrame(), [](int x, int y) { return TestDisplay::pattern(kLeft + x, kTop + y); },
                     &where),
             qPrintable(where));
    // An idle screen: nothing new.
    QVERIFY(!capturer.GetFrame());

    // Drawing beside the monitor is not news for it either.
    m_display.fillRoot({900, 700, 50, 50}, 0x2080c0);
    QVERIFY(!capturer.GetFrame());

    m_display.fillRoot({kLeft + 100, kTop + 60, 64, 48}, 0x2080c0);
    const auto expected = [](int x, int y) {
        // The 64x48 rectangle starts at 100,60 on the monitor and so covers columns 100 to 163 and
        // rows 60 to 107.
        return x >= 100 && x < 164 && y >= 60 && y < 108 ? Rgb(0x2080c0) : TestDisplay::pattern(kLeft + x, kTop + y);
    };
    QVERIFY2(matches(capturer.GetFrame(), expected, &where), qPrintable(where));
    QVERIFY(!capturer.GetFrame());
}

void tst_DxgiCapturer::cursorIsDrawnAtItsHotSpot_data()
{
    QTest::addColumn<QPoint>("pointer");  // on the monitor
    QTest::newRow("inside") << QPoint(300, 200);
    // Column 640 is one past the last, so the hot spot itself is off the monitor while part of the
    // cursor image still reaches into it. That part has to be drawn.
    QTest::newRow("on the right edge coordinate") << QPoint(640, 200);
    QTest::newRow("on the bottom edge coordinate") << QPoint(320, 480);
}

void tst_DxgiCapturer::cursorIsDrawnAtItsHotSpot()
{
    QFETCH(QPoint, pointer);
    DxgiCapturer capturer;
    QVERIFY(capturer.Open(CaptureSource::ForMonitor(monitorIndex()), 640, 480));
    // Uses up the first frame; the next one can then be due to the cursor alone.
    QVERIFY(capturer.GetFrame());

    m_display.movePointer(kLeft + pointer.x(), kTop + pointer.y());
    // The screen did not change, the cursor did: a new frame.
    avrecorder::FramePtr frame = copyFrame(capturer.GetFrame());
    QString where;
    QVERIFY2(matches(frame.get(), TestDisplay::patternWithCursor({kLeft, kTop}, pointer), &where),
             qPrintable(where));
    // The middle of the cursor's visible part (it may be cut by the edge).
    const QRect visible = TestDisplay::cursorAt(pointer).intersected(QRect(0, 0, 640, 480));
    // Besides the comparison with the whole pattern, one pixel is held against the cursor's own
    // colour, which shows that a cursor really is there.
    QVERIFY(near(framePixel(frame.get(), visible.center().x(), visible.center().y()), TestDisplay::CursorColour));
    QVERIFY(!capturer.GetFrame());
}

// Switching the flag has to produce a frame although neither screen nor pointer changed, because
// the picture differs without the cursor.
void tst_DxgiCapturer::cursorFlagTakesEffectOnTheNextFrame()
{
    DxgiCapturer capturer;
    m_display.movePointer(kLeft + 300, kTop + 200);
    QVERIFY(capturer.Open(CaptureSource::ForMonitor(monitorIndex()), 640, 480));
    const auto withCursor = TestDisplay::patternWithCursor({kLeft, kTop}, {300, 200});
    const auto without = [](int x, int y) { return TestDisplay::pattern(kLeft + x, kTop + y); };
    QString where;
    QVERIFY2(matches(capturer.GetFrame(), withCursor, &where), qPrintable(where));

    capturer.SetDrawCursor(false);
    QVERIFY2(matches(capturer.GetFrame(), without, &where), qPrintable(where));
    // The change is reported once; after that the monitor is idle again.
    QVERIFY(!capturer.GetFrame());
    // Off survives a reopen; moving the pointer then is no news.
    capturer.Close();
    QVERIFY(capturer.Open(CaptureSource::ForMonitor(monitorIndex()), 640, 480));
    QVERIFY2(matches(capturer.GetFrame(), without, &where), qPrintable(where));
    m_display.movePointer(kLeft + 310, kTop + 210);
    QVERIFY(!capturer.GetFrame());

    // The cursor comes back at 310,210, where it went while it was switched off, and not at its
    // last drawn place.
    capturer.SetDrawCursor(true);
    QVERIFY2(matches(capturer.GetFrame(), TestDisplay::patternWithCursor({kLeft, kTop}, {310, 210}), &where),
             qPrintable(where));
}

void tst_DxgiCapturer::vanishedMonitorFailsCleanly()
{
    DxgiCapturer capturer;
    QVERIFY(capturer.Open(CaptureSource::ForMonitor(monitorIndex()), 640, 480));
    QVERIFY(capturer.GetFrame());
    QVERIFY(m_display.xrandr({"--delmonitor", "LC-DXGI"}));
    m_display.fillRoot({kLeft, kTop, 64, 48}, 0x2080c0);  // news on the screen all the same
    // The painted rectangle lies where the monitor was, so without the loss of the monitor it
    // would have given a frame.
    QVERIFY(!capturer.GetFrame());
    // It stays lost, also when a monitor shows up again at the same place.
    QVERIFY(m_display.xrandr({"--setmonitor", "LC-DXGI", "640/170x480/130+200+96", "none"}));
    m_display.fillRoot({kLeft, kTop, 64, 48}, 0x40a020);
    QVERIFY(!capturer.GetFrame());
    // Until it is opened again.
    GetMonitors(true);
    QVERIFY(capturer.Open(CaptureSource::ForMonitor(monitorIndex()), 640, 480));
    QVERIFY(capturer.GetFrame());
}

void tst_DxgiCapturer::openOnAMonitorThatIsGoneReportsIt()
{
    // The list still names the monitor, the display no longer has it.
    const int index = monitorIndex();
    QVERIFY(m_display.xrandr({"--delmonitor", "LC-DXGI"}));
    DxgiCapturer capturer;
    // Has to exist before Open so that the log line is caught.
    CapturedStdout out;
    QVERIFY(!capturer.Open(CaptureSource::ForMonitor(index), 640, 480));
    QVERIFY2(out.hasLogLine("AvRecorder/capturer/video/DxgiCapturer", "avrecorder::video::DxgiCapturerPrivate::Open",
                            "EnumOutputs failed: 0x00000000"),
             qPrintable(out.take()));
    QVERIFY(!capturer.GetFrame());
}

QTEST_GUILESS_MAIN(tst_DxgiCapturer)
#include "tst_DxgiCapturer.moc"
