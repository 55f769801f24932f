/*
 * Checks a user card widget: its default texts, its setters and getters, and that each of its two
 * buttons emits its own signal and not the other's. The button test is data-driven, with one run
 * per row.
 */
#include "ui/UserProfileWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class tst_UserProfileWidget : public QObject
{
    Q_OBJECT

private slots:
    void initialTextsAndSetters();
    void buttonsEmit_data();
    void buttonsEmit();
};

void tst_UserProfileWidget::initialTextsAndSetters()
{
    UserProfileWidget card;
    QCOMPARE(card.userName(), QStringLiteral("用户名"));
    QCOMPARE(card.statusText(), QStringLiteral("在线"));
    QCOMPARE(card.maximumHeight(), 165);

    // The tags have to come back from the getter unchanged, neither stripped nor escaped.
    card.setUserName(QStringLiteral("<b>viewer</b>"));
    card.setStatusText(QStringLiteral("离线"));
    QCOMPARE(card.userName(), QStringLiteral("<b>viewer</b>"));
    QCOMPARE(card.statusText(), QStringLiteral("离线"));
    // A name from the service is shown as typed, never as markup.
    for (QLabel *label : card.findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("<b>viewer</b>"))
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }
}

// Qt Test calls this before buttonsEmit and runs that test once for each row added here.
void tst_UserProfileWidget::buttonsEmit_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("tooltip");
    // Tells which signal a row expects: true means one logoutClicked and no settingsClicked, false
    // the reverse.
    QTest::addColumn<bool>("logout");
    QTest::newRow("log out") << QStringLiteral("logout-button") << QStringLiteral("退出登录") << true;
    QTest::newRow("settings") << QStringLiteral("settings-button") << QStringLiteral("设置") << false;
}

void tst_UserProfileWidget::buttonsEmit()
{
    QFETCH(QString, button);
    QFETCH(QString, tooltip);
    QFETCH(bool, logout);
    UserProfileWidget card;
    QSignalSpy logoutSpy(&card, &UserProfileWidget::logoutClicked);
    QSignalSpy settingsSpy(&card, &UserProfileWidget::settingsClicked);
    auto *b = card.findChild<QPushButton *>(button);
    // Ends the run when no button has this object name, before the pointer is used.
    QVERIFY(b);
    QCOMPARE(b->toolTip(), tooltip);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(logoutSpy.count(), logout ? 1 : 0);
    QCOMPARE(settingsSpy.count(), logout ? 0 : 1);
}

QTEST_MAIN(tst_UserProfileWidget)
#include "tst_UserProfileWidget.moc"
