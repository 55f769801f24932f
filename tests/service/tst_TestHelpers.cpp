/*
 * Exercises the shared test helpers against real resources: a loopback port, the event loop, a
 * generated media clip and the process environment. The slots do not depend on one another, and
 * clipAndProbe runs once for each row that clipAndProbe_data supplies.
 */
#include "common/TestHelpers.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// The small helpers every area's tests lean on.
class tst_TestHelpers : public QObject
{
    Q_OBJECT

private slots:
    void freePortCanBeBound();
    void waitForHonoursDeadline();
    void clipAndProbe_data();
    void clipAndProbe();
    void failuresAreReported();
    void rtmpUrlFollowsEnvironment();
};

void tst_TestHelpers::freePortCanBeBound()
{
    const quint16 port = TestHelpers::freeLoopbackPort();
    QVERIFY(port != 0);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
}

void tst_TestHelpers::waitForHonoursDeadline()
{
    bool flag = false;
    // The timer can fire only if waitFor runs this thread's event loop while it polls, so a helper
    // that merely slept would fail here.
    QTimer::singleShot(50, this, [&flag] { flag = true; });
    QVERIFY(TestHelpers::waitFor([&flag] { return flag; }, 5000));

    QElapsedTimer timer;
    timer.start();
    // A condition that stays false must use up the whole 100 ms before waitFor gives up.
    QVERIFY(!TestHelpers::waitFor([] { return false; }, 100));
    QVERIFY(timer.elapsed() >= 100);
}

void tst_TestHelpers::clipAndProbe_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<int>("streams");
    QTest::newRow("mp4 with audio") << "a.mp4" << true << 2;
    QTest::newRow("mkv video only") << "b.mkv" << false << 1;
}

void tst_TestHelpers::clipAndProbe()
{
    QFETCH(QString, name);
    QFETCH(bool, audio);
    QFETCH(int, streams);

    QTemporaryDir dir;
    const QString path = TestHelpers::makeTestClip(dir.path(), name, 1.0, audio, "160x120", 10);
    QVERIFY(!path.isEmpty());
    const QJsonObject probe = TestHelpers::ffprobe(path);
    const QJsonArray list = probe.value("streams").toArray();
    QCOMPARE(list.size(), streams);
    // The video stream must come first, with or without audio beside it.
    QCOMPARE(list.at(0).toObject().value("codec_type").toString(), QStringLiteral("video"));
    QCOMPARE(list.at(0).toObject().value("width").toInt(), 160);
    QVERIFY(qAbs(probe.value("format").toObject().value("duration").toString().toDouble() - 1.0) < 0.2);
}

void tst_TestHelpers::failuresAreReported()
{
    QString error;
    QVERIFY(!TestHelpers::runFfmpeg({"-i", "/nonexistent/in.mp4", "/tmp/never.mp4"}, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(TestHelpers::ffprobe("/nonexistent/in.mp4").isEmpty());
}

void tst_TestHelpers::rtmpUrlFollowsEnvironment()
{
    const QByteArray saved = qgetenv("LC_RTMP_BASE");
    qputenv("LC_RTMP_BASE", "rtmp://127.0.0.1:1");
    QCOMPARE(TestHelpers::rtmpUrl("room-1"), QStringLiteral("rtmp://127.0.0.1:1/stream/V1/room-1"));
    qunsetenv("LC_RTMP_BASE");
    QVERIFY(TestHelpers::rtmpUrl("room-1").isEmpty());
    // qgetenv gives an empty array for an unset variable, so in that case it stays unset.
    if (!saved.isEmpty())
        qputenv("LC_RTMP_BASE", saved);
}

QTEST_GUILESS_MAIN(tst_TestHelpers)
#include "tst_TestHelpers.moc"
