/*
 * Checks the dialog that asks for a stream address: its fixed form, the return of typed text
 * unchanged and the rejection by Cancel. Child widgets are found by object name, so these names
 * are part of what the tests rely on. The interaction tests use show instead of exec, which would
 * block, and send input once the window is exposed.
 */
#include "player/NetworkUrlDlg.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class tst_NetworkUrlDlg : public QObject
{
    Q_OBJECT
private slots:
    void form();
    void typedUrlComesBackAsTyped();
    void cancelRejects();
};

void tst_NetworkUrlDlg::form()
{
    NetworkUrlDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Open Network Media"));
    // Equal minimum and maximum sizes keep the user from resizing the dialog.
    QCOMPARE(dlg.minimumSize(), QSize(500, 100));
    QCOMPARE(dlg.maximumSize(), QSize(500, 100));
    QCOMPARE(dlg.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(dlg.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    const Qt::WindowFlags flags = dlg.windowFlags();
    QVERIFY(flags & Qt::WindowStaysOnTopHint);
    QVERIFY(!(flags & (Qt::WindowContextHelpButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(dlg.findChild<QLabel *>("label")->text(), QStringLiteral("Stream media url:"));
    QCOMPARE(dlg.findChild<QPushButton *>("btn_Ok")->text(), QStringLiteral("Ok"));
    QCOMPARE(dlg.findChild<QPushButton *>("btn_Cancel")->text(), QStringLiteral("Cancel"));
    // The grid moved from its helper widget to the dialog.
    QCOMPARE(dlg.layout(), dlg.findChild<QLayout *>("gridLayout"));
    QCOMPARE(dlg.findChild<QLineEdit *>("lineEdit")->parentWidget(), &dlg);
    QCOMPARE(dlg.get_url(), QString());
}

void tst_NetworkUrlDlg::typedUrlComesBackAsTyped()
{
    NetworkUrlDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto *edit = dlg.findChild<QLineEdit *>("lineEdit");
    // The user can type at once, without clicking into the field first.
    QCOMPARE(dlg.focusWidget(), edit);
    // The spaces at both ends show that the text is not trimmed.
    const QString url = QStringLiteral(" rtmp://127.0.0.1/stream/V1/a ");
    QTest::keyClicks(edit, url);
    QTest::keyClick(edit, Qt::Key_Return);  // Ok is the default button
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.get_url(), url);
}

void tst_NetworkUrlDlg::cancelRejects()
{
    NetworkUrlDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // The result of a new dialog is already Rejected, so without this the check below would pass
    // even if the button did nothing.
    dlg.setResult(QDialog::Accepted);
    QTest::mouseClick(dlg.findChild<QPushButton *>("btn_Cancel"), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QVERIFY(dlg.isHidden());
}

// Widgets need a QApplication, which the guiless variant of this macro does not create.
QTEST_MAIN(tst_NetworkUrlDlg)
#include "tst_NetworkUrlDlg.moc"
