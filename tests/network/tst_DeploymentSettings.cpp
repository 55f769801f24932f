/*
 * Checks that the getters in the table return their built-in value while their key is absent from
 * the "deployment" group of QSettings, and the stored value once it is there. init() empties the
 * group before each row, which the first comparison in values() depends on, and once more after
 * the last test.
 */
#include "network/DeploymentSettings.h"

#include <QSettings>
#include <QtTest>

#include <functional>

using Getter = std::function<QString()>;
// Lets the table carry the getter itself, so that one test body serves all rows.
Q_DECLARE_METATYPE(Getter)

class tst_DeploymentSettings : public QObject
{
    Q_OBJECT

private slots:
    // Removing a group's name drops all keys below it, including those left by an earlier run.
    void init() { QSettings().remove(QStringLiteral("deployment")); }
    void cleanupTestCase() { init(); }
    void values_data();
    void values();
};

void tst_DeploymentSettings::values_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<QString>("builtIn");

    QTest::newRow("defaultBaseUrl") << "defaultBaseUrl" << Getter(&DeploymentSettings::defaultBaseUrl)
                                    << "http://127.0.0.1:8200";
    QTest::newRow("streamServerBase") << "streamServerBase" << Getter(&DeploymentSettings::streamServerBase)
                                      << "rtmp://127.0.0.1:1935";
    QTest::newRow("chatFallbackBase") << "chatFallbackBase" << Getter(&DeploymentSettings::chatFallbackBase)
                                      << "ws://127.0.0.1:8200";
    // No secret is built in.
    QTest::newRow("captchaId") << "captchaId" << Getter(&DeploymentSettings::captchaId) << "";
    QTest::newRow("captchaAnswer") << "captchaAnswer" << Getter(&DeploymentSettings::captchaAnswer) << "";
    QTest::newRow("defaultChatRoomId") << "defaultChatRoomId" << Getter(&DeploymentSettings::defaultChatRoomId) << "";
    QTest::newRow("defaultUsername") << "defaultUsername" << Getter(&DeploymentSettings::defaultUsername) << "";
    QTest::newRow("defaultPassword") << "defaultPassword" << Getter(&DeploymentSettings::defaultPassword) << "";
}

// Built-in value without the key; the stored value, read at each call, with it.
void tst_DeploymentSettings::values()
{
    QFETCH(QString, key);
    QFETCH(Getter, getter);
    QFETCH(QString, builtIn);
    QCOMPARE(getter(), builtIn);
    // QSettings objects on the same store within one process see each other's changes at once, so
    // these temporaries need no sync().
    QSettings().setValue(QStringLiteral("deployment/") + key, QStringLiteral("v-") + key);
    QCOMPARE(getter(), QStringLiteral("v-") + key);
    // A getter that kept its first result would still return "v-" plus the key here.
    QSettings().setValue(QStringLiteral("deployment/") + key, QStringLiteral("w"));
    QCOMPARE(getter(), QStringLiteral("w"));
}

QTEST_GUILESS_MAIN(tst_DeploymentSettings)
#include "tst_DeploymentSettings.moc"
