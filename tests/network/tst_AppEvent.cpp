/*
 * Exercises the session object behind AppEvent::instance() and the adapter text from which the
 * machine code is derived. The slots share that one instance, so order matters: the first slot has
 * to meet it untouched, and the slots that set a token empty it again at their end. The adapter
 * rows work on hand-made lists, while machineCode() also reads the adapters of the running
 * machine. The last slot writes the token on the main thread while a pool thread reads it.
 */
#include "network/AppEvent.h"
#include "platform/NetworkAdapters.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

using Adapter = NetworkAdapters::Adapter;
// Lets QVariant hold the list, which addColumn() and QFETCH need to carry it through the data
// table.
Q_DECLARE_METATYPE(QList<NetworkAdapters::Adapter>)

class tst_AppEvent : public QObject
{
    Q_OBJECT

private slots:
    void firstCallFromAnotherThread();
    void machineCodeSource_data();
    void machineCodeSource();
    void machineCode();
    void tokenExpiry();
    void replaceToken_data();
    void replaceToken();
    void roles();
    void concurrentAccess();
};

// Runs first: the instance is created on a pool thread, yet belongs to the
// GUI thread.
void tst_AppEvent::firstCallFromAnotherThread()
{
    // result() blocks here without running an event loop, so creating the instance must not depend
    // on the main thread handling events.
    AppEvent *created = QtConcurrent::run([] { return AppEvent::instance(); }).result();
    QCOMPARE(created, AppEvent::instance());
    QCOMPARE(created->thread(), qApp->thread());
    // Defaults of an untouched instance; a slot placed before this one that sets a token would
    // break these checks.
    QCOMPARE(created->language(), QLocale::system().name());
    QVERIFY(created->autoRefreshToken());
    QVERIFY(created->token().isEmpty());
}

void tst_AppEvent::machineCodeSource_data()
{
    QTest::addColumn<QList<Adapter>>("adapters");
    QTest::addColumn<QString>("source");

    const Adapter eth{"eth0", "02:42:AC:11:00:02", false};
    const Adapter wlan{"wlan0", "5C:E0:C5:00:00:01", false};
    const Adapter lo{"lo", "00:00:00:00:00:00", true};
    // Twenty addresses of 17 characters make 340. The limit of 255 is exactly 15 of them, so the
    // cut falls between eth14 and eth15.
    QList<Adapter> many;
    for (int i = 0; i < 20; ++i)
        many.append(Adapter{QStringLiteral("eth%1").arg(i), QStringLiteral("02:00:00:00:00:%1").arg(i, 2, 10, QLatin1Char('0')), false});
    QString manyText;
    for (const Adapter &a : many)
        manyText += a.hardwareAddress;

    QTest::newRow("no adapters") << QList<Adapter>() << "";
    // Addresses are joined in list order without a separator, so the same adapters in another
    // order give another source.
    QTest::newRow("in order") << QList<Adapter>{eth, wlan} << eth.hardwareAddress + wlan.hardwareAddress;
    QTest::newRow("loopback skipped") << QList<Adapter>{lo, eth} << eth.hardwareAddress;
    // Both names carry a suffix, so the skip has to match part of the name, not the whole of it.
    QTest::newRow("QF9700 and RD9700 skipped")
        << QList<Adapter>{{"QF9700-usb", "AA:AA:AA:AA:AA:AA", false}, eth, {"RD9700x", "BB:BB:BB:BB:BB:BB", false}}
        << eth.hardwareAddress;
    QTest::newRow("only skipped ones") << QList<Adapter>{lo, {"RD9700", "BB:BB:BB:BB:BB:BB", false}} << "";
    QTest::newRow("no hardware address") << QList<Adapter>{{"tun0", "", false}, wlan} << wlan.hardwareAddress;
    QTest::newRow("cut at 255") << many << manyText.left(255);
}

void tst_AppEvent::machineCodeSource()
{
    QFETCH(QList<Adapter>, adapters);
    QFETCH(QString, source);
    QCOMPARE(NetworkAdapters::machineCodeSource(adapters), source);
}

void tst_AppEvent::machineCode()
{
    // An empty source still gives a fixed, well-formed code, so a machine without usable adapters
    // does not end up with an empty one.
    QCOMPARE(AppEvent::machineCodeFrom(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    const QString code = AppEvent::instance()->machineCode();
    QCOMPARE(code, AppEvent::machineCodeFrom(NetworkAdapters::machineCodeSource()));
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(code).hasMatch());
}

void tst_AppEvent::tokenExpiry()
{
    AppEvent *s = AppEvent::instance();
    s->setToken(QString());
    // Zero stands for "no expiry stored". Without a token there is nothing to expire, whatever the
    // expiry says.
    s->setTokenExpiry(0);
    QVERIFY(!s->isTokenExpired());
    s->setToken(QStringLiteral("t"));
    QVERIFY(s->isTokenExpired());  // no expiry stored: a set token counts as expired
    s->setTokenExpiry(QDateTime::currentSecsSinceEpoch() + 3600);
    QVERIFY(!s->isTokenExpired());
    s->setTokenExpiry(QDateTime::currentSecsSinceEpoch() - 1);
    QVERIFY(s->isTokenExpired());
    s->setToken(QString());
    s->setTokenExpiry(0);
}

void tst_AppEvent::replaceToken_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("still the same") << "old" << "old" << true;
    QTest::newRow("changed meanwhile") << "newer" << "old" << false;
    QTest::newRow("signed out meanwhile") << "" << "old" << false;
    QTest::newRow("never signed in") << "" << "" << true;
}

// replaceToken() is a compare-and-set: it writes only while the stored token still equals the
// expected one, and its result tells whether it did. Two empty strings count as equal.
void tst_AppEvent::replaceToken()
{
    QFETCH(QString, current);
    QFETCH(QString, expected);
    QFETCH(bool, replaced);
    AppEvent *s = AppEvent::instance();
    s->setToken(current);
    QCOMPARE(s->replaceToken(expected, QStringLiteral("renewed")), replaced);
    QCOMPARE(s->token(), replaced ? QStringLiteral("renewed") : current);
    s->setToken(QString());
}

void tst_AppEvent::roles()
{
    AppEvent *s = AppEvent::instance();
    // Role names are compared with case: the stored "ROLE.ADMIN" does not grant "role.admin".
    s->setRoles({QStringLiteral("ROLE.ADMIN"), QStringLiteral("role.user")});
    QVERIFY(!s->hasRole(QStringLiteral("role.admin")));
    QVERIFY(s->hasRole(QStringLiteral("role.user")));
    s->setRoles({});
    QVERIFY(!s->hasRole(QStringLiteral("role.user")));
    s->setUsername(QStringLiteral("李雷"));
    QCOMPARE(s->username(), QStringLiteral("李雷"));
}

// Readers on other threads see whole old or new values while the GUI thread
// writes (run under the sanitizers).
void tst_AppEvent::concurrentAccess()
{
    AppEvent *s = AppEvent::instance();
    // Long runs of a single letter: a value mixed from two writes would equal neither string.
    const QString a(300, QLatin1Char('a'));
    const QString b(300, QLatin1Char('b'));
    // Set before the reader starts; otherwise its first read could return the empty token and
    // count as torn.
    s->setToken(a);
    QAtomicInt torn(0);
    QAtomicInt stop(0);
    QFuture<void> reader = QtConcurrent::run([&] {
        while (!stop.loadAcquire()) {
            const QString t = s->token();
            if (t != a && t != b)
                torn.storeRelease(1);
        }
    });
    for (int i = 0; i < 20000; ++i)
        s->setToken(i % 2 ? a : b);
    stop.storeRelease(1);
    // The reader's lambda holds references to locals of this function, so it must have ended
    // before they go out of scope.
    reader.waitForFinished();
    QCOMPARE(torn.loadAcquire(), 0);
    s->setToken(QString());
}

QTEST_GUILESS_MAIN(tst_AppEvent)
#include "tst_AppEvent.moc"
