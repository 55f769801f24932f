/*
 * Checks which class CreateVideoCapturer returns for each type number, then runs every capture
 * method through the IVideoCapturer interface on a window and on a monitor. The display, the test
 * monitor and the test window are set up once in initTestCase and shared by the data rows. For
 * each row the pointer is placed first, then the capturer is created and opened, and its frames
 * are polled until one matches the expected pattern with the cursor drawn in.
 */
#include "AvRecorder/capturer/video/CaptureSources.h"
#include "AvRecorder/capturer/video/DxgiCapturer.h"
#include "AvRecorder/capturer/video/GdiCapturer.h"
#include "AvRecorder/capturer/video/IVideoCapturer.h"
#include "AvRecorder/capturer/video/wgc/WgcCapturer.h"
#include "AvRecorder/capturer/video/wgc/WgcHost.h"

#include "TestDisplay.h"

#include <QtTest>

using namespace avrecorder::video;

// The factory, and every capture method through it on the sources it
// serves: the picture on the screen with the cursor where the pointer is.
class tst_IVideoCapturer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void factory_data();
    void factory();
    void everyMethodShowsThePictureAndTheCursor_data();
    void everyMethodShowsThePictureAndTheCursor();

private:
    TestDisplay m_display;
    xcb_window_t m_window = 0;
    // Index into the list from GetMonitors; -1 until initTestCase has found the test monitor.
    int m_monitor = -1;
};

void tst_IVideoCapturer::initTestCase()
{
    QString error;
    QVERIFY2(m_display.start(&error), qPrintable(error));
    InitWgcHost();
    m_display.paintRoot();
    // Defines a monitor of 800 x 600 pixels (200 x 150 mm) at (960, 240) that is tied to no
    // output.
    QVERIFY(m_display.xrandr({"--setmonitor", "LC-ALL", "800/200x600/150+960+240", "none"}));
    const std::vector<MonitorInfo> &monitors = GetMonitors(true);
    // The monitor is found by its rectangle, not by an assumed position in the list. Right and
    // bottom are exclusive: 960 + 800 = 1760 and 240 + 600 = 840.
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].rect == platform::ScreenRect {960, 240, 1760, 840})
            m_monitor = int(i);
    QVERIFY(m_monitor >= 0);
    // Ends at x = 64 + 480 = 544, left of the test monitor's edge at 960, so it never shows up in
    // the monitor's picture.
    m_window = m_display.createWindow({64, 80, 480, 360}, QStringLiteral("Board"));
}

void tst_IVideoCapturer::cleanupTestCase()
{
    m_display.xrandr({"--delmonitor", "LC-ALL"});
}

void tst_IVideoCapturer::factory_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("kind");
    QTest::newRow("0 GDI") << 0 << "GDI";
    QTest::newRow("1 DXGI") << 1 << "DXGI";
    QTest::newRow("2 WGC") << 2 << "WGC";
    // Numbers outside 0 to 2 must give a null pointer, which an empty kind stands for.
    QTest::newRow("3") << 3 << "";
    QTest::newRow("-1") << -1 << "";
    QTest::newRow("7") << 7 << "";
}

void tst_IVideoCapturer::factory()
{
    QFETCH(int, type);
    QFETCH(QString, kind);
    std::unique_ptr<IVideoCapturer> capturer = CreateVideoCapturer(type);
    QCOMPARE(bool(capturer), !kind.isEmpty());
    if (kind == QLatin1String("GDI"))
        QVERIFY(dynamic_cast<GdiCapturer *>(capturer.get()));
    else if (kind == QLatin1String("DXGI"))
        QVERIFY(dynamic_cast<DxgiCapturer *>(capturer.get()));
    else if (kind == QLatin1String("WGC"))
        QVERIFY(dynamic_cast<WgcCapturer *>(capturer.get()));
}

void tst_IVideoCapturer::everyMethodShowsThePictureAndTheCursor_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("monitor");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("format");

    QTest::newRow("GDI window") << 0 << false << true << int(AV_PIX_FMT_BGR24);
    // A method refuses a source it doesn't serve. The format 0 in such rows is never compared, as
    // the test returns after Open.
    QTest::newRow("GDI monitor") << 0 << true << false << 0;
    QTest::newRow("DXGI monitor") << 1 << true << true << int(AV_PIX_FMT_NV12);
    QTest::newRow("DXGI window") << 1 << false << false << 0;
    QTest::newRow("WGC window") << 2 << false << true << int(AV_PIX_FMT_NV12);
    QTest::newRow("WGC monitor") << 2 << true << true << int(AV_PIX_FMT_NV12);
}

void tst_IVideoCapturer::everyMethodShowsThePictureAndTheCursor()
{
    QFETCH(int, type);
    QFETCH(bool, monitor);
    QFETCH(bool, opens);
    QFETCH(int, format);

    // The source's top-left corner on the screen, its size, and where its
    // picture's pattern starts.
    const QRect source = monitor ? QRect(960, 240, 800, 600) : QRect(64, 80, 480, 360);
    // The root's pattern counts from the screen's corner, so the monitor's first pixel shows
    // pattern position (960, 240). A window's pattern counts from its own corner.
    const QPoint patternOrigin = monitor ? source.topLeft() : QPoint(0, 0);
    const QPoint pointer = source.topLeft() + QPoint(200, 150);
    m_display.movePointer(pointer.x(), pointer.y());

    std::unique_ptr<IVideoCapturer> capturer = CreateVideoCapturer(type);
    const CaptureSource where = monitor ? CaptureSource::ForMonitor(m_monitor) : CaptureSource::ForWindow(m_window);
    QCOMPARE(capturer->Open(where, source.width(), source.height()), opens);
    if (!opens)
        return;
    capturer->SetDrawCursor(true);

    const auto expected = TestDisplay::patternWithCursor(patternOrigin, {200, 150});
    QString mismatch;
    avrecorder::FramePtr frame;
    // Early frames may not show the picture or the cursor yet, so frames are polled for up to 10
    // seconds. The copy in frame lets the last picture be compared again when GetFrame returns
    // null.
    const bool shown = QTest::qWaitFor(
        [&] {
            // Monitor capture returns null when nothing is new: keep the last.
            if (AVFrame *f = capturer->GetFrame())
                frame = copyFrame(f);
            return matches(frame.get(), expected, &mismatch);
        },
        10000);
    QVERIFY2(shown, qPrintable(mismatch));
    QCOMPARE(frame->format, format);
    QCOMPARE(frame->width, source.width());
    QCOMPARE(frame->height, source.height());
    const QPoint middle = TestDisplay::cursorAt({200, 150}).center();
    // NV12 frames are checked here too: the cursor's middle pixel must have its colour.
    QVERIFY(near(framePixel(frame.get(), middle.x(), middle.y()), TestDisplay::CursorColour));
}

QTEST_GUILESS_MAIN(tst_IVideoCapturer)
#include "tst_IVideoCapturer.moc"
