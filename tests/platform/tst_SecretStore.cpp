/*
 * Runs reads, writes and removals against a secret store and checks the status carried by the
 * signal that ends each one. Every store gets a fresh random service name, so entries left by
 * earlier runs cannot change a result. A spy has to be attached before the call it watches, or an
 * early signal would be missed.
 */
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

// Runs against the session's real secret service (an unlocked gnome-keyring
// started by the test script).
class tst_SecretStore : public QObject
{
    Q_OBJECT

private:
    static QString uniqueService() { return "liveclass-test:" + QUuid::createUuid().toString(QUuid::WithoutBraces); }
    // Turns the asynchronous read into a plain return value by waiting in the spy's event loop. No
    // signal within 10 s gives Unavailable, the same as a store reporting it, so callers expecting
    // Ok or NotFound fail either way.
    static SecretStore::Status readStatus(SecretStore &store, const QString &key, QString *secret = nullptr)
    {
        QSignalSpy spy(&store, &SecretStore::readFinished);
        store.read(key);
        if (!spy.wait(10000))
            return SecretStore::Unavailable;
        if (secret)
            *secret = spy.at(0).at(2).toString();
        return spy.at(0).at(1).value<SecretStore::Status>();
    }

private slots:
    void roundTrip();
    void servicesAreSeparate();
    void timeoutAnswersOnce();
};

void tst_SecretStore::roundTrip()
{
    SecretStore store(uniqueService());
    // Shows that the service starts empty, so the later Ok can only come from this test's write.
    QCOMPARE(readStatus(store, "password"), SecretStore::NotFound);

    QSignalSpy written(&store, &SecretStore::writeFinished);
    store.write("password", "s3cr3t ünïcødé");
    QVERIFY(written.wait(10000));
    QCOMPARE(written.at(0).at(0).toString(), QString("password"));
    QCOMPARE(written.at(0).at(1).value<SecretStore::Status>(), SecretStore::Ok);

    QString secret;
    QCOMPARE(readStatus(store, "password", &secret), SecretStore::Ok);
    QCOMPARE(secret, QString("s3cr3t ünïcødé"));

    QSignalSpy removed(&store, &SecretStore::removeFinished);
    store.remove("password");
    QVERIFY(removed.wait(10000));
    QCOMPARE(removed.at(0).at(1).value<SecretStore::Status>(), SecretStore::Ok);
    QCOMPARE(readStatus(store, "password"), SecretStore::NotFound);
}

void tst_SecretStore::servicesAreSeparate()
{
    SecretStore first(uniqueService());
    SecretStore second(uniqueService());
    QSignalSpy written(&first, &SecretStore::writeFinished);
    // Both stores use the same key, so only the service name can keep the second from finding this
    // entry.
    first.write("password", "one");
    QVERIFY(written.wait(10000));
    QCOMPARE(readStatus(second, "password"), SecretStore::NotFound);
    QSignalSpy removed(&first, &SecretStore::removeFinished);
    first.remove("password");
    QVERIFY(removed.wait(10000));
}

void tst_SecretStore::timeoutAnswersOnce()
{
    SecretStore store(uniqueService());
    store.setTimeoutMs(0);
    QSignalSpy spy(&store, &SecretStore::readFinished);
    store.read("password");
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.at(0).at(1).value<SecretStore::Status>(), SecretStore::Unavailable);

    // The service handles jobs one after the other: once a later read has
    // come back, the timed-out one has finished too, and it did not answer
    // a second time.
    SecretStore later(uniqueService());
    // NotFound rather than Unavailable shows that the service really replied; the separate store
    // keeps this answer out of the first store's spy.
    QCOMPARE(readStatus(later, "password"), SecretStore::NotFound);
    QCOMPARE(spy.count(), 1);
}

QTEST_GUILESS_MAIN(tst_SecretStore)
#include "tst_SecretStore.moc"
