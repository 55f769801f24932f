/*
 * Tests a recorder settings dialog from the outside: the controls are found by object name, driven
 * through setters or simulated input, and checked against the record, the signals and the store
 * file. The dialog reads the store while it is being built, so a test that needs stored values
 * saves them before calling makeDialog. Clicks that open a message box do not return until the box
 * closes, so a BoxAnswer has to exist before such a click. The clock is fixed to keep file name
 * previews predictable, and one temporary directory serves the whole run.
 */
#include "common/TestHelpers.h"
#include "recorder/RecorderSettingsDialog.h"
#include "tests/recorder/SettingsTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Passed to the dialogs as their clock, so that expected previews can be written as literals. The
// single-digit hour, minute and second also check zero padding: 8:05:09 must come out as 080509.
const QDateTime kNow(QDate(2026, 12, 16), QTime(8, 5, 9));

// Answers the next modal message box with `button` and keeps its title and
// text. Polls, because the box runs its own event loop inside the slot that
// opened it.
class BoxAnswer : public QObject
{
public:
    // Construct this before the action that opens the box. The action blocks in the box's event
    // loop, and only a timer already running can fire there.
    explicit BoxAnswer(QMessageBox::StandardButton button)
        : m_button(button)
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stops before the click, so one object answers a single box. A second box would stay
            // open, and needs a BoxAnswer of its own.
            m_poll.stop();
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            // QMessageBox::defaultButton() is null when no default is set, and NoButton stands for
            // that case. These values are read before the click, while the box is certain to be
            // still open.
            defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
            ++seen;
            // A box that lacks the expected button is rejected instead, so its event loop ends and
            // the test fails on a comparison rather than hanging.
            if (QAbstractButton *b = box->button(m_button))
                b->click();
            else
                box->reject();
        });
        // The timer is a member, so polling ends with the object. Tests put a BoxAnswer in its own
        // block to keep an unused or finished one away from boxes opened later.
        m_poll.start(5);
    }

    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // Stays 0 when no box came up, which is how a test proves that nothing was asked. The title
    // and text stay empty in that case too.
    int seen = 0;

private:
    QMessageBox::StandardButton m_button;
    QTimer m_poll;
};

using Action = std::function<void(RecorderSettingsDialog &)>;

} // namespace

// Lets an Action be a QTest data column, which needs a metatype. The macro specializes a Qt
// template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Action)

class tst_RecorderSettingsDialog : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void freshDialogShowsDefaults();
    void storedValuesFillTheControls();
    void changesEnableApply_data();
    void changesEnableApply();
    void priorityLabel();
    void previewFollowsTheLastEdit();
    void applySavesAndSnapshots();
    void validationMessages_data();
    void validationMessages();
    void okStaysOpenOnFailedValidation();
    void cancelRestoresTheSnapshot_data();
    void cancelRestoresTheSnapshot();
    void closeAsksWhenModified();
    void resetCopiesTheCurrentPage_data();
    void resetCopiesTheCurrentPage();
    void informationBoxes_data();
    void informationBoxes();
    void deviceListsNeedAContext();
    void deviceListsFromTheSoundServer();
    void refreshTimerStopsWhenDone_data();
    void refreshTimerStopsWhenDone();
    void browseSetsTheDirectory();
    void keyboard();
    void settingsSurviveReopening();

private:
    // Builds a dialog that has already loaded the store but is not shown yet. The clock is set
    // only after construction, and tests read the preview label straight afterwards, so the label
    // has to be up to date with the new clock when setClock returns. The context is null unless a
    // test is about device lists or their timer.
    std::unique_ptr<RecorderSettingsDialog> makeDialog(QObject *context = nullptr)
    {
        auto d = std::make_unique<RecorderSettingsDialog>(context);
        d->setClock([] { return kNow; });
        return d;
    }
    // Waits until the window is really exposed. Callers wrap it in QVERIFY, because focus, key and
    // visibility checks mean nothing on a window that never appeared.
    static bool show(RecorderSettingsDialog &d)
    {
        d.show();
        return QTest::qWaitForWindowExposed(&d);
    }
    // findChild searches all levels, so controls on tab pages that are not current are found too.
    // It returns null for an unknown name and callers use the result directly, so renaming a
    // control in the dialog means renaming it here.
    template <typename T>
    static T *child(QWidget &w, const char *name)
    {
        return w.findChild<T *>(QLatin1String(name));
    }
    static QPushButton *button(QWidget &w, const char *name) { return child<QPushButton>(w, name); }

    // Shared by all tests and removed at the end of the run. Folders made in it remain until then:
    // "later", "picked" and "videos" are taken, so a new test that needs a missing folder must
    // choose another name.
    QTemporaryDir m_dir;
    // Serves only as a non-null context. The tests that use it expect device lists to be filled
    // and the refresh timer to run.
    QObject m_context;
};

// QTest calls this before every test function and again before every data row. Tests that end by
// checking that no store file exists depend on this starting state.
void tst_RecorderSettingsDialog::init()
{
    clearStore();
}

// Also runs after every data row. The active modal widget is asked for again on each pass because
// modal windows can be stacked.
void tst_RecorderSettingsDialog::cleanup()
{
    // A box a failed check left open would block the next test.
    while (QWidget *modal = QApplication::activeModalWidget())
        modal->close();
}

void tst_RecorderSettingsDialog::freshDialogShowsDefaults()
{
    auto d = makeDialog();
    QCOMPARE(d->windowTitle(), QStringLiteral("录制器设置"));
    QVERIFY(d->isModal());
    QCOMPARE(d->size(), QSize(800, 600));
    auto *tabs = child<QTabWidget>(*d, "tabs");
    QCOMPARE(tabs->count(), 5);
    QCOMPARE(tabs->tabText(0), QStringLiteral("音频"));
    QCOMPARE(tabs->tabText(4), QStringLiteral("预设"));
    // Loading values into the controls emits change signals as well, and they must not count as
    // edits by the user.
    QVERIFY(!button(*d, "applyButton")->isEnabled());
    QVERIFY(!d->isModified());
    QCOMPARE(child<QLabel>(*d, "fileNamePreviewLabel")->text(), QStringLiteral("recording_20261216_080509.mp4"));
    QCOMPARE(child<QComboBox>(*d, "sampleRateCombo")->currentText(), QStringLiteral("44100"));
    QCOMPARE(child<QComboBox>(*d, "channelsCombo")->currentText(), QStringLiteral("2 (立体声)"));
    QCOMPARE(child<QComboBox>(*d, "videoCodecCombo")->currentText(), QStringLiteral("H.264"));
    QCOMPARE(child<QComboBox>(*d, "resolutionCombo")->currentText(), QStringLiteral("1920x1080"));
    QCOMPARE(child<QSpinBox>(*d, "videoBitrateSpin")->value(), 5000);
    QCOMPARE(child<QComboBox>(*d, "gpuDeviceCombo")->currentText(), QStringLiteral("自动选择"));
    QCOMPARE(child<QLabel>(*d, "encodingPriorityLabel")->text(), QStringLiteral("正常"));
    QCOMPARE(child<QLineEdit>(*d, "outputDirectoryEdit")->text(),
             QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    // The record comes from the empty store: the GPU choice is empty there.
    Settings expected;
    // A default-constructed record is not the same as RecorderSettingsDialog::defaultSettings():
    // the combo box shows "自动选择" here while the record's GPU field is empty. Only
    // defaultSettings() holds that text in the record.
    LC_COMPARE_SETTINGS(d->getSettings(), expected);
}

void tst_RecorderSettingsDialog::storedValuesFillTheControls()
{
    const Settings stored = nonDefaultSettings(m_dir.path());
    SettingsStore::save(stored);
    auto d = makeDialog();
    // Checks the way from store to record. The comparisons below check the way from record to
    // controls, which can fail independently, for example when a stored value matches no combo box
    // entry.
    LC_COMPARE_SETTINGS(d->getSettings(), stored);
    QVERIFY(!button(*d, "applyButton")->isEnabled());
    QCOMPARE(child<QComboBox>(*d, "sampleRateCombo")->currentText(), QStringLiteral("48000"));
    QCOMPARE(child<QComboBox>(*d, "channelsCombo")->currentText(), QStringLiteral("6 (5.1)"));
    QCOMPARE(child<QComboBox>(*d, "bitDepthCombo")->currentText(), QStringLiteral("24"));
    QCOMPARE(child<QComboBox>(*d, "audioCodecCombo")->currentText(), QStringLiteral("FLAC"));
    QCOMPARE(child<QSpinBox>(*d, "audioBitrateSpin")->value(), 256);
    QCOMPARE(child<QDoubleSpinBox>(*d, "inputGainSpin")->value(), 2.5);
    QCOMPARE(child<QComboBox>(*d, "resolutionCombo")->currentText(), QStringLiteral("1280x720"));
    QCOMPARE(child<QDoubleSpinBox>(*d, "frameRateSpin")->value(), 59.9);
    QCOMPARE(child<QComboBox>(*d, "videoCodecCombo")->currentText(), QStringLiteral("H.265"));
    QCOMPARE(child<QComboBox>(*d, "presetCombo")->currentText(), QStringLiteral("veryfast"));
    QCOMPARE(child<QComboBox>(*d, "containerCombo")->currentText(), QStringLiteral("MKV"));
    QVERIFY(!child<QCheckBox>(*d, "autoCreateDirectoryCheck")->isChecked());
    QCOMPARE(child<QComboBox>(*d, "gpuDeviceCombo")->currentText(), QStringLiteral("Intel Quick Sync"));
    QCOMPARE(child<QLabel>(*d, "encodingPriorityLabel")->text(), QStringLiteral("低"));
    // The extension follows the stored container in lower case: MKV gives .mkv, where the defaults
    // give .mp4.
    QCOMPARE(child<QLabel>(*d, "fileNamePreviewLabel")->text(), QStringLiteral("课堂_20261216.mkv"));
}

void tst_RecorderSettingsDialog::changesEnableApply_data()
{
    QTest::addColumn<Action>("change");
    // Captures the name as a bare pointer. That holds because callers pass string literals, which
    // still exist when the Action runs in the test function.
    auto combo = [](const char *name, int index) {
        return Action([=](RecorderSettingsDialog &d) { child<QComboBox>(d, name)->setCurrentIndex(index); });
    };
    // Every row must set a value that differs from the one a fresh dialog shows. Qt setters emit
    // no change signal for an equal value, and Apply would then stay disabled.
    QTest::newRow("sample rate") << combo("sampleRateCombo", 0);
    QTest::newRow("video codec") << combo("videoCodecCombo", 2);
    QTest::newRow("gpu device") << combo("gpuDeviceCombo", 3);
    QTest::newRow("audio bitrate") << Action([](RecorderSettingsDialog &d) { child<QSpinBox>(d, "audioBitrateSpin")->setValue(192); });
    QTest::newRow("frame rate") << Action([](RecorderSettingsDialog &d) { child<QDoubleSpinBox>(d, "frameRateSpin")->setValue(25.0); });
    QTest::newRow("echo check") << Action([](RecorderSettingsDialog &d) { child<QCheckBox>(d, "echoCancellationCheck")->toggle(); });
    QTest::newRow("real-time check") << Action([](RecorderSettingsDialog &d) { child<QCheckBox>(d, "realTimeEncodingCheck")->toggle(); });
    QTest::newRow("max duration") << Action([](RecorderSettingsDialog &d) { child<QSpinBox>(d, "maxDurationSpin")->setValue(5); });
    QTest::newRow("output directory") << Action([](RecorderSettingsDialog &d) { child<QLineEdit>(d, "outputDirectoryEdit")->setText("/tmp/x"); });
    QTest::newRow("template") << Action([](RecorderSettingsDialog &d) { child<QLineEdit>(d, "fileNameTemplateEdit")->setText("x"); });
    QTest::newRow("priority") << Action([](RecorderSettingsDialog &d) { child<QSlider>(d, "encodingPrioritySlider")->setValue(1); });
}

void tst_RecorderSettingsDialog::changesEnableApply()
{
    QFETCH(Action, change);
    auto d = makeDialog();
    QVERIFY(!button(*d, "applyButton")->isEnabled());
    // No event loop runs between the change and the checks, so the dialog must react directly to
    // the control's signal and not through a timer.
    change(*d);
    QVERIFY(button(*d, "applyButton")->isEnabled());
    QVERIFY(d->isModified());
}

void tst_RecorderSettingsDialog::priorityLabel()
{
    Settings stored;
    stored.advanced.encodingPriority = 2;
    SettingsStore::save(stored);
    auto d = makeDialog();
    auto *label = child<QLabel>(*d, "encodingPriorityLabel");
    // Starts at one end of the scale and jumps to the other: 2 reads "最高" and -2 reads "最低". The
    // label already has to be right after loading, without the load marking the dialog as
    // modified.
    QCOMPARE(label->text(), QStringLiteral("最高"));
    QVERIFY(!d->isModified());
    child<QSlider>(*d, "encodingPrioritySlider")->setValue(-2);
    QCOMPARE(label->text(), QStringLiteral("最低"));
    QVERIFY(d->isModified());
    QVERIFY(button(*d, "applyButton")->isEnabled());
}

void tst_RecorderSettingsDialog::previewFollowsTheLastEdit()
{
    auto d = makeDialog();
    QVERIFY(show(*d));
    auto *edit = child<QLineEdit>(*d, "fileNameTemplateEdit");
    auto *label = child<QLabel>(*d, "fileNamePreviewLabel");
    auto *timer = d->findChild<QTimer *>(QStringLiteral("previewTimer"));
    QVERIFY(timer);
    const QString before = label->text();
    edit->selectAll();
    QElapsedTimer sinceLastKey;
    // The first key replaces the selected text, so the pieces add up to "rec_%H%M". The last piece
    // is four keystrokes, which makes eight restarts of the timer in total.
    for (const char *part : {"r", "e", "c_", "%H%M"}) {
        QTest::keyClicks(edit, QLatin1String(part));
        // Started after the keys are sent, so the measured time is slightly shorter than the real
        // wait. The limit of 450 ms below leaves room for that.
        sinceLastKey.start();
        QVERIFY(button(*d, "applyButton")->isEnabled());  // at once
        QCOMPARE(label->text(), before);                  // not yet
        QVERIFY(timer->isActive());
        QVERIFY(timer->remainingTime() > 400);            // every keystroke restarts the wait
    }
    // This runs the event loop so the preview timer can fire. At 08:05 the template gives
    // rec_0805, plus the default .mp4. The ten seconds are only an upper bound for slow machines;
    // the lower bound is checked on the next line.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("rec_0805.mp4"), 10000);
    QVERIFY2(sinceLastKey.elapsed() >= 450, qPrintable(QString::number(sinceLastKey.elapsed())));
}

void tst_RecorderSettingsDialog::applySavesAndSnapshots()
{
    auto d = makeDialog();
    QSignalSpy applied(d.get(), &RecorderSettingsDialog::settingsApplied);
    // A directory that exists keeps the result independent of the machine's Movies folder. A
    // failed validation would open a box here with nobody to answer it.
    child<QLineEdit>(*d, "outputDirectoryEdit")->setText(m_dir.path());
    child<QLineEdit>(*d, "fileNameTemplateEdit")->setText(QStringLiteral("lesson_%d"));
    // The index is a position in the list and the record holds the channel count, so entry 3 must
    // arrive as 8 channels.
    child<QComboBox>(*d, "channelsCombo")->setCurrentIndex(3);
    button(*d, "applyButton")->click();
    QCOMPARE(applied.count(), 1);
    const Settings sent = applied.at(0).at(0).value<Settings>();
    QCOMPARE(sent.output.fileNameTemplate, QStringLiteral("lesson_%d"));
    QCOMPARE(sent.audio.channels, 8);
    // The same record must be found in three places after Apply: in the signal, in the dialog and
    // in the store, which is read back separately below.
    LC_COMPARE_SETTINGS(d->getSettings(), sent);
    QVERIFY(!button(*d, "applyButton")->isEnabled());
    QVERIFY(!d->isModified());
    Settings stored;
    SettingsStore::load(stored);
    LC_COMPARE_SETTINGS(stored, sent);
}

void tst_RecorderSettingsDialog::validationMessages_data()
{
    QTest::addColumn<Action>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("template empty") << Action([](RecorderSettingsDialog &d) {
        child<QLineEdit>(d, "fileNameTemplateEdit")->clear();
    }) << "文件名模板不能为空";
    // Both fields are wrong in this row and the directory message is expected, which fixes the
    // order of the checks: directory first, then template. A folder cannot be created under /proc
    // even by root, so the row does not depend on the user running it.
    QTest::newRow("directory not creatable") << Action([](RecorderSettingsDialog &d) {
        child<QLineEdit>(d, "outputDirectoryEdit")->setText(QStringLiteral("/proc/no/such"));
        child<QLineEdit>(d, "fileNameTemplateEdit")->clear();
    }) << "输出目录无效或无法访问";
}

void tst_RecorderSettingsDialog::validationMessages()
{
    QFETCH(Action, change);
    QFETCH(QString, message);
    auto d = makeDialog();
    // Gives the empty-template row a valid directory, so that only the template can fail. The
    // other row overwrites this path in its change.
    child<QLineEdit>(*d, "outputDirectoryEdit")->setText(m_dir.path());
    change(*d);
    QSignalSpy applied(d.get(), &RecorderSettingsDialog::settingsApplied);
    BoxAnswer answer(QMessageBox::Ok);
    button(*d, "applyButton")->click();
    QCOMPARE(answer.seen, 1);
    QCOMPARE(answer.title, QStringLiteral("设置错误"));
    QCOMPARE(answer.text, message);
    QCOMPARE(applied.count(), 0);
    QVERIFY(d->isModified());
    QVERIFY(button(*d, "applyButton")->isEnabled());
    // init() left no store file, so one that exists now would mean the rejected settings had been
    // written.
    QVERIFY(!QFile::exists(SettingsStore::fileName()));
}

void tst_RecorderSettingsDialog::okStaysOpenOnFailedValidation()
{
    SettingsStore::save(nonDefaultSettings(m_dir.path()));
    // The raw text of the file is compared later, so a rewrite that altered anything would be
    // noticed, not just a changed output directory.
    const QString before = storeFileText();
    auto d = makeDialog();
    QVERIFY(show(*d));
    // autoCreateDirectory is off in the stored record: a missing folder fails.
    const QString missing = m_dir.filePath(QStringLiteral("later"));
    child<QLineEdit>(*d, "outputDirectoryEdit")->setText(missing);
    QSignalSpy finished(d.get(), &QDialog::finished);
    {
        BoxAnswer answer(QMessageBox::Ok);
        button(*d, "okButton")->click();
        QCOMPARE(answer.title, QStringLiteral("设置错误"));
        QCOMPARE(answer.text, QStringLiteral("输出目录无效或无法访问"));
    }
    QVERIFY(d->isVisible());
    QCOMPARE(finished.count(), 0);
    QVERIFY(!QFileInfo::exists(missing));
    QCOMPARE(storeFileText(), before);

    // With the flag on, the folder is made and OK closes accepted.
    child<QCheckBox>(*d, "autoCreateDirectoryCheck")->setChecked(true);
    // No BoxAnswer is waiting this time. OK has to pass validation without a message, or the click
    // would block in the box.
    button(*d, "okButton")->click();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QVERIFY(!d->isVisible());
    QVERIFY(QFileInfo(missing).isDir());
    Settings stored;
    SettingsStore::load(stored);
    QCOMPARE(stored.output.outputDirectory, missing);
    QVERIFY(stored.output.autoCreateDirectory);
}

void tst_RecorderSettingsDialog::cancelRestoresTheSnapshot_data()
{
    QTest::addColumn<bool>("applyFirst");
    QTest::newRow("before any apply: the defaults") << false;
    QTest::newRow("after an apply: the applied record") << true;
}

void tst_RecorderSettingsDialog::cancelRestoresTheSnapshot()
{
    QFETCH(bool, applyFirst);
    SettingsStore::save(nonDefaultSettings(m_dir.path()));
    auto d = makeDialog();
    QVERIFY(show(*d));
    // The snapshot starts as defaultSettings() and not as the record loaded from the store.
    // Without an apply, Cancel therefore ends at the defaults even though non-default values were
    // stored and shown.
    Settings expected = RecorderSettingsDialog::defaultSettings();
    if (applyFirst) {
        child<QLineEdit>(*d, "fileNameTemplateEdit")->setText(QStringLiteral("first"));
        button(*d, "applyButton")->click();
        QVERIFY(!d->isModified());
        // Apply replaces the snapshot, so Cancel now has to bring back the template "first" after
        // it was edited to "second".
        expected = d->getSettings();
    }
    child<QLineEdit>(*d, "fileNameTemplateEdit")->setText(QStringLiteral("second"));
    {
        BoxAnswer no(QMessageBox::No);
        button(*d, "cancelButton")->click();
        QCOMPARE(no.title, QStringLiteral("取消设置"));
        QCOMPARE(no.text, QStringLiteral("设置已修改，确定要取消吗？"));
        QCOMPARE(no.defaultButton, QMessageBox::No);
    }
    QVERIFY(d->isVisible());
    // Answering No leaves the edit in place as well as the window open, so the second click on
    // Cancel has to ask again.
    QCOMPARE(d->getSettings().output.fileNameTemplate, QStringLiteral("second"));
    QSignalSpy finished(d.get(), &QDialog::finished);
    BoxAnswer yes(QMessageBox::Yes);
    button(*d, "cancelButton")->click();
    QCOMPARE(yes.seen, 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(d->result(), int(QDialog::Rejected));
    LC_COMPARE_SETTINGS(d->getSettings(), expected);
    // Shows that the restored record came from defaultSettings(), which carries this text, and not
    // from an empty record, whose GPU field is blank.
    if (!applyFirst)
        QCOMPARE(d->getSettings().advanced.gpuDevice, QStringLiteral("自动选择"));
}

void tst_RecorderSettingsDialog::closeAsksWhenModified()
{
    auto d = makeDialog();
    QVERIFY(show(*d));
    {
        // A guard: if a box did appear, Cancel would make close() return false, and the test would
        // fail instead of hanging.
        BoxAnswer none(QMessageBox::Cancel);
        QVERIFY(d->close());
        QCOMPARE(none.seen, 0);
    }
    QVERIFY(!d->isVisible());

    QVERIFY(show(*d));
    // Needed for the Save at the end, which has to pass validation. It also marks the dialog as
    // modified, together with the template.
    child<QLineEdit>(*d, "outputDirectoryEdit")->setText(m_dir.path());
    child<QLineEdit>(*d, "fileNameTemplateEdit")->setText(QStringLiteral("closing"));
    {
        BoxAnswer cancel(QMessageBox::Cancel);
        QVERIFY(!d->close());
        QCOMPARE(cancel.title, QStringLiteral("保存设置"));
        QCOMPARE(cancel.text, QStringLiteral("设置已修改，是否保存？"));
        QCOMPARE(cancel.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        QCOMPARE(cancel.defaultButton, QMessageBox::Save);
    }
    QVERIFY(d->isVisible());
    {
        BoxAnswer discard(QMessageBox::Discard);
        QVERIFY(d->close());
    }
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Rejected));
    // Discard closes like a rejected dialog and writes nothing, so the file is still missing from
    // init().
    QVERIFY(!QFile::exists(SettingsStore::fileName()));

    // Nothing is edited again before this close. "closing" still reaches the store, so Discard
    // must have left the edits in the dialog, and showing it again must not reload them.
    QVERIFY(show(*d));
    {
        BoxAnswer save(QMessageBox::Save);
        QVERIFY(d->close());
    }
    Settings stored;
    SettingsStore::load(stored);
    QCOMPARE(stored.output.fileNameTemplate, QStringLiteral("closing"));
}

void tst_RecorderSettingsDialog::resetCopiesTheCurrentPage_data()
{
    QTest::addColumn<int>("tab");
    // The numbers are tab positions and must match both the dialog's tab order and the if chain in
    // the test.
    QTest::newRow("audio") << 0;
    QTest::newRow("video") << 1;
    QTest::newRow("output") << 2;
    QTest::newRow("advanced") << 3;
    QTest::newRow("presets") << 4;
}

void tst_RecorderSettingsDialog::resetCopiesTheCurrentPage()
{
    QFETCH(int, tab);
    const Settings stored = nonDefaultSettings(m_dir.path());
    SettingsStore::save(stored);
    auto d = makeDialog();
    child<QTabWidget>(*d, "tabs")->setCurrentIndex(tab);
    {
        BoxAnswer no(QMessageBox::No);
        button(*d, "resetButton")->click();
        QCOMPARE(no.title, QStringLiteral("重置设置"));
        QCOMPARE(no.text, QStringLiteral("确定要重置当前页面的设置为默认值吗？"));
    }
    // Answering No must change nothing, including the modified state. This has to be checked
    // before the Yes below alters both.
    LC_COMPARE_SETTINGS(d->getSettings(), stored);
    QVERIFY(!d->isModified());
    {
        BoxAnswer yes(QMessageBox::Yes);
        button(*d, "resetButton")->click();
    }
    const Settings defaults = RecorderSettingsDialog::defaultSettings();
    // Starts from the stored record and replaces one section. For tab 1 only the video part
    // becomes default, while audio, output and advanced keep their stored values. Tab 4 matches no
    // branch, so the record must stay equal to the stored one.
    Settings expected = stored;
    if (tab == 0)
        expected.audio = defaults.audio;
    else if (tab == 1)
        expected.video = defaults.video;
    else if (tab == 2)
        expected.output = defaults.output;
    else if (tab == 3)
        expected.advanced = defaults.advanced;
    LC_COMPARE_SETTINGS(d->getSettings(), expected);
    // Holds for the presets tab too: a confirmed reset marks the dialog as modified even when no
    // value has changed.
    QVERIFY(d->isModified());
    QVERIFY(button(*d, "applyButton")->isEnabled());
    if (tab == 0)
        QCOMPARE(child<QComboBox>(*d, "sampleRateCombo")->currentText(), QStringLiteral("44100"));
    if (tab == 3)
        QCOMPARE(child<QComboBox>(*d, "gpuDeviceCombo")->currentText(), QStringLiteral("自动选择"));
}

void tst_RecorderSettingsDialog::informationBoxes_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("save") << "presetSaveButton" << "预设管理" << "预设保存功能待实现";
    QTest::newRow("load") << "presetLoadButton" << "预设管理" << "预设加载功能待实现";
    QTest::newRow("delete") << "presetDeleteButton" << "预设管理" << "预设删除功能待实现";
    QTest::newRow("export") << "presetExportButton" << "预设管理" << "预设导出功能待实现";
    QTest::newRow("import") << "presetImportButton" << "预设管理" << "预设导入功能待实现";
    QTest::newRow("audio test") << "testAudioButton" << "设备测试" << "音频设备测试功能待实现";
    QTest::newRow("video test") << "testVideoButton" << "设备测试" << "视频设备测试功能待实现";
}

void tst_RecorderSettingsDialog::informationBoxes()
{
    QFETCH(QString, buttonName);
    QFETCH(QString, title);
    QFETCH(QString, text);
    auto d = makeDialog();
    BoxAnswer ok(QMessageBox::Ok);
    // qPrintable returns a pointer into a temporary that lives until the end of the full
    // expression, so it is valid for the lookup but must not be kept in a variable.
    button(*d, qPrintable(buttonName))->click();
    QCOMPARE(ok.title, title);
    QCOMPARE(ok.text, text);
    QVERIFY(!d->isModified());
}

void tst_RecorderSettingsDialog::deviceListsNeedAContext()
{
    Settings stored;
    stored.audio.deviceName = QStringLiteral("somewhere");
    // Apply is clicked below without a BoxAnswer, so the stored directory has to exist and pass
    // validation.
    stored.output.outputDirectory = m_dir.path();
    SettingsStore::save(stored);
    auto d = makeDialog(nullptr);
    QVERIFY(show(*d));
    QCOMPARE(child<QComboBox>(*d, "audioDeviceCombo")->count(), 0);
    QCOMPARE(child<QComboBox>(*d, "videoDeviceCombo")->count(), 0);
    // Any edit would do. A disabled button ignores click(), and without a change Apply would not
    // be enabled.
    child<QSpinBox>(*d, "bufferSizeSpin")->setValue(2048);
    button(*d, "applyButton")->click();
    // The stored name "somewhere" is lost on apply: the list is empty without a context, and the
    // device name is taken from it.
    QCOMPARE(d->getSettings().audio.deviceName, QString());
    QCOMPARE(d->getSettings().video.deviceName, QString());
}

void tst_RecorderSettingsDialog::deviceListsFromTheSoundServer()
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("PULSE_SERVER is not set (no PulseAudio for this run)");
    Settings stored;
    stored.video.deviceName = QStringLiteral("屏幕录制");
    stored.output.outputDirectory = m_dir.path();
    SettingsStore::save(stored);
    auto d = makeDialog(&m_context);
    QVERIFY(show(*d));
    auto *audio = child<QComboBox>(*d, "audioDeviceCombo");
    auto *video = child<QComboBox>(*d, "videoDeviceCombo");
    QVERIFY(audio->count() >= 1);
    // Takes the last entry, whatever the server calls it, so the test does not depend on the
    // device names of one machine.
    const QString monitor = audio->itemText(audio->count() - 1);
    QCOMPARE(video->count(), 3);
    QCOMPARE(video->itemText(0), QStringLiteral("默认摄像头"));
    // The stored device is shown again, and filling the lists is no change.
    QCOMPARE(video->currentText(), QStringLiteral("屏幕录制"));
    QVERIFY(!d->isModified());
    QVERIFY(!button(*d, "applyButton")->isEnabled());
    // Called by name through the meta-object, so refreshDevices must remain a slot or an invokable
    // method. In the same thread the call is direct and the lists are already refilled when it
    // returns.
    QVERIFY(QMetaObject::invokeMethod(d.get(), "refreshDevices"));
    QVERIFY(!d->isModified());
    QCOMPARE(video->currentText(), QStringLiteral("屏幕录制"));

    // A user's choice is one, and survives the next refresh.
    video->setCurrentIndex(1);
    audio->setCurrentText(monitor);
    QVERIFY(d->isModified());
    QCOMPARE(d->getSettings().video.deviceName, QStringLiteral("USB摄像头"));
    QVERIFY(QMetaObject::invokeMethod(d.get(), "refreshDevices"));
    QCOMPARE(video->currentText(), QStringLiteral("USB摄像头"));
    QCOMPARE(audio->currentText(), monitor);

    // Without a sound server the audio list is empty and says so.
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // The socket does not exist, so connecting fails. The old value is put back ahead of the
    // comparisons below, because a failing one returns from the function and would leave the wrong
    // server set for later tests.
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse.sock");
    QVERIFY(QMetaObject::invokeMethod(d.get(), "refreshDevices"));
    qputenv("PULSE_SERVER", saved);
    QCOMPARE(audio->count(), 0);
    QCOMPARE(audio->placeholderText(), QStringLiteral("无音频设备"));
    QVERIFY(audio->toolTip().startsWith(QStringLiteral("无音频设备")));
}

void tst_RecorderSettingsDialog::refreshTimerStopsWhenDone_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("ok") << "okButton";
    QTest::newRow("cancel") << "cancelButton";
    QTest::newRow("close") << "close";
}

void tst_RecorderSettingsDialog::refreshTimerStopsWhenDone()
{
    QFETCH(QString, how);
    // Each of the three ways out must get by without a box, since nothing here would answer one.
    // The stored directory is valid for OK, and nothing is modified, so Cancel and close have no
    // question to ask.
    SettingsStore::save(nonDefaultSettings(m_dir.path()));
    auto d = makeDialog(&m_context);
    auto *timer = d->findChild<QTimer *>(QStringLiteral("deviceRefreshTimer"));
    QVERIFY(timer);
    // Created together with the dialog but started only when it is shown, so a dialog that is
    // built and never shown does not poll for devices.
    QVERIFY(!timer->isActive());
    QVERIFY(show(*d));
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 5000);
    if (how == "close")
        QVERIFY(d->close());
    else
        button(*d, qPrintable(how))->click();
    QVERIFY(!d->isVisible());
    QVERIFY(!timer->isActive());
}

void tst_RecorderSettingsDialog::browseSetsTheDirectory()
{
    auto d = makeDialog();
    QVERIFY(show(*d));
    const QString picked = QDir(m_dir.path()).filePath(QStringLiteral("picked"));
    QVERIFY(QDir().mkpath(picked));
    QString caption;
    // Works like BoxAnswer but for a file dialog: the click on the browse button blocks in the
    // chooser's event loop, and this timer fires inside it.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            poll.stop();
            caption = chooser->windowTitle();
            chooser->setDirectory(picked);
            chooser->selectFile(picked);
            // QFileDialog declares accept() as protected, while it is public in QDialog. The cast
            // only changes the access; the call is virtual and still runs the file dialog's
            // version.
            static_cast<QDialog *>(chooser)->accept();
        }
    });
    poll.start(5);
    button(*d, "browseButton")->click();
    QCOMPARE(caption, QStringLiteral("选择输出目录"));
    // Compared as QDir so that a different spelling of the same path, such as a trailing slash,
    // does not fail the test.
    QCOMPARE(QDir(d->getSettings().output.outputDirectory), QDir(picked));
    QCOMPARE(QDir(child<QLineEdit>(*d, "outputDirectoryEdit")->text()), QDir(picked));
    QVERIFY(d->isModified());
}

void tst_RecorderSettingsDialog::keyboard()
{
    auto d = makeDialog();
    QVERIFY(show(*d));
    // Qt reports a focus widget only for the active window, so without this step the focus checks
    // below would see null.
    QVERIFY(TestHelpers::activate(d->windowHandle()));
    // The first field of the first page has the focus.
    QCOMPARE(QApplication::focusWidget(), child<QComboBox>(*d, "audioDeviceCombo"));

    // Tab reaches the next field; arrows change a combo box.
    auto *sampleRate = child<QComboBox>(*d, "sampleRateCombo");
    // Tabs on until the target is reached, the focus is lost, or the first field comes round
    // again. The last two cases end the loop, and the comparison after it then reports the
    // failure.
    while (QApplication::focusWidget() != sampleRate && QApplication::focusWidget() != nullptr) {
        QWidget *before = QApplication::focusWidget();
        QTest::keyClick(before, Qt::Key_Tab);
        if (QApplication::focusWidget() == child<QComboBox>(*d, "audioDeviceCombo"))
            break;  // went all the way round
    }
    QCOMPARE(QApplication::focusWidget(), sampleRate);
    QTest::keyClick(sampleRate, Qt::Key_Down);
    QCOMPARE(sampleRate->currentText(), QStringLiteral("48000"));
    QVERIFY(d->isModified());

    // Ctrl+Tab turns the page.
    auto *tabs = child<QTabWidget>(*d, "tabs");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs->currentIndex(), 1);

    // Escape is Cancel: it asks about the change, and No keeps the dialog.
    {
        BoxAnswer no(QMessageBox::No);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(no.title, QStringLiteral("取消设置"));
    }
    QVERIFY(d->isVisible());

    // Enter in a field is OK.
    auto *dir = child<QLineEdit>(*d, "outputDirectoryEdit");
    // The page has to be current before setFocus(), because a widget on a hidden page cannot take
    // the focus.
    tabs->setCurrentIndex(2);
    dir->setFocus();
    dir->setText(m_dir.path());
    QTest::keyClick(dir, Qt::Key_Return);
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Accepted));
    Settings stored;
    SettingsStore::load(stored);
    // The sample rate was changed on the first page and OK was triggered from the third, so this
    // shows that OK saves all pages and that the No after Escape kept the edit.
    QCOMPARE(stored.audio.sampleRate, 48000);
}

void tst_RecorderSettingsDialog::settingsSurviveReopening()
{
    // As a person would: show the dialog, change settings with the keyboard
    // and the mouse, apply, close; a new dialog finds them in the store file.
    auto d = makeDialog();
    QVERIFY(show(*d));
    auto *tabs = child<QTabWidget>(*d, "tabs");
    tabs->setCurrentIndex(1);
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, tabs->tabBar()->tabRect(1).center());
    auto *resolution = child<QComboBox>(*d, "resolutionCombo");
    resolution->setFocus();
    QTest::keyClick(resolution, Qt::Key_Up);  // 1280x720
    auto *hardware = child<QCheckBox>(*d, "hardwareAccelerationCheck");
    // Clicks near the left edge, where the indicator is. A check box can be stretched wider than
    // its text, and a click in the middle might then hit nothing.
    QTest::mouseClick(hardware, Qt::LeftButton, Qt::NoModifier, QPoint(8, hardware->height() / 2));
    QVERIFY(!hardware->isChecked());

    tabs->setCurrentIndex(2);
    auto *dir = child<QLineEdit>(*d, "outputDirectoryEdit");
    dir->setFocus();
    dir->selectAll();
    // The folder "videos" does not exist yet. Apply has to create it, since creating missing
    // folders is on by default, and this is checked after the dialog is gone.
    QTest::keyClicks(dir, m_dir.path() + QStringLiteral("/videos"));
    auto *pattern = child<QLineEdit>(*d, "fileNameTemplateEdit");
    pattern->setFocus();
    pattern->selectAll();
    QTest::keyClicks(pattern, QStringLiteral("class_%Y%m%d"));
    auto *container = child<QComboBox>(*d, "containerCombo");
    container->setFocus();
    QTest::keyClick(container, Qt::Key_Down);
    QTest::keyClick(container, Qt::Key_Down);  // MKV

    tabs->setCurrentIndex(3);
    auto *priority = child<QSlider>(*d, "encodingPrioritySlider");
    priority->setFocus();
    // One step right from the default moves the priority from 0 to 1, which the label shows as "高"
    // and the file later holds as encodingPriority=1.
    QTest::keyClick(priority, Qt::Key_Right);
    QCOMPARE(child<QLabel>(*d, "encodingPriorityLabel")->text(), QStringLiteral("高"));

    QVERIFY(button(*d, "applyButton")->isEnabled());
    QTest::mouseClick(button(*d, "applyButton"), Qt::LeftButton);
    QVERIFY(!button(*d, "applyButton")->isEnabled());
    // Closes without a question because Apply has cleared the modified state. The dialog is
    // destroyed next, so the second one can only get its values from the store.
    QVERIFY(d->close());
    d.reset();

    const QString text = storeFileText();
    // Looks for single entries and ignores their order and sections. The container is stored as
    // "mkv" while the combo box shows "MKV", and the template must appear in the file with its
    // percent signs unchanged.
    for (const char *line : {"width=1280", "height=720", "enableHardwareAcceleration=false", "containerFormat=mkv",
                             "fileNameTemplate=class_%Y%m%d", "encodingPriority=1"})
        QVERIFY2(text.contains(QLatin1String(line)), qPrintable(line + QStringLiteral(" in:\n") + text));
    QVERIFY(QFileInfo(m_dir.path() + QStringLiteral("/videos")).isDir());

    auto again = makeDialog();
    QVERIFY(show(*again));
    QCOMPARE(child<QComboBox>(*again, "resolutionCombo")->currentText(), QStringLiteral("1280x720"));
    QVERIFY(!child<QCheckBox>(*again, "hardwareAccelerationCheck")->isChecked());
    QCOMPARE(child<QLineEdit>(*again, "outputDirectoryEdit")->text(), m_dir.path() + QStringLiteral("/videos"));
    QCOMPARE(child<QComboBox>(*again, "containerCombo")->currentText(), QStringLiteral("MKV"));
    QCOMPARE(child<QLabel>(*again, "encodingPriorityLabel")->text(), QStringLiteral("高"));
    QCOMPARE(child<QLabel>(*again, "fileNamePreviewLabel")->text(), QStringLiteral("class_20261216.mkv"));
    QVERIFY(!again->isModified());
}

#include "tests/recorder/RecorderUiTestMain.h"
// The test class is defined in a .cpp file, so the generated moc code has to be included here,
// after the class. QTest finds the private slots through that meta-object, and without it the
// program would not link.
LC_RECORDER_UI_TEST_MAIN(tst_RecorderSettingsDialog)
#include "tst_RecorderSettingsDialog.moc"
