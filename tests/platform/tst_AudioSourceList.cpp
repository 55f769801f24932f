#include "platform/AudioSourceList.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

// Runs against the test run's PulseAudio (a null sink "ci_null"), then with
// PULSE_SERVER pointing at no server and at a socket that never answers.
class tst_AudioSourceList : public QObject
{
    Q_OBJECT
private slots:
    void listsTheServersSources();
    void noServer_data();
    void noServer();
};

void tst_AudioSourceList::listsTheServersSources()
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("PULSE_SERVER is not set (no PulseAudio for this run)");
    const AudioSourceList::Result result = AudioSourceList::query();
    QVERIFY2(result.ok(), qPrintable(result.error));
    const auto it = std::find_if(result.sources.begin(), result.sources.end(),
                                 [](const AudioSourceList::Source &s) { return s.name == QLatin1String("ci_null.monitor"); });
    QVERIFY2(it != result.sources.end(), "the null sink's monitor is listed");
    QVERIFY(it->monitor);
    QVERIFY(!it->description.isEmpty());
    QVERIFY(it->sampleRate >= 8000);
    QVERIFY(it->channels >= 1);
    QCOMPARE(it->bitsPerSample % 8, 0);
    QVERIFY(it->bitsPerSample >= 8);
    QVERIFY(!result.defaultSource.isEmpty());
}

void tst_AudioSourceList::noServer_data()
{
    QTest::addColumn<bool>("listening");  // a socket that accepts and never answers
    QTest::newRow("nothing at the address") << false;
    QTest::newRow("server never answers") << true;
}

void tst_AudioSourceList::noServer()
{
    QFETCH(bool, listening);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pulse.sock"));
    QLocalServer server;
    QList<QLocalSocket *> held;
    if (listening) {
        QVERIFY(server.listen(path));
        connect(&server, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket *s = server.nextPendingConnection())
                held.append(s);
        });
    }
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + path.toLocal8Bit());
    // The query runs its own loop; the silent server needs this thread's
    // event loop only to accept, which the kernel's backlog does for it.
    const AudioSourceList::Result result = AudioSourceList::query(300);
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
    QVERIFY(result.sources.isEmpty());
    QVERIFY(!result.ok());
    QVERIFY2(result.error.startsWith(QLatin1String("PulseAudio")), qPrintable(result.error));
    if (listening)
        QVERIFY2(result.error.contains(QLatin1String("no answer")), qPrintable(result.error));
}

QTEST_GUILESS_MAIN(tst_AudioSourceList)
#include "tst_AudioSourceList.moc"
