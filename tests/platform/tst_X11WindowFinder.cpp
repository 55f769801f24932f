/*
 * Creates real windows on the test display and checks which id a title lookup returns, with 0
 * meaning no match. Titles given to windows carry the process id, so those of another test process
 * do not match. One connection is held as a member for the whole run, which keeps the server from
 * resetting when a test's window closes its own.
 */
#include "platform/TestWindow.h"
#include "platform/X11WindowFinder.h"

#include <QCoreApplication>
#include <QtTest>

// Window lookup by title on the test display (no window manager).
class tst_X11WindowFinder : public QObject {
    Q_OBJECT

    DisplayKeeper display_;

private slots:
    // Qt Test runs this first and skips the other test functions if it fails.
    void initTestCase() { QVERIFY2(display_.connected(), "needs the test display"); }

    void displayIsTheSessions()
    {
        QCOMPARE(QString::fromStdString(platform::X11WindowFinder().displayName()), qEnvironmentVariable("DISPLAY"));
        QCOMPARE(QString::fromStdString(platform::X11WindowFinder(":4242").displayName()), QString(":4242"));
    }

    void findsByTitle_data()
    {
        QTest::addColumn<bool>("netWmName");
        QTest::addColumn<QString>("title");
        QTest::newRow("_NET_WM_NAME") << true << QString::fromUtf8("课堂 窗口 %1").arg(QCoreApplication::applicationPid());
        QTest::newRow("WM_NAME only") << false << QString("plain window %1").arg(QCoreApplication::applicationPid());
    }

    void findsByTitle()
    {
        QFETCH(bool, netWmName);
        QFETCH(QString, title);
        TestWindow::Options options;
        options.title = title.toStdString();
        options.netWmName = netWmName;
        // Differs from the title, so a match in this row has to come from _NET_WM_NAME.
        if (netWmName)
            options.legacyName = "?? ??"; // what an old client's Latin-1 name would hold
        TestWindow window(options);
        QVERIFY(window.viewable());
        platform::X11WindowFinder finder;
        QCOMPARE(finder.findByTitle(options.title), uint64_t(window.id()));
        // Exact titles only.
        QCOMPARE(finder.findByTitle(options.title.substr(0, options.title.size() - 1)), uint64_t(0));
    }

    // Both windows share a title and stay alive during the lookup. The unmapped one is created
    // first, so a finder that simply took the older window would return the wrong id.
    void prefersAMappedWindow()
    {
        TestWindow::Options options;
        options.title = "twin " + std::to_string(QCoreApplication::applicationPid());
        options.map = false;
        TestWindow hidden(options);
        options.map = true;
        TestWindow shown(options);
        QCOMPARE(platform::X11WindowFinder().findByTitle(options.title), uint64_t(shown.id()));
    }

    void nothingFound_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("title");
        QTest::newRow("no such title") << QString() << "no window has this title";
        // Must give 0 as well, not the id of some window that has no title.
        QTest::newRow("empty title") << QString() << QString();
        QTest::newRow("no such display") << ":4242" << "anything";
    }

    void nothingFound()
    {
        QFETCH(QString, display);
        QFETCH(QString, title);
        platform::X11WindowFinder finder(display.toStdString());
        QCOMPARE(finder.findByTitle(title.toStdString()), uint64_t(0));
    }
};

QTEST_GUILESS_MAIN(tst_X11WindowFinder)
#include "tst_X11WindowFinder.moc"
