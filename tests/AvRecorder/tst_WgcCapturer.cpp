/*
 * Opens capturers on windows and monitors of a private X display and compares the pictures they
 * deliver, pixel by pixel, with what the test painted there. Each case paints or changes something
 * through the shared TestDisplay, then polls GetFrame() until the picture matches or a time limit
 * passes, because a change shows up in the frames with a delay. The host set-up in initTestCase()
 * has to come first, since Open() is refused without it. One case drives a CaptureSession directly
 * to check how it behaves once closed.
 */
#include "AvRecorder/capturer/video/CaptureSources.h"
#include "AvRecorder/capturer/video/wgc/CaptureSession.h"
#include "AvRecorder/capturer/video/wgc/WgcCapturer.h"
#include "AvRecorder/capturer/video/wgc/WgcError.h"
#include "AvRecorder/capturer/video/wgc/WgcHost.h"

#include "TestDisplay.h"

#include <QtTest>

using avrecorder::video::CaptureSession;
using avrecorder::video::WgcCapturer;
using avrecorder::video::WgcError;

namespace {
constexpr int kWaitMs = 10000;  // generous: the suite runs on a loaded machine
}

// Session capture ("WGC") against a private Xvfb: windows read from their
// off-screen pixmap (also when covered), monitors from the root, frames
// converted on the session's own thread.
class tst_WgcCapturer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // QtTest calls init() before and cleanup() after each test function, even one that stopped at
    // a failed check.
    void init();
    void cleanup();
    void openFailures();
    void windowFromTheFirstFrameAndWhileCovered();
    void monitorFollowsTheScreen();
    void cursorAtItsHotSpotAndTheFlag();
    void resizedWindowKeepsBeingConverted();
    void destroyedWindowFailsCleanly();
    void vanishedMonitorFailsCleanly();
    void closedSessionRaisesClosed();

private:
    // Adds a RandR monitor and returns its index in the refreshed list.
    int addMonitor(const QString &name, const QRect &rect);
    // Waits until the capturer's frame matches `expected`.
    static bool showsSoon(WgcCapturer &capturer, const std::function<Rgb(int, int)> &expected, QString *where);

    // One display serves the whole run, so windows, monitors and root paint left by one case would
    // be visible to the next.
    TestDisplay m_display;
};

void tst_WgcCapturer::initTestCase()
{
    QString error;
    QVERIFY2(m_display.start(&error), qPrintable(error));
    // Session capture needs its host set up first.
    const xcb_window_t w = m_display.createWindow({10, 10, 64, 64}, QStringLiteral("Board"));
    // The refusal has to be seen before InitWgcHost() runs. The same object then opens the same
    // window, which shows that a refused Open() leaves it usable.
    WgcCapturer beforeHost;
    QVERIFY(!beforeHost.Open(CaptureSource::ForWindow(w), 64, 64));
    InitWgcHost();
    QVERIFY(WgcHostReady());
    QVERIFY(beforeHost.Open(CaptureSource::ForWindow(w), 64, 64));
    beforeHost.Close();
    m_display.destroy(w);
}

void tst_WgcCapturer::init()
{
    // Parks the pointer outside the areas whose pixels are compared, so that a cursor appears only
    // where a test puts it.
    m_display.movePointer(5, 1075);
}

void tst_WgcCapturer::cleanup()
{
    // The results are ignored: most tests add neither monitor, and one deletes its own.
    for (const char *name : {"LC-WGC", "LC-GONE"})
        m_display.xrandr({"--delmonitor", name});
    m_display.paintRoot();
}

int tst_WgcCapturer::addMonitor(const QString &name, const QRect &rect)
{
    // The geometry is pixels/millimetres per axis, then the offset: a 640x480 rectangle at (320,
    // 200) becomes "640/100x480/100+320+200".
    if (!m_display.xrandr({"--setmonitor", name,
                           QStringLiteral("%1/100x%2/100+%3+%4").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(
                               rect.y()),
                           "none"}))
        return -1;
    const std::vector<MonitorInfo> &monitors = GetMonitors(true);
    // ScreenRect is built from edges, not from a size: that same rectangle is compared as 320,
    // 200, 960, 680.
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].rect
            == platform::ScreenRect {rect.x(), rect.y(), rect.x() + rect.width(), rect.y() + rect.height()})
            return int(i);
    return -1;
}

bool tst_WgcCapturer::showsSoon(WgcCapturer &capturer, const std::function<Rgb(int, int)> &expected, QString *where)
{
    // The match runs on a copy of the frame, which lives until the end of this expression. Each
    // poll asks for a new frame, so `where` is passed again on every try.
    const bool ok = QTest::qWaitFor([&] { return matches(copyFrame(capturer.GetFrame()).get(), expected, where); },
                                    kWaitMs);
    if (!ok && !capturer.GetFrame())
        *where = QStringLiteral("no frame");
    return ok;
}

void tst_WgcCapturer::openFailures()
{
    WgcCapturer capturer;
    QVERIFY(!capturer.GetFrame());
    // Refreshes the list, so that the size read next is the first index past its end.
    GetMonitors(true);
    QVERIFY(!capturer.Open(CaptureSource::ForMonitor(int(GetMonitors(false).size())), 640, 480));
    // Has to be registered before the call that logs it; the test also fails if the message never
    // comes.
    QTest::ignoreMessage(QtDebugMsg, "Invalid width/height: 0 480");
    QVERIFY(!capturer.Open(CaptureSource::ForMonitor(0), 0, 480));

    // Creating and destroying a window yields an id that was valid but no longer names anything.
    const xcb_window_t gone = m_display.createWindow({10, 10, 64, 64}, QStringLiteral("Gone"));
    m_display.destroy(gone);
    CapturedStdout out;
    QVERIFY(!capturer.Open(CaptureSource::ForWindow(gone), 64, 64));
    QVERIFY2(out.hasLogLine("AvRecorder/capturer/video/wgc/App", "App::StartCaptureWindow",
                            "CreateCaptureItemForWindow returned null"),
             qPrintable(out.take()));
    QVERIFY(!capturer.GetFrame());
}

void tst_WgcCapturer::windowFromTheFirstFrameAndWhileCovered()
{
    const xcb_window_t w = m_display.createWindow({200, 150, 320, 240}, QStringLiteral("Board"));
    WgcCapturer capturer;
    QVERIFY(capturer.Open(CaptureSource::ForWindow(w), 320, 240));
    // A real picture from the first call on, without waiting.
    AVFrame *first = capturer.GetFrame();
    QVERIFY(first);
    QCOMPARE(first->format, int(AV_PIX_FMT_NV12));
    QCOMPARE(first->width, 320);
    QCOMPARE(first->height, 240);
    QString where;
    QVERIFY2(matches(copyFrame(first).get(), TestDisplay::pattern, &where), qPrintable(where));

    // Covered by another window, it is still captured whole, and what it
    // draws meanwhile arrives.
    const xcb_window_t cover = m_display.createWindow({180, 130, 200, 200}, QStringLiteral("Cover"), true, false,
                                                      0xc0c000, true);
    // The cover spans x 180 to 379 and y 130 to 329, so it hides the top-left 180x180 pixels of
    // the window.
    m_display.raise(cover);
    // A colour unlike both the pattern and the cover: neither an old picture nor the covering
    // window could pass for it.
    m_display.paintWindow(w, 0x30a0d0);
    // The result is checked only after the clean-up, because a failing QVERIFY2 returns at once
    // and would leave both windows on the shared display.
    const bool repainted = showsSoon(capturer, [](int, int) { return Rgb(0x30a0d0); }, &where);
    capturer.Close();
    QVERIFY(!capturer.GetFrame());
    m_display.destroy(cover);
    m_display.destroy(w);
    QVERIFY2(repainted, qPrintable(where));
}

void tst_WgcCapturer::monitorFollowsTheScreen()
{
    m_display.paintRoot();
    const int index = addMonitor(QStringLiteral("LC-WGC"), {320, 200, 640, 480});
    QVERIFY(index >= 0);

    WgcCapturer capturer;
    QVERIFY(capturer.Open(CaptureSource::ForMonitor(index), 640, 480));
    QString where;
    QVERIFY2(matches(copyFrame(capturer.GetFrame()).get(),
                     [](int x, int y) { return TestDisplay::pattern(320 + x, 200 + y); }, &where),
             qPrintable(where));
    // Given in root coordinates. Relative to the monitor it covers x 64 to 191 and y 48 to 143,
    // the bounds tested below.
    m_display.fillRoot({320 + 64, 200 + 48, 128, 96}, 0x2080c0);
    const bool follows = showsSoon(capturer,
                                   [](int x, int y) {
                                       return x >= 64 && x < 192 && y >= 48 && y < 144
                                           ? Rgb(0x2080c0)
                                           : TestDisplay::pattern(320 + x, 200 + y);
                                   },
                                   &where);
    QVERIFY2(follows, qPrintable(where));
}

void tst_WgcCapturer::cursorAtItsHotSpotAndTheFlag()
{
    const xcb_window_t w = m_display.createWindow({300, 200, 320, 240}, QStringLiteral("Board"));
    WgcCapturer capturer;
    QVERIFY(capturer.Open(CaptureSource::ForWindow(w), 320, 240));
    // Root coordinates: the window's origin plus (150, 100), the spot where the cursor is expected
    // in the picture.
    m_display.movePointer(300 + 150, 200 + 100);
    const auto withCursor = TestDisplay::patternWithCursor({0, 0}, {150, 100});
    QString where;
    QVERIFY2(showsSoon(capturer, withCursor, &where), qPrintable(where));

    // Applies to the running capture, without another Open().
    capturer.SetDrawCursor(false);
    QVERIFY2(showsSoon(capturer, TestDisplay::pattern, &where), qPrintable(where));
    // A new open captures the cursor again.
    QVERIFY(capturer.Open(CaptureSource::ForWindow(w), 320, 240));
    QVERIFY2(showsSoon(capturer, withCursor, &where), qPrintable(where));
    capturer.Close();
    m_display.destroy(w);
}

void tst_WgcCapturer::resizedWindowKeepsBeingConverted()
{
    const xcb_window_t w = m_display.createWindow({100, 100, 320, 240}, QStringLiteral("Board"));
    WgcCapturer capturer;
    QVERIFY(capturer.Open(CaptureSource::ForWindow(w), 320, 240));
    QString where;
    bool ok = true;
    // The second round grows the window again after it has been smaller than the frame.
    for (int round = 0; round < 2 && ok; ++round) {
        // Larger: the frame-sized area centred horizontally, 40 columns in,
        // ending 40 rows above the bottom.
        m_display.resize(w, 400, 300);
        // Columns: (400 - 320) / 2 = 40. Rows: 300 - 240 - 40 = 20. Frame pixel (0, 0) is
        // therefore window pixel (40, 20), and the last frame row, 239, is window row 259.
        ok = showsSoon(capturer, [](int x, int y) { return TestDisplay::pattern(x + 40, y + 20); }, &where);
        // Smaller: its picture at the top-left, black around it.
        if (ok) {
            m_display.resize(w, 200, 150);
            ok = showsSoon(capturer,
                           [](int x, int y) { return x < 200 && y < 150 ? TestDisplay::pattern(x, y) : Rgb(0); },
                           &where);
        }
        if (ok) {
            m_display.resize(w, 320, 240);
            ok = showsSoon(capturer, TestDisplay::pattern, &where);
        }
    }
    capturer.Close();
    m_display.destroy(w);
    QVERIFY2(ok, qPrintable(where));
}

void tst_WgcCapturer::destroyedWindowFailsCleanly()
{
    const xcb_window_t w = m_display.createWindow({100, 100, 320, 240}, QStringLiteral("Board"));
    WgcCapturer capturer;
    QVERIFY(capturer.Open(CaptureSource::ForWindow(w), 320, 240));
    QVERIFY(capturer.GetFrame());
    QVERIFY(!capturer.SourceGone());
    m_display.destroy(w);
    // The loss is noticed with a delay, so the frame is polled until it is null; only then is
    // SourceGone() checked.
    QTRY_VERIFY_WITH_TIMEOUT(!capturer.GetFrame(), kWaitMs);
    QVERIFY(capturer.SourceGone());
    capturer.Close();
    // The capturer is usable again on another window.
    const xcb_window_t other = m_display.createWindow({100, 100, 320, 240}, QStringLiteral("Other"));
    QVERIFY(capturer.Open(CaptureSource::ForWindow(other), 320, 240));
    QVERIFY(capturer.GetFrame());
    // Open() on a living window clears the earlier loss.
    QVERIFY(!capturer.SourceGone());
    capturer.Close();
    m_display.destroy(other);
}

void tst_WgcCapturer::vanishedMonitorFailsCleanly()
{
    const int index = addMonitor(QStringLiteral("LC-GONE"), {0, 0, 320, 240});
    QVERIFY(index >= 0);
    WgcCapturer capturer;
    QVERIFY(capturer.Open(CaptureSource::ForMonitor(index), 320, 240));
    QVERIFY(capturer.GetFrame());
    QVERIFY(m_display.xrandr({"--delmonitor", "LC-GONE"}));
    QTRY_VERIFY_WITH_TIMEOUT(!capturer.GetFrame(), kWaitMs);
    QVERIFY(capturer.SourceGone());
}

void tst_WgcCapturer::closedSessionRaisesClosed()
{
    // Declared before the session, which is given a reference to it, so it is destroyed after the
    // session.
    auto display = platform::DisplayConnection::open();
    QVERIFY(display);
    const xcb_window_t w = m_display.createWindow({100, 100, 64, 48}, QStringLiteral("Board"));
    CaptureSession session(*display, platform::CaptureItem::forWindow(*display, w), 64, 48);
    session.StartCapture();
    QVERIFY(session.CurrentFrame());
    session.Close();
    // A second Close() has to be harmless.
    session.Close();
    QVERIFY(!session.CurrentFrame());
    try {
        session.StartCapture();
        QFAIL("StartCapture on a closed session did not raise");
    } catch (const WgcError &e) {
        // The code is compared too, so a WgcError raised for another reason does not pass.
        QCOMPARE(e.code(), WgcError::Closed);
    }
    m_display.destroy(w);
}

QTEST_GUILESS_MAIN(tst_WgcCapturer)
#include "tst_WgcCapturer.moc"
