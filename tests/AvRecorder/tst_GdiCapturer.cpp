/*
 * Opens GdiCapturer on test windows and compares its frames with the pattern those windows show,
 * given as a colour for each x and y. One TestDisplay is started before the first test and shared
 * by the rest, while each test makes its own window and destroys it again. The pointer is parked
 * before every test, since the cursor is part of the picture unless it is switched off.
 */
#include "AvRecorder/capturer/video/GdiCapturer.h"

#include "TestDisplay.h"

#include <QtTest>

using avrecorder::video::GdiCapturer;

// Window capture ("GDI") against a private Xvfb: BGR24 frames of the
// window's top-left area as it shows on the screen.
class tst_GdiCapturer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void opensOnWindowsOnly();
    void framesShowTheWindow_data();
    void framesShowTheWindow();
    void cursorAtItsHotSpotAndTheFlag();
    void closedOrHiddenWindowFailsCleanly();

private:
    TestDisplay m_display;
};

void tst_GdiCapturer::initTestCase()
{
    QString error;
    QVERIFY2(m_display.start(&error), qPrintable(error));
}

void tst_GdiCapturer::init()
{
    // The lowest window in these tests ends at y = 300 + 240 = 540, so a pointer at y = 1075 stays
    // out of the frames until a test moves it.
    m_display.movePointer(5, 1075);
}

void tst_GdiCapturer::opensOnWindowsOnly()
{
    GdiCapturer capturer;
    QVERIFY(!capturer.Open(CaptureSource::ForMonitor(0), 320, 240));
    QVERIFY(!capturer.GetFrame());
    const xcb_window_t w = m_display.createWindow({100, 100, 320, 240}, QStringLiteral("Board"));
    // The id is kept but its window is gone, so Open gets a window source that no longer exists.
    m_display.destroy(w);
    QVERIFY(!capturer.Open(CaptureSource::ForWindow(w), 320, 240));
    QVERIFY(!capturer.GetFrame());
}

void tst_GdiCapturer::framesShowTheWindow_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QSize>("area");  // given to Open
    QTest::addColumn<QRect>("shown"); // the part of the area that shows the window

    QTest::newRow("the whole window") << QRect(300, 200, 320, 240) << QSize(320, 240) << QRect(0, 0, 320, 240);
    QTest::newRow("larger than the window") << QRect(300, 200, 200, 160) << QSize(320, 240) << QRect(0, 0, 200, 160);
    QTest::newRow("smaller than the window") << QRect(300, 200, 400, 300) << QSize(320, 240) << QRect(0, 0, 320, 240);
    // The window spans x from 1760 to 2080; with the screen ending at 1920, 160 columns show and
    // the rest is black.
    QTest::newRow("partly off the screen, right") << QRect(1760, 100, 320, 240) << QSize(320, 240)
                                                  << QRect(0, 0, 160, 240);
    // The first 64 columns and 48 rows are off the screen, which leaves 320 - 64 = 256 by 240 - 48
    // = 192. The pattern still counts from the window's corner, so it isn't shifted to the frame's
    // corner.
    QTest::newRow("partly off the screen, top-left") << QRect(-64, -48, 320, 240) << QSize(320, 240)
                                                     << QRect(64, 48, 256, 192);
}

void tst_GdiCapturer::framesShowTheWindow()
{
    QFETCH(QRect, window);
    QFETCH(QSize, area);
    QFETCH(QRect, shown);

    const xcb_window_t w = m_display.createWindow(window, QStringLiteral("Board"));
    GdiCapturer capturer;
    QVERIFY(capturer.Open(CaptureSource::ForWindow(w), area.width(), area.height()));
    AVFrame *frame = capturer.GetFrame();
    QVERIFY(frame);
    QCOMPARE(frame->format, int(AV_PIX_FMT_BGR24));
    QCOMPARE(frame->width, area.width());
    QCOMPARE(frame->height, area.height());
    QString where;
    const bool ok = matches(
        frame, [&](int x, int y) { return shown.contains(x, y) ? TestDisplay::pattern(x, y) : Rgb(0); }, &where);
    // Cleaned up before the check, because a failing QVERIFY2 returns at once and would leave the
    // window on the shared display.
    capturer.Close();
    m_display.destroy(w);
    QVERIFY2(ok, qPrintable(where));
}

void tst_GdiCapturer::cursorAtItsHotSpotAndTheFlag()
{
    const xcb_window_t w = m_display.createWindow({400, 300, 320, 240}, QStringLiteral("Board"));
    GdiCapturer capturer;
    QVERIFY(capturer.Open(CaptureSource::ForWindow(w), 320, 240));
    // Screen coordinates: the window's corner plus (100, 80), which is where the frame must show
    // the hot spot.
    m_display.movePointer(400 + 100, 300 + 80);
    QString where;
    QVERIFY2(matches(capturer.GetFrame(), TestDisplay::patternWithCursor({0, 0}, {100, 80}), &where),
             qPrintable(where));
    capturer.SetDrawCursor(false);
    QVERIFY2(matches(capturer.GetFrame(), TestDisplay::pattern, &where), qPrintable(where));
    capturer.SetDrawCursor(true);
    const QPoint middle = TestDisplay::cursorAt({100, 80}).center();
    QVERIFY(near(framePixel(capturer.GetFrame(), middle.x(), middle.y()), TestDisplay::CursorColour));
    capturer.Close();
    m_display.destroy(w);
}

void tst_GdiCapturer::closedOrHiddenWindowFailsCleanly()
{
    const xcb_window_t w = m_display.createWindow({100, 100, 320, 240}, QStringLiteral("Board"));
    GdiCapturer capturer;
    QVERIFY(capturer.Open(CaptureSource::ForWindow(w), 320, 240));
    QVERIFY(capturer.GetFrame());
    m_display.unmap(w);
    QVERIFY(!capturer.GetFrame());
    QVERIFY(!capturer.SourceGone());  // hidden, not gone
    m_display.map(w);
    // The same capturer delivers again once the window is mapped, with no new Open.
    QVERIFY(capturer.GetFrame());
    m_display.destroy(w);
    QVERIFY(!capturer.GetFrame());
    QVERIFY(!capturer.GetFrame());
    QVERIFY(capturer.SourceGone());
}

QTEST_GUILESS_MAIN(tst_GdiCapturer)
#include "tst_GdiCapturer.moc"
