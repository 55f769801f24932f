/*
 * Puts monitors and windows on a private X display and checks what GetMonitors and GetWindows
 * report. With true they read the display again, with false they hand back the list of the last
 * refresh. The tests share m_display, which initTestCase has to start first, so they remove the
 * windows, monitors and root properties they add. Where a result is compared after this removal,
 * the reason is that a failing QCOMPARE returns at once and would skip the clean-up.
 */
#include "AvRecorder/capturer/video/CaptureSources.h"

#include "TestDisplay.h"

#include <QtTest>

#include <algorithm>

// The monitor and window lists against a private Xvfb: RandR monitors added
// with xrandr, windows made here, and a window manager's EWMH hints set by
// the test itself where it plays one.
class tst_CaptureSources : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void monitorsAreNumberedFromOneOnEveryRefresh();
    void withoutRefreshTheListsStay();
    void rootChildrenWithoutWindowManager_data();
    void rootChildrenWithoutWindowManager();
    void titles_data();
    void titles();
    void windowManagerClientList_data();
    void windowManagerClientList();
    void clientSizeOfAClosedWindowFails();

private:
    static bool listed(xcb_window_t w);
    static std::wstring titleOf(xcb_window_t w);

    TestDisplay m_display;
};

void tst_CaptureSources::initTestCase()
{
    QString error;
    QVERIFY2(m_display.start(&error), qPrintable(error));
}

// Refreshes the window list on each call, so the answer describes the display as it is now. The
// call also replaces what a later GetWindows(false) returns.
bool tst_CaptureSources::listed(xcb_window_t w)
{
    const auto &windows = GetWindows(true);
    return std::any_of(windows.begin(), windows.end(), [w](const WindowInfo &i) { return i.window == w; });
}

std::wstring tst_CaptureSources::titleOf(xcb_window_t w)
{
    for (const WindowInfo &i : GetWindows(true))
        if (i.window == w)
            return i.title;
    // A text of its own keeps a window missing from the list apart from one listed with an empty
    // title.
    return L"<not listed>";
}

void tst_CaptureSources::monitorsAreNumberedFromOneOnEveryRefresh()
{
    // The geometry reads width in pixels/millimetres x height in pixels/millimetres + left + top;
    // "none" ties the monitor to no output. LC-B is thus 640x480 with its left edge at 640.
    QVERIFY(m_display.xrandr({"--setmonitor", "LC-A", "640/170x480/130+0+0", "none"}));
    QVERIFY(m_display.xrandr({"--setmonitor", "LC-B", "640/170x480/130+640+0", "none"}));
    QVERIFY(m_display.xrandr({"--setmonitor", "LC-C", "640/170x600/130+1280+100", "none"}));

    // The second round shows that a refresh replaces the list: still 4 entries, numbered from 1
    // again, not 8 entries or titles starting at 5.
    for (int round = 0; round < 2; ++round) {
        const std::vector<MonitorInfo> &monitors = GetMonitors(true);
        // The three added ones, then the screen's own.
        QCOMPARE(int(monitors.size()), 4);
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            QCOMPARE(QString::fromStdWString(monitors[i].title), QStringLiteral("显示器%1").arg(i + 1));
            QVERIFY(monitors[i].monitor != 0);
        }
        // A rect holds left, top, right and bottom, with right and bottom one past the last pixel.
        // LC-C at 1280,100 with 640x600 pixels ends at 1920,700.
        QCOMPARE(monitors[1].rect, (platform::ScreenRect {640, 0, 1280, 480}));
        QCOMPARE(monitors[2].rect, (platform::ScreenRect {1280, 100, 1920, 700}));
        QCOMPARE(monitors[3].rect, (platform::ScreenRect {0, 0, 1920, 1080}));
    }

    // Later tests share this display, so the added monitors go away again. The one left over moves
    // from number 4 to number 1, since the title follows the position in the list.
    QVERIFY(m_display.xrandr({"--delmonitor", "LC-A"}));
    QVERIFY(m_display.xrandr({"--delmonitor", "LC-B"}));
    QVERIFY(m_display.xrandr({"--delmonitor", "LC-C"}));
    const std::vector<MonitorInfo> &monitors = GetMonitors(true);
    QCOMPARE(int(monitors.size()), 1);
    QCOMPARE(QString::fromStdWString(monitors[0].title), QStringLiteral("显示器1"));
}

void tst_CaptureSources::withoutRefreshTheListsStay()
{
    const xcb_window_t w = m_display.createWindow({10, 10, 100, 80}, QStringLiteral("stays listed"));
    // This call also loads the list that GetWindows(false) has to return unchanged once the window
    // is gone.
    QVERIFY(listed(w));
    m_display.destroy(w);
    const auto &windows = GetWindows(false);
    QVERIFY(std::any_of(windows.begin(), windows.end(), [w](const WindowInfo &i) { return i.window == w; }));
    QVERIFY(!GetMonitors(false).empty());
    // A refresh drops the destroyed window.
    QVERIFY(!listed(w));
}

// Each row but the first and the last changes one thing that keeps a window off the list. The last
// two belong together: the excluded title has to match as a whole, so the same text followed by "
// 2" is listed.
void tst_CaptureSources::rootChildrenWithoutWindowManager_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<bool>("overrideRedirect");
    QTest::addColumn<QString>("wmState");  // "", "iconic", "hidden", "desktop type"
    QTest::addColumn<bool>("expected");

    QTest::newRow("titled") << "Lesson slides" << true << false << "" << true;
    QTest::newRow("untitled") << "" << true << false << "" << false;
    QTest::newRow("unmapped") << "Unmapped" << false << false << "" << false;
    QTest::newRow("override-redirect menu") << "Menu" << true << true << "" << false;
    QTest::newRow("iconic") << "Iconic" << true << false << "iconic" << false;
    QTest::newRow("hidden") << "Hidden" << true << false << "hidden" << false;
    QTest::newRow("desktop type") << "Desktop" << true << false << "desktop type" << false;
    QTest::newRow("excluded title") << "NVIDIA GeForce Overlay" << true << false << "" << false;
    QTest::newRow("excluded title as a prefix") << "NVIDIA GeForce Overlay 2" << true << false << "" << true;
}

void tst_CaptureSources::rootChildrenWithoutWindowManager()
{
    QFETCH(QString, title);
    QFETCH(bool, mapped);
    QFETCH(bool, overrideRedirect);
    QFETCH(QString, wmState);
    QFETCH(bool, expected);

    const xcb_window_t w = m_display.createWindow({50, 60, 200, 150}, title, mapped, overrideRedirect);
    // The hints are set after the window was made and before the list is refreshed. WM_STATE holds
    // the state and an icon window: 3 is the iconic state, 0 means no icon window.
    if (wmState == QLatin1String("iconic"))
        m_display.setProperty32(w, "WM_STATE", "WM_STATE", {3, 0});
    else if (wmState == QLatin1String("hidden"))
        m_display.setAtoms(w, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
    else if (wmState == QLatin1String("desktop type"))
        m_display.setAtoms(w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
    // Kept in a variable so that the window is destroyed before the comparison can leave the
    // function.
    const bool isListed = listed(w);
    m_display.destroy(w);
    QCOMPARE(isListed, expected);
}

void tst_CaptureSources::titles_data()
{
    QTest::addColumn<QByteArray>("netWmName");
    QTest::addColumn<QByteArray>("wmName");
    QTest::addColumn<QString>("expected");

    // Both names are set to different texts, so the result shows which property was used.
    QTest::newRow("_NET_WM_NAME first") << QByteArray("课堂 - 幻灯片") << QByteArray("slides") << "课堂 - 幻灯片";
    // Byte e9 is é in Latin-1 but no valid UTF-8 before a space, so WM_NAME has to be decoded as
    // Latin-1.
    QTest::newRow("WM_NAME when alone") << QByteArray() << QByteArray("Caf\xe9 board") << QString::fromUtf8("Café board");
    // The 1500 characters are well over the limit, and the expected title is the first 1023 of
    // them.
    QTest::newRow("cut at 1023 characters") << QByteArray(1500, 'x') << QByteArray() << QString(1023, QLatin1Char('x'));
}

void tst_CaptureSources::titles()
{
    QFETCH(QByteArray, netWmName);
    QFETCH(QByteArray, wmName);
    QFETCH(QString, expected);

    // The window starts without a title; the raw property bytes are written by setTitle, so the
    // test controls their encoding.
    const xcb_window_t w = m_display.createWindow({50, 60, 200, 150}, QString());
    m_display.setTitle(w, netWmName, wmName);
    const std::wstring title = titleOf(w);
    m_display.destroy(w);
    QCOMPARE(QString::fromStdWString(title), expected);
}

void tst_CaptureSources::windowManagerClientList_data()
{
    QTest::addColumn<int>("desktop");  // -1: no _NET_WM_DESKTOP
    QTest::addColumn<bool>("inClientList");
    QTest::addColumn<bool>("expected");

    QTest::newRow("current desktop") << 1 << true << true;
    QTest::newRow("every desktop") << int(0xffffffff) << true << true;
    QTest::newRow("no desktop given") << -1 << true << true;
    QTest::newRow("other desktop") << 0 << true << false;
    QTest::newRow("not a client") << 1 << false << false;
}

void tst_CaptureSources::windowManagerClientList()
{
    QFETCH(int, desktop);
    QFETCH(bool, inClientList);
    QFETCH(bool, expected);

    // The test plays the window manager: a check window naming itself, the
    // client list and the current desktop on the root.
    const xcb_window_t wm = m_display.createWindow({0, 0, 1, 1}, QString(), false);
    // By the EWMH convention the check window is named twice, on the root and on itself. A reader
    // can then tell a running window manager from a property left behind by one that has ended.
    m_display.setProperty32(wm, "_NET_SUPPORTING_WM_CHECK", "WINDOW", {wm});
    m_display.setProperty32(m_display.root(), "_NET_SUPPORTING_WM_CHECK", "WINDOW", {wm});
    // Desktop 1 is current, which makes the row with desktop 1 listed and the row with desktop 0
    // not.
    m_display.setProperty32(m_display.root(), "_NET_CURRENT_DESKTOP", "CARDINAL", {1});
    const xcb_window_t other = m_display.createWindow({0, 0, 50, 50}, QStringLiteral("Other client"));
    const xcb_window_t w = m_display.createWindow({50, 60, 200, 150}, QStringLiteral("Managed"));
    if (desktop != -1)
        m_display.setProperty32(w, "_NET_WM_DESKTOP", "CARDINAL", {uint32_t(desktop)});
    // The other client is in the list for every row, so the result is not empty even when the
    // tested window is left out.
    std::vector<uint32_t> clients {other};
    if (inClientList)
        clients.push_back(w);
    m_display.setProperty32(m_display.root(), "_NET_CLIENT_LIST", "WINDOW", clients);

    const bool isListed = listed(w);
    // Takes the list that listed() has just refreshed, as a copy, before the windows are
    // destroyed.
    const std::vector<WindowInfo> windows = GetWindows(false);

    // Left in place, these root properties would make later rows and tests run as if a window
    // manager were present. They are removed before the comparisons, which may return early.
    m_display.deleteProperty(m_display.root(), "_NET_SUPPORTING_WM_CHECK");
    m_display.deleteProperty(m_display.root(), "_NET_CLIENT_LIST");
    m_display.deleteProperty(m_display.root(), "_NET_CURRENT_DESKTOP");
    m_display.destroy(w);
    m_display.destroy(other);
    m_display.destroy(wm);

    QCOMPARE(isListed, expected);
    // The client list decides the order: "Other client" comes first.
    QVERIFY(!windows.empty());
    QCOMPARE(windows.front().window, uintptr_t(other));
}

void tst_CaptureSources::clientSizeOfAClosedWindowFails()
{
    // Two different, uneven numbers reveal a swap of width and height.
    const xcb_window_t w = m_display.createWindow({20, 30, 321, 123}, QStringLiteral("Sized"));
    int width = 0;
    int height = 0;
    QVERIFY(GetWindowClientSize(w, &width, &height));
    QCOMPARE(width, 321);
    QCOMPARE(height, 123);
    m_display.destroy(w);
    // The id is still a plain number after the window is gone, so the failure has to come from
    // asking the display.
    QVERIFY(!GetWindowClientSize(w, &width, &height));
}

QTEST_GUILESS_MAIN(tst_CaptureSources)
#include "tst_CaptureSources.moc"
