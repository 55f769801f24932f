#include "common/TestHelpers.h"
#include "common/TestVolume.h"
#include "framework/MediaCheck.h"
#include "recorder/MessageBoxAnswers.h"
#include "recorder/RecorderUiTestMain.h"

#include "recorder/RecorderExampleApp.h"
#include "recorder/RecorderMainWidget.h"
#include "recorder/RecorderSettingsDialog.h"
#include <QAbstractSpinBox>
#include <QStyleOptionSpinBox>
#include <QTabWidget>

#include <QAction>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 kStartMs = 1700000000000;

QAction *action(const RecorderExampleApp &window, const char *name)
{
    return window.findChild<QAction *>(QLatin1String(name));
}

QLabel *label(const RecorderExampleApp &window, const char *name)
{
    return window.findChild<QLabel *>(QLatin1String(name));
}

// Which way a light arrow drawn in `rect` of `image` points: 1 up, -1
// down, 0 when there is no triangle of at least three rows.
int arrowIn(const QImage &image, const QRect &rect)
{
    int rows = 0;
    int firstWidth = 0;
    int lastWidth = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        int width = 0;
        for (int x = rect.left(); x <= rect.right(); ++x)
            width += image.pixelColor(x, y).lightness() > 120 ? 1 : 0;
        if (width == 0)
            continue;
        lastWidth = width;
        firstWidth = rows++ == 0 ? width : firstWidth;
    }
    if (rows < 3 || firstWidth == lastWidth)
        return 0;
    return lastWidth > firstWidth ? 1 : -1;
}

} // namespace

// The recorder's application window against the test display and sound
// server (no tray there).
class tst_RecorderExampleApp : public QObject
{
    Q_OBJECT

private slots:
    // Under the window's dark style sheet the settings dialog's spin boxes
    // have the frame of its other inputs and both their arrows show (the
    // sheet's borderless plain widgets must not take them).
    void settingsSpinBoxesHaveFramesAndArrows()
    {
        RecorderExampleApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *dialog = new RecorderSettingsDialog(nullptr, window.findChild<RecorderMainWidget *>());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto *tabs = dialog->findChild<QTabWidget *>();
        QVERIFY(tabs);
        int checked = 0;
        for (int page = 0; page < tabs->count(); ++page) {
            tabs->setCurrentIndex(page);
            for (QAbstractSpinBox *spin : tabs->currentWidget()->findChildren<QAbstractSpinBox *>()) {
                QVERIFY(QTest::qWaitFor([spin] { return spin->isVisible(); }));
                const QImage image = spin->grab().toImage();
                // The inputs' frame colour (their focus colour on the one with the focus).
                QCOMPARE(image.pixelColor(0, spin->height() / 2).name(),
                         QString(spin->hasFocus() ? "#0a84ff" : "#666666"));
                QStyleOptionSpinBox option;
                option.initFrom(spin);
                option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
                for (const QStyle::SubControl button : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
                    const QRect rect = spin->style()->subControlRect(QStyle::CC_SpinBox, &option, button, spin);
                    const int expected = button == QStyle::SC_SpinBoxUp ? 1 : -1;
                    QVERIFY2(arrowIn(image, rect) == expected, qPrintable(spin->objectName()));
                }
                ++checked;
            }
        }
        QCOMPARE(checked, 9);
        dialog->close();
    }

    void formats_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0 B") << RecorderExampleApp::formatSize(0) << "0 B";
        QTest::newRow("1023 B") << RecorderExampleApp::formatSize(1023) << "1023 B";
        QTest::newRow("1024 B") << RecorderExampleApp::formatSize(1024) << "1.00 KB";
        QTest::newRow("1 MiB - 1") << RecorderExampleApp::formatSize((1 << 20) - 1) << "1024.00 KB";
        QTest::newRow("1.5 GiB") << RecorderExampleApp::formatSize(qint64(1.5 * (1 << 30))) << "1.50 GB";
        QTest::newRow("2 TiB") << RecorderExampleApp::formatSize(2ll << 40) << "2.00 TB";
        QTest::newRow("0 s") << RecorderExampleApp::formatDuration(0) << "00:00:00";
        QTest::newRow("3725 s") << RecorderExampleApp::formatDuration(3725) << "01:02:05";
        QTest::newRow("100 h") << RecorderExampleApp::formatDuration(360000) << "100:00:00";
    }

    void formats()
    {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    // The title, the status text and the actions follow the recorder's
    // state; the recording time counts from the start the window saw.
    void titleAndActions_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("previewing");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("actions"); // start stop pause resume startPreview stopPreview save export
        const QString t = "AV录制器示例应用";
        QTest::newRow("ready") << false << false << false << qint64(0) << "" << t << "就绪" << "10001000";
        QTest::newRow("recording") << true << false << false << qint64(3725) << "C:/v/a.mp4"
                                   << t + " - 正在录制 (01:02:05) - a.mp4" << "正在录制" << "01101011";
        QTest::newRow("just started") << true << false << false << qint64(0) << "/tmp/b.mkv"
                                      << t + " - 正在录制 - b.mkv" << "正在录制" << "01101011";
        QTest::newRow("paused") << true << true << false << qint64(0) << "/v/a.mp4" << t + " - 录制已暂停 - a.mp4"
                                << "录制已暂停" << "01011011";
        QTest::newRow("previewing") << false << false << true << qint64(0) << "" << t + " - 预览中" << "预览中"
                                    << "10000100";
    }

    void titleAndActions()
    {
        QFETCH(bool, recording);
        QFETCH(bool, paused);
        QFETCH(bool, previewing);
        QFETCH(qint64, seconds);
        QFETCH(QString, file);
        QFETCH(QString, title);
        QFETCH(QString, status);
        QFETCH(QString, actions);
        RecorderExampleApp window;
        qint64 now = kStartMs;
        window.setClock([&now] { return now; });
        window.followRecorder(recording, paused, previewing, file);
        now += seconds * 1000;
        QMetaObject::invokeMethod(&window, "updateRecordingTime");
        window.updateWindowTitle();
        QCOMPARE(window.windowTitle(), title);
        QCOMPARE(window.recordingSeconds(), seconds);
        QCOMPARE(label(window, "statusTextLabel")->text(), status);
        const char *names[] = {"startRecordingAction", "stopRecordingAction", "pauseRecordingAction",
                               "resumeRecordingAction", "startPreviewAction", "stopPreviewAction",
                               "saveRecordingAction", "exportRecordingAction"};
        for (int i = 0; i < 8; ++i)
            QVERIFY2(action(window, names[i])->isEnabled() == (actions[i] == '1'), names[i]);
        if (recording && !paused)
            QCOMPARE(label(window, "recordingTimeLabel")->text(), "录制时间: " + RecorderExampleApp::formatDuration(seconds));
    }

    // Below 1 GiB free the label turns red; at 1 GiB it is plain again.
    void lowDiskThreshold_data()
    {
        QTest::addColumn<qint64>("available");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");
        QTest::newRow("one byte short") << qint64(1073741823) << "可用空间: 1024.00 MB" << "color: red;";
        QTest::newRow("1 GiB") << qint64(1073741824) << "可用空间: 1.00 GB" << "";
    }

    void lowDiskThreshold()
    {
        QFETCH(qint64, available);
        QFETCH(QString, text);
        QFETCH(QString, style);
        RecorderExampleApp window;
        window.showFreeSpace(available);
        QCOMPARE(label(window, "diskSpaceLabel")->text(), text);
        QCOMPARE(label(window, "diskSpaceLabel")->styleSheet(), style);
    }

    // The free space shown is that of the volume the recording goes to: a
    // small volume of its own, not the movies folder's, with the warning.
    void freeSpaceFollowsTheOutputVolume()
    {
        TestVolume volume(1 << 20);
        if (!volume.isMounted())
            QSKIP("no volume of the test's own could be mounted here");
        RecorderExampleApp window;
        window.findChild<QLineEdit *>("outputPathEdit")->setText(volume.filePath("out.mp4"));
        QVERIFY(QMetaObject::invokeMethod(&window, "checkDiskSpace"));
        const qint64 available = QStorageInfo(volume.path()).bytesAvailable();
        QVERIFY(available > 0 && available <= (1 << 20));
        QCOMPARE(label(window, "diskSpaceLabel")->text(), "可用空间: " + RecorderExampleApp::formatSize(available));
        QCOMPARE(label(window, "diskSpaceLabel")->styleSheet(), QString("color: red;"));
    }

    // A movies folder not made yet: the free space of the volume it would
    // be made on.
    void missingMoviesFolderUsesItsAncestor()
    {
        QTemporaryDir home;
        const QByteArray previous = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        const QStorageInfo volume = RecorderExampleApp::moviesVolume();
        qputenv("HOME", previous);
        QVERIFY(volume.isValid());
        QCOMPARE(volume.rootPath(), QStorageInfo(home.path()).rootPath());
    }

    // No tray on a bare X server; the tray's clicks show and hide the
    // window, its other activations leave it alone.
    void trayOnlyWhereThereIsOne()
    {
        RecorderExampleApp window;
        QCOMPARE(window.trayIcon() != nullptr, QSystemTrayIcon::isSystemTrayAvailable());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto activate = [&window](QSystemTrayIcon::ActivationReason reason) {
            QMetaObject::invokeMethod(&window, "onTrayIconActivated", Q_ARG(QSystemTrayIcon::ActivationReason, reason));
            return window.isVisible();
        };
        QVERIFY(activate(QSystemTrayIcon::Context));
        QVERIFY(activate(QSystemTrayIcon::MiddleClick));
        QVERIFY(!activate(QSystemTrayIcon::Trigger));
        QVERIFY(!activate(QSystemTrayIcon::Context));
        QVERIFY(activate(QSystemTrayIcon::DoubleClick));
    }

    // The dark look: the style sheet and the images it names are in the
    // resources, and the window paints with them.
    void darkStyleSheet()
    {
        const QString sheet = RecorderExampleApp::recorderStyleSheet();
        QVERIFY(sheet.startsWith("/* AV录制器UI样式表 */"));
        QVERIFY(sheet.contains("现代化深色主题"));
        QVERIFY(sheet.size() > 8000);
        QCOMPARE(QImage(":/icons/arrow_down.png").size(), QSize(12, 12));
        QVERIFY(!QImage(":/icons/check.png").isNull());
        RecorderExampleApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.styleSheet(), sheet);
        const QImage shot = window.grab().toImage();
        const QColor background = shot.pixelColor(window.centralWidget()->geometry().bottomRight() - QPoint(2, 2));
        QVERIFY2(background.value() < 0x40, qPrintable(background.name()));
        QCOMPARE(window.findChild<QWidget *>("startButton")->property("class").toString(), QString("primary"));
    }

    // The window opens with the keyboard in the panel's first field, and its
    // actions have keys: F5 previews, Shift+F5 stops the preview.
    void worksByKeyboard()
    {
        RecorderExampleApp window;
        window.show();
        QVERIFY(TestHelpers::activate(window.windowHandle()));
        QCOMPARE(QApplication::focusWidget(), window.mainWidget()->findChild<QWidget *>("outputPathEdit"));
        QTest::keyClick(&window, Qt::Key_F5);
        // The devices open off the GUI thread.
        QTRY_VERIFY_WITH_TIMEOUT(window.mainWidget()->isPreviewing(), 30000);
        QTRY_VERIFY(action(window, "stopPreviewAction")->isEnabled()); // the window has seen it
        QTest::keyClick(&window, Qt::Key_F5, Qt::ShiftModifier);
        QVERIFY(!window.mainWidget()->isPreviewing());
        QCOMPARE(window.windowTitle(), QString("AV录制器示例应用"));
    }

    // Closing the window while recording asks first: No keeps the recording
    // and the window; Yes stops it, and the file is complete.
    void closingWhileRecordingAsks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("closing.mp4");
        RecorderExampleApp window;
        window.mainWidget()->findChild<QLineEdit *>("outputPathEdit")->setText(path);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        action(window, "startRecordingAction")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(window.isRecordingActive(), 30000);
        QCOMPARE(window.currentRecordingFile(), path);
        QTRY_VERIFY_WITH_TIMEOUT(window.mainWidget()->recorder()->getAVStatistics().videoStats.framesProcessed > 15,
                                 30000);
        {
            MessageBoxAnswers answers({QMessageBox::No});
            QVERIFY(!window.close());
            QCOMPARE(answers.titles, QStringList{"确认退出"});
            QCOMPARE(answers.texts, QStringList{"当前正在录制，确定要退出吗？\n录制将被停止。"});
        }
        QVERIFY(window.isVisible() && window.mainWidget()->isRecording());
        {
            MessageBoxAnswers answers({QMessageBox::Yes, QMessageBox::Ok});
            QVERIFY(window.close());
            QCOMPARE(answers.titles, (QStringList{"确认退出", "录制完成"}));
        }
        QVERIFY(!window.isRecordingActive());
        const QJsonObject probed = mediacheck::probe(path);
        QCOMPARE(probed.value("streams").toArray().size(), 2);
        QVERIFY(mediacheck::number(probed.value("format").toObject(), "duration") > 0.3);
    }
};

LC_RECORDER_UI_TEST_MAIN(tst_RecorderExampleApp)
#include "tst_RecorderExampleApp.moc"
