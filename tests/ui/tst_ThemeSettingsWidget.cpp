/*
 * Tests the theme editor widget through its buttons, colour table and colour dialog, and checks
 * the outcome in the widget, in the shared ThemeManager and in the application style sheet. The
 * manager is one instance used by these tests in turn, so init() puts it back to a known state
 * before each of them. The colour dialog blocks the click that opens it; a polling timer is
 * therefore started before the click and answers the dialog from inside its event loop.
 */
#include "common/TestHelpers.h"
#include "ui/ThemeManager.h"
#include "ui/ThemeSettingsWidget.h"

#include <QApplication>
#include <QColorDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

// Answers the next colour dialog with a colour, or cancels it.
void answerNextColorDialog(const QColor &color)
{
    // The timer has no parent and frees itself once it has answered a dialog. Until then each tick
    // that finds no QColorDialog as the active modal widget does nothing.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, color] {
        if (auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget())) {
            // An invalid colour, such as a default-constructed QColor, stands for the user
            // cancelling.
            if (color.isValid()) {
                dialog->setCurrentColor(color);
                dialog->accept();
            } else {
                dialog->reject();
            }
            poll->deleteLater();
        }
    });
    poll->start(10);
}

} // namespace

class tst_ThemeSettingsWidget : public QObject
{
    Q_OBJECT

private:
    ThemeManager *tm() const { return ThemeManager::instance(); }
    // Reads column 0 from top to bottom, so an index in the returned list is also the row number;
    // the tests find a token's row by name this way.
    static QStringList tableNames(QTableWidget *table)
    {
        QStringList names;
        for (int row = 0; row < table->rowCount(); ++row)
            names << table->item(row, 0)->text();
        return names;
    }

private slots:
    // Qt Test runs this slot before each test function. Expected start values, such as the text
    // Light for mode 0, rely on it.
    void init()
    {
        tm()->setPrimaryColor(QColor("#1677ff"));
        tm()->setSizeMode(0);
        tm()->setThemeMode(0);
    }
    // Runs once after the last test and leaves the shared manager on the same values.
    void cleanupTestCase() { init(); }

    void modeButtonNamesTheMode();
    void colorTableListsNamedColours();
    void primaryColour();
    void cancelledColourChangesNothing();
    void sizeMode();
    void keyboardOnly();
};

void tst_ThemeSettingsWidget::modeButtonNamesTheMode()
{
    ThemeSettingsWidget editor;
    auto *mode = editor.findChild<QPushButton *>("modeButton");
    QCOMPARE(mode->text(), QString("Light"));
    QVERIFY(mode->styleSheet().contains("stop:0 #FFD700, stop:1 #FFA500"));
    QSignalSpy spy(&editor, &ThemeSettingsWidget::themeChanged);
    mode->click();
    QCOMPARE(tm()->themeMode(), 1);
    QCOMPARE(mode->text(), QString("Dark"));
    QVERIFY(mode->styleSheet().contains("stop:0 #5A5A5A, stop:1 #2D2D2D"));
    QCOMPARE(spy.count(), 1);
    mode->click();
    QCOMPARE(mode->text(), QString("Light"));
}

void tst_ThemeSettingsWidget::colorTableListsNamedColours()
{
    ThemeSettingsWidget editor;
    auto *table = editor.findChild<QTableWidget *>();
    // The count is exact: a token added to or dropped from the table fails here until the number
    // is adapted.
    QCOMPARE(table->rowCount(), 76);
    QStringList names = tableNames(table);
    // QString compares by code unit, so colorPrimary sorts before colorPrimaryHover, and upper
    // case before lower case.
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(names, sorted);
    QVERIFY(!names.contains("colorBgMask"));
    const int row = names.indexOf("colorPrimary");
    QCOMPARE(table->item(row, 1)->data(Qt::DisplayRole).value<QColor>(), tm()->getColor("colorPrimary"));
}

void tst_ThemeSettingsWidget::primaryColour()
{
    ThemeSettingsWidget editor;
    auto *table = editor.findChild<QTableWidget *>();
    auto *primary = editor.findChild<QPushButton *>("primaryButton");
    QSignalSpy spy(&editor, &ThemeSettingsWidget::themeChanged);
    const QColor chosen("#00b96b");
    // Armed before the click, because click() returns only after the dialog has closed.
    answerNextColorDialog(chosen);
    primary->click();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(tm()->primaryColor(), chosen);
    QVERIFY(primary->styleSheet().contains("background-color: #00b96b;"));
    // darker(115) divides the HSV value by 1.15: the 185 of #00b96b comes to about 161.
    QVERIFY(primary->styleSheet().contains(chosen.darker(115).name()));
    QVERIFY(qApp->styleSheet().contains("#00b96b"));
    // This colour was not picked itself, and its row was filled when the editor was built, so a
    // match shows that the table follows a change of the primary colour.
    const int row = tableNames(table).indexOf("colorPrimaryHover");
    QCOMPARE(table->item(row, 1)->data(Qt::DisplayRole).value<QColor>(), tm()->getColor("colorPrimaryHover"));
}

void tst_ThemeSettingsWidget::cancelledColourChangesNothing()
{
    ThemeSettingsWidget editor;
    QSignalSpy spy(&editor, &ThemeSettingsWidget::themeChanged);
    answerNextColorDialog(QColor());
    editor.findChild<QPushButton *>("primaryButton")->click();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(tm()->primaryColor(), QColor("#1677ff"));
}

void tst_ThemeSettingsWidget::sizeMode()
{
    ThemeSettingsWidget editor;
    QSignalSpy spy(&editor, &ThemeSettingsWidget::themeChanged);
    // Called by name through the meta-object: changeSizeMode must stay a slot or invokable method
    // taking an int, or invokeMethod returns false and the check fails.
    QVERIFY(QMetaObject::invokeMethod(&editor, "changeSizeMode", Q_ARG(int, 2)));
    QCOMPARE(tm()->sizeMode(), 2);
    QVERIFY(qApp->styleSheet().contains("font-size: 16px;"));
    QCOMPARE(spy.count(), 1);
    // An unchanged size mode still refreshes and reports.
    QVERIFY(QMetaObject::invokeMethod(&editor, "changeSizeMode", Q_ARG(int, 2)));
    QCOMPARE(spy.count(), 2);
}

// The editor and its colour dialog from the keyboard alone: the editor opens
// with the focus on its first control, and the colour dialog with the focus
// on its first field, where the arrow keys and Space pick a colour and Return
// takes it.
void tst_ThemeSettingsWidget::keyboardOnly()
{
    ThemeSettingsWidget editor;
    editor.show();
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus checks below need an activated window.
    QVERIFY(TestHelpers::activate(editor.windowHandle()));
    auto *mode = editor.findChild<QPushButton *>("modeButton");
    auto *primary = editor.findChild<QPushButton *>("primaryButton");
    QCOMPARE(QApplication::focusWidget(), mode);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), primary);

    bool dialogHadFocus = false;
    bool onFirstField = false;  // the dialog is gone once it has been answered
    QElapsedTimer waited;
    waited.start();
    auto *poll = new QTimer(this);
    // The locals are captured by reference; they stay alive while the dialog runs, as the key
    // click that opens it returns only after it has closed.
    connect(poll, &QTimer::timeout, poll, [&] {
        auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        QWidget *focus = QApplication::focusWidget();
        if (!focus || !dialog->isAncestorOf(focus)) {
            if (waited.elapsed() > 10000) {  // no focus in the dialog: give up
                poll->stop();
                dialog->reject();
            }
            return;
        }
        // Stopped before the keys are sent, so that no later tick sends them a second time.
        poll->stop();
        dialogHadFocus = true;
        // Walks the focus chain from the dialog to the first widget that accepts Tab focus; labels
        // and other widgets without that policy are skipped.
        QWidget *first = dialog->nextInFocusChain();
        while (first && !(first->focusPolicy() & Qt::TabFocus))
            first = first->nextInFocusChain();
        onFirstField = focus == first;
        // Should Return not answer it, the dialog still goes.
        QTimer::singleShot(10000, dialog, &QDialog::reject);
        QTest::keyClick(focus, Qt::Key_Right);
        QTest::keyClick(focus, Qt::Key_Space);
        QTest::keyClick(focus, Qt::Key_Return);
    });
    poll->start(10);
    QSignalSpy spy(&editor, &ThemeSettingsWidget::themeChanged);
    // A push button reacts to Space on release, so the whole dialog runs inside this call and the
    // flags are set when it returns.
    QTest::keyClick(primary, Qt::Key_Space);  // runs the dialog
    QVERIFY(dialogHadFocus);
    QVERIFY(onFirstField);
    QCOMPARE(spy.count(), 1);
    // Asks only for a change of colour, since the one picked depends on where the dialog's grid
    // starts.
    QVERIFY(tm()->primaryColor() != QColor("#1677ff"));
}

QTEST_MAIN(tst_ThemeSettingsWidget)
#include "tst_ThemeSettingsWidget.moc"
