#include "common/TestHelpers.h"
#include "common/TestVolume.h"
#include "common/TestXServer.h"
#include "framework/MediaCheck.h"
#include "recorder/MessageBoxAnswers.h"
#include "recorder/RecorderUiTestMain.h"

#include "recorder/RecorderMainWidget.h"
#include "recorder/RecorderVideoWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using av::recorder::RecorderState;

namespace {

enum Reach { Idle, Previewing, Recording, Paused, RecordingWhilePreviewing };

template <typename T>
T *child(const QWidget &widget, const char *name)
{
    return widget.findChild<T *>(QLatin1String(name));
}

QString text(const QWidget &widget, const char *label)
{
    return child<QLabel>(widget, label)->text();
}

// The devices of a recording or preview open off the GUI thread: true once
// that is over (started or refused).
bool opened(const RecorderMainWidget &widget)
{
    return QTest::qWaitFor([&widget] { return !widget.isOpening(); }, 30000);
}

// A shown panel recording into a folder of the test's own.
struct Panel {
    QTemporaryDir dir;
    RecorderMainWidget widget;

    Panel()
    {
        child<QLineEdit>(widget, "outputPathEdit")->setText(dir.filePath("out.mp4"));
        widget.show();
    }
    QString path() const { return dir.filePath("out.mp4"); }

    void reach(Reach state)
    {
        if (state == Previewing || state == RecordingWhilePreviewing) {
            widget.startPreview();
            QVERIFY(opened(widget) && widget.isPreviewing());
        }
        if (state == Recording || state == Paused || state == RecordingWhilePreviewing) {
            widget.startRecording();
            QVERIFY(opened(widget) && widget.isRecording());
        }
        if (state == Paused)
            widget.pauseRecording();
    }
};

} // namespace

// The recorder's control panel against the test display and sound server.
class tst_RecorderMainWidget : public QObject
{
    Q_OBJECT

private slots:
    void labelFormats_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0 ms") << RecorderMainWidget::formatDuration(0) << "00:00:00";
        QTest::newRow("59.999 s") << RecorderMainWidget::formatDuration(59999) << "00:00:59";
        QTest::newRow("3725 s") << RecorderMainWidget::formatDuration(3725000) << "01:02:05";
        QTest::newRow("100 h") << RecorderMainWidget::formatDuration(360000000) << "100:00:00";
        QTest::newRow("999 bit/s") << RecorderMainWidget::formatBitrate(999.9) << "999 bps";
        QTest::newRow("1000 bit/s") << RecorderMainWidget::formatBitrate(1000) << "1.0 Kbps";
        QTest::newRow("1.5 Mbit/s") << RecorderMainWidget::formatBitrate(1500000) << "1.5 Mbps";
        QTest::newRow("no rate") << RecorderMainWidget::formatBitrate(0) << "0 bps";
        QTest::newRow("1023 B") << RecorderMainWidget::formatBytes(1023) << "1023.0 B";
        QTest::newRow("1536 B") << RecorderMainWidget::formatBytes(1536) << "1.5 KB";
        QTest::newRow("3 GB") << RecorderMainWidget::formatBytes(3ull << 30) << "3.0 GB";
        QTest::newRow("2048 TB") << RecorderMainWidget::formatBytes(2048ull << 40) << "2048.0 TB";
    }

    void labelFormats()
    {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    // The combos' items and the parameters built from them: "当前窗口" is
    // the window the panel sits in, never handle 0.
    void parametersFollowTheControls()
    {
        RecorderMainWidget widget;
        auto *method = child<QComboBox>(widget, "captureMethodCombo");
        auto *source = child<QComboBox>(widget, "captureSourceCombo");
        QCOMPARE(method->count(), 3);
        QCOMPARE(method->itemText(2), QString("摄像头录制"));
        QCOMPARE(method->itemData(2).toInt(), 2);
        QCOMPARE(source->itemText(1), QString("扩展屏幕"));
        source->setCurrentIndex(1);
        child<QComboBox>(widget, "formatCombo")->setCurrentText("MKV");
        child<QCheckBox>(widget, "recordAudioCheck")->setChecked(false);
        av::recorder::AVRecorderParams params = widget.buildRecorderParams();
        QCOMPARE(params.videoParams.screenIndex, 1);
        QCOMPARE(params.format, std::string("mkv"));
        QCOMPARE(params.videoParams.format, std::string("mkv"));
        QVERIFY(!params.enableAudio);

        method->setCurrentIndex(1);
        QCOMPARE(source->count(), 1);
        QCOMPARE(source->itemText(0), QString("当前窗口"));
        params = widget.buildRecorderParams();
        QCOMPARE(params.videoParams.capturerType, 1);
        QVERIFY(params.videoParams.windowHandle != 0);
        QCOMPARE(params.videoParams.windowHandle, uint64_t(widget.window()->winId()));
        QCOMPARE(child<QComboBox>(widget, "audioDeviceCombo")->itemText(1), QString("默认扬声器"));
    }

    // Which control is usable in which state, and the texts that change.
    void controlTable_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("enabled"); // start stop pause preview combos checks
        QTest::addColumn<QString>("pauseText");
        QTest::addColumn<QString>("previewText");
        QTest::addColumn<QString>("stateText");
        QTest::newRow("ready") << int(Idle) << "100111" << "暂停" << "开始预览" << "就绪";
        QTest::newRow("previewing") << int(Previewing) << "100100" << "暂停" << "停止预览" << "预览中";
        QTest::newRow("recording") << int(Recording) << "011000" << "暂停" << "开始预览" << "录制中";
        QTest::newRow("paused") << int(Paused) << "011000" << "恢复" << "开始预览" << "已暂停";
        // Recording may start from a preview; the view keeps showing it.
        QTest::newRow("recording from a preview") << int(RecordingWhilePreviewing) << "011000" << "暂停"
                                                  << "停止预览" << "录制中";
    }

    void controlTable()
    {
        QFETCH(int, state);
        QFETCH(QString, enabled);
        QFETCH(QString, pauseText);
        QFETCH(QString, previewText);
        QFETCH(QString, stateText);
        Panel panel;
        MessageBoxAnswers none({});
        panel.reach(Reach(state));
        QVERIFY2(none.texts.isEmpty(), qPrintable(none.texts.join("; ")));
        const QWidget &w = panel.widget;
        const char *columns[] = {"startButton", "stopButton", "pauseButton", "previewButton"};
        for (int i = 0; i < 4; ++i)
            QVERIFY2(child<QPushButton>(w, columns[i])->isEnabled() == (enabled[i] == '1'), columns[i]);
        for (const char *combo : {"captureMethodCombo", "captureSourceCombo", "audioDeviceCombo", "formatCombo"})
            QVERIFY2(child<QWidget>(w, combo)->isEnabled() == (enabled[4] == '1'), combo);
        QCOMPARE(child<QLineEdit>(w, "outputPathEdit")->isEnabled(), enabled[4] == '1');
        QCOMPARE(child<QCheckBox>(w, "audioEnableCheck")->isEnabled(), enabled[5] == '1');
        QCOMPARE(child<QCheckBox>(w, "videoEnableCheck")->isEnabled(), enabled[5] == '1');
        QCOMPARE(child<QPushButton>(w, "pauseButton")->text(), pauseText);
        QCOMPARE(child<QPushButton>(w, "previewButton")->text(), previewText);
        QCOMPARE(text(w, "stateLabel"), stateText);
        const bool sidesRecording = state == Recording || state == RecordingWhilePreviewing;
        QCOMPARE(child<QPushButton>(w, "audioStartButton")->text(),
                 sidesRecording ? QString("音频录制中") : QString("启动音频"));
        QCOMPARE(child<QPushButton>(w, "videoStopButton")->isEnabled(), state != Idle);
    }

    // An enable change the recorder cannot take puts the box back (without
    // coming back into the slot) and says why; one it takes is reported.
    void enableChanges_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QString>("boxTitle");
        QTest::addColumn<QString>("message");
        QTest::newRow("audio while recording")
            << int(Recording) << true << "警告" << "录制过程中无法更改音频启用状态";
        QTest::newRow("video while previewing")
            << int(Previewing) << false << "错误" << "录制器状态无效，无法更改视频设置";
        QTest::newRow("audio when ready") << int(Idle) << true << "" << "音频录制已禁用";
        QTest::newRow("video when ready") << int(Idle) << false << "" << "视频录制已禁用";
    }

    void enableChanges()
    {
        QFETCH(int, state);
        QFETCH(bool, audio);
        QFETCH(QString, boxTitle);
        QFETCH(QString, message);
        Panel panel;
        panel.reach(Reach(state));
        auto *check = child<QCheckBox>(panel.widget, audio ? "audioEnableCheck" : "videoEnableCheck");
        QSignalSpy toggled(check, &QCheckBox::toggled);
        MessageBoxAnswers answers({QMessageBox::Ok});
        check->setChecked(false);
        av::recorder::AVRecorder *recorder = panel.widget.recorder();
        const bool sideEnabled = audio ? recorder->isAudioEnabled() : recorder->isVideoEnabled();
        if (boxTitle.isEmpty()) {
            QVERIFY(answers.texts.isEmpty());
            QCOMPARE(text(panel.widget, "statusLabel"), message);
            QVERIFY(!check->isChecked() && !sideEnabled);
            return;
        }
        QCOMPARE(answers.titles, QStringList{boxTitle});
        QCOMPARE(answers.texts, QStringList{message});
        QVERIFY(check->isChecked());
        QCOMPARE(toggled.count(), 1); // only the change itself; the reset was silent
        QVERIFY(sideEnabled);
    }

    // The side buttons start and stop one side on its own and show what runs.
    void sideButtons_data()
    {
        QTest::addColumn<bool>("audio");
        QTest::newRow("audio") << true;
        QTest::newRow("video") << false;
    }

    void sideButtons()
    {
        QFETCH(bool, audio);
        Panel panel;
        QVERIFY(panel.widget.recorder()->initialize(panel.widget.buildRecorderParams()) == 0);
        const QString side = audio ? "音频" : "视频";
        auto *start = child<QPushButton>(panel.widget, audio ? "audioStartButton" : "videoStartButton");
        auto *stop = child<QPushButton>(panel.widget, audio ? "audioStopButton" : "videoStopButton");
        QVERIFY(start->isEnabled() && !stop->isEnabled());
        MessageBoxAnswers none({});
        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(text(panel.widget, "statusLabel"), side + "采集已启动");
        QCOMPARE(start->text(), side + "录制中");
        QVERIFY(!start->isEnabled() && stop->isEnabled());
        QTest::mouseClick(stop, Qt::LeftButton);
        QCOMPARE(text(panel.widget, "statusLabel"), side + "采集已停止");
        QCOMPARE(start->text(), "启动" + side);
        QVERIFY(!stop->isEnabled());
        QVERIFY(none.texts.isEmpty());
    }

    // A recording through the panel: statistics labels while it runs, the
    // elapsed time held while paused, the summary at stop, a fresh recorder
    // afterwards and a file with picture and sound.
    void recordsPausesAndStops()
    {
        Panel panel;
        QWidget &w = panel.widget;
        // The recording counts from the press, however long its devices take.
        QElapsedTimer wall;
        wall.start();
        panel.widget.startRecording();
        QVERIFY(opened(panel.widget) && panel.widget.isRecording());
        QCOMPARE(text(w, "statusLabel"), QString("录制中..."));
        // Seconds before the pause, more than the summary's tolerance, so a time
        // counted from the resume shows.
        QTRY_VERIFY_WITH_TIMEOUT(text(w, "framesLabel") != "帧数: 0" && text(w, "durationLabel") >= "00:00:03", 30000);
        QVERIFY(text(w, "sizeLabel").startsWith("大小: ") && text(w, "bitrateLabel").contains("bps"));
        QRegularExpression frames("^帧数: \\d+$");
        QVERIFY(frames.match(text(w, "framesLabel")).hasMatch());

        panel.widget.pauseRecording();
        QCOMPARE(text(w, "statusLabel"), QString("录制已暂停"));
        const QString held = text(w, "durationLabel");
        QElapsedTimer paused;
        paused.start();
        // Longer than the summary's tolerance, so a pause counted as recorded
        // time shows.
        QTRY_VERIFY_WITH_TIMEOUT(paused.elapsed() > 2500, 10000);
        QCOMPARE(text(w, "durationLabel"), held);
        panel.widget.resumeRecording();
        const qint64 pausedMs = paused.elapsed();
        // The time since the start, pauses included, once more.
        QTRY_VERIFY_WITH_TIMEOUT(text(w, "durationLabel") > held, 10000);

        const av::recorder::AVRecorder *before = panel.widget.recorder();
        MessageBoxAnswers answers({QMessageBox::Ok});
        const qint64 recordedMs = wall.elapsed() - pausedMs;
        panel.widget.stopRecording();
        QCOMPARE(answers.titles, QStringList{"录制完成"});
        // The duration is the time recorded, pauses left out.
        QRegularExpression summary(QString("^录制完成\\n文件: %1\\n时长: (\\d\\d:\\d\\d:\\d\\d)\\n帧数: [1-9]\\d*$")
                                       .arg(QRegularExpression::escape(panel.path())));
        const QRegularExpressionMatch match = summary.match(answers.texts.value(0));
        QVERIFY2(match.hasMatch(), qPrintable(answers.texts.value(0)));
        const QString shortest = RecorderMainWidget::formatDuration(recordedMs - 1000);
        const QString longest = RecorderMainWidget::formatDuration(recordedMs + 1000);
        QVERIFY2(match.captured(1) >= shortest && match.captured(1) <= longest,
                 qPrintable(QString("%1 for %2 ms recorded").arg(match.captured(1)).arg(recordedMs)));
        QCOMPARE(text(w, "statusLabel"), QString("就绪"));
        QCOMPARE(text(w, "stateLabel"), QString("就绪"));
        QVERIFY(panel.widget.recorder() != before);
        QCOMPARE(panel.widget.recorder()->state(), RecorderState::Idle);

        const QJsonObject probed = mediacheck::probe(panel.path());
        QCOMPARE(probed.value("streams").toArray().size(), 2);
        // The file covers the time from the press of the button, however
        // long the devices took to open, without the pause.
        const double duration = mediacheck::number(probed.value("format").toObject(), "duration");
        QVERIFY2(qAbs(duration - recordedMs / 1000.0) <= 0.3,
                 qPrintable(QString("file of %1 s for %2 ms recorded").arg(duration).arg(recordedMs)));
    }

    // The statistics of a finished recording stay on show until the next
    // preview or recording starts, which begins from zero.
    void statisticsResetWhenTheNextRunStarts_data()
    {
        QTest::addColumn<bool>("preview");
        QTest::newRow("preview") << true;
        QTest::newRow("recording") << false;
    }

    void statisticsResetWhenTheNextRunStarts()
    {
        QFETCH(bool, preview);
        Panel panel;
        QWidget &w = panel.widget;
        panel.widget.startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(panel.widget.isRecording(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(text(w, "framesLabel") != "帧数: 0" && text(w, "sizeLabel") != "大小: 0.0 B", 30000);
        {
            MessageBoxAnswers answers({QMessageBox::Ok});
            panel.widget.stopRecording();
        }
        QVERIFY(text(w, "framesLabel") != "帧数: 0");
        child<QLineEdit>(w, "outputPathEdit")->setText(panel.dir.filePath("second.mp4"));
        MessageBoxAnswers none({});
        if (preview)
            panel.widget.startPreview();
        else
            panel.widget.startRecording();
        QCOMPARE(text(w, "framesLabel"), QString("帧数: 0"));
        QVERIFY(opened(panel.widget));
        QCOMPARE(text(w, "droppedLabel"), QString("丢帧: 0"));
        QCOMPARE(text(w, "bitrateLabel"), QString("码率: 0 bps"));
        QCOMPARE(text(w, "sizeLabel"), QString("大小: 0.0 B"));
        QCOMPARE(text(w, "durationLabel"), QString("00:00:00"));
        QVERIFY(none.texts.isEmpty());
    }

    // The output's volume fills up while recording: the recording ends at
    // once and says why (no summary of a finished recording), and what had
    // reached the disk plays. Found only by the stop (the user stops before
    // the next write), the failure is told once, by the stop's own message,
    // whichever thread of the recorder found it.
    void fullDiskEndsTheRecording_data()
    {
        QTest::addColumn<bool>("atStop");
        QTest::newRow("while recording") << false;
        QTest::newRow("found at stop") << true;
    }

    void fullDiskEndsTheRecording()
    {
        QFETCH(bool, atStop);
        TestVolume volume(16 << 20);
        QVERIFY(volume.isValid());
        Panel panel;
        const QString path = volume.filePath("out.mp4");
        child<QLineEdit>(panel.widget, "outputPathEdit")->setText(path);
        MessageBoxAnswers answers({QMessageBox::Ok});
        panel.widget.startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(panel.widget.isRecording(), 30000);
        // A first whole fragment with pictures is on the disk (the file
        // grows by the writer's buffer, so its size alone can show half a
        // fragment).
        QTRY_VERIFY_WITH_TIMEOUT(mediacheck::videoFrames(path) > 0, 30000);
        QVERIFY(volume.exhaust(path));
        if (atStop) {
            panel.widget.stopRecording();
            QCoreApplication::sendPostedEvents(); // a report still on its way
            QCOMPARE(answers.titles, QStringList{"警告"});
            QCOMPARE(answers.texts, QStringList{"停止录制时出现错误"});
            QVERIFY2(answers.details.value(0).contains("写入录制文件失败: "), qPrintable(answers.details.value(0)));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!answers.titles.isEmpty(), 30000);
            QCOMPARE(answers.titles, QStringList{"录制器错误"});
            QVERIFY2(answers.texts.value(0).startsWith("写入录制文件失败: "), qPrintable(answers.texts.value(0)));
        }
        QVERIFY2(answers.details.value(0).contains(path), qPrintable(answers.details.value(0)));
        QVERIFY(!panel.widget.isRecording());
        QCOMPARE(text(panel.widget, "statusLabel"), QString("录制失败"));
        QCOMPARE(TestHelpers::cutMp4Index(path), QString());
        QVERIFY2(mediacheck::videoFrames(path) > 0, qPrintable(path));
    }

    // A screen of another size than 1920x1080: the panel records and
    // previews it at its own size.
    void anyScreenSize_data()
    {
        QTest::addColumn<bool>("preview");
        QTest::newRow("recording") << false;
        QTest::newRow("preview") << true;
    }

    void anyScreenSize()
    {
        QFETCH(bool, preview);
        TestXServer screen(QSize(1600, 1000));
        QString error;
        QVERIFY2(screen.start(&error), qPrintable(error));
        Panel panel;
        MessageBoxAnswers answers({QMessageBox::Ok});
        if (preview) {
            panel.widget.startPreview();
            QVERIFY(opened(panel.widget));
            QVERIFY2(panel.widget.isPreviewing(), qPrintable(answers.details.join("; ")));
            auto *view = child<RecorderVideoWidget>(panel.widget, "videoWidget");
            QTRY_VERIFY_WITH_TIMEOUT(view->hasFrame(), 30000);
            QCOMPARE(QSize(view->frameWidth(), view->frameHeight()), QSize(1600, 1000));
            panel.widget.stopPreview();
            QVERIFY(answers.titles.isEmpty());
            return;
        }
        panel.widget.startRecording();
        QVERIFY(opened(panel.widget));
        QVERIFY2(panel.widget.isRecording(), qPrintable(answers.details.join("; ")));
        QTRY_VERIFY_WITH_TIMEOUT(panel.widget.recorder()->getAVStatistics().videoStats.framesProcessed >= 5, 30000);
        panel.widget.stopRecording();
        QCOMPARE(answers.titles, QStringList{"录制完成"});
        const QJsonObject video = mediacheck::streamOf(mediacheck::probe(panel.path()), "video");
        QCOMPARE(QSize(video.value("width").toInt(), video.value("height").toInt()), QSize(1600, 1000));
    }

    // A display the screen grabber gets nothing from: one without
    // shared-memory images, and one that answers nothing at all. The
    // devices open off the GUI thread, so the start returns at once and the
    // window goes on working; within seconds the user is told why.
    void displaysThatGiveNothing_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("frozen");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no MIT-SHM") << QStringList{"-extension", "MIT-SHM"} << false << "MIT-SHM";
        QTest::newRow("not answering") << QStringList() << true << "打开采集设备超时";
    }

    void displaysThatGiveNothing()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, frozen);
        QFETCH(QString, reason);
        TestXServer screen(QSize(1920, 1080), options);
        QString error;
        QVERIFY2(screen.start(&error), qPrintable(error));
        if (frozen)
            screen.freeze();
        Panel panel;
        MessageBoxAnswers answers({QMessageBox::Ok});
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(20);
        panel.widget.startRecording();
        QVERIFY(panel.widget.isOpening());
        QVERIFY(!child<QPushButton>(panel.widget, "startButton")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!answers.titles.isEmpty(), 30000);
        // The event loop kept turning while the devices were opened.
        QVERIFY2(ticks > 10, qPrintable(QString::number(ticks)));
        QCOMPARE(answers.titles, QStringList{"错误"});
        QCOMPARE(answers.texts, QStringList{"初始化录制器失败"});
        QVERIFY2(answers.details.value(0).contains(reason), qPrintable(answers.details.value(0)));
        QVERIFY(!panel.widget.isOpening() && !panel.widget.isRecording());
        QVERIFY(child<QPushButton>(panel.widget, "startButton")->isEnabled());
        QCOMPARE(text(panel.widget, "statusLabel"), QString("就绪"));
    }

    // The panel proposes a new file in the movies folder; after a recording
    // to it, the next one goes to another file rather than over it.
    void nextRecordingGoesToAFreshFile()
    {
        QTemporaryDir home;
        const QByteArray previous = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        RecorderMainWidget widget;
        qputenv("HOME", previous);
        const QString first = widget.outputPath();
        QVERIFY2(first.startsWith(home.path()) && QFileInfo(first).fileName().startsWith("recording_"), qPrintable(first));
        widget.startRecording();
        QVERIFY(opened(widget) && widget.isRecording());
        QTRY_VERIFY_WITH_TIMEOUT(widget.recorder()->getAVStatistics().videoStats.framesProcessed > 0, 30000);
        MessageBoxAnswers answers({QMessageBox::Ok});
        widget.stopRecording();
        QVERIFY(QFileInfo::exists(first));
        QVERIFY(widget.outputPath() != first);
        QVERIFY(!QFileInfo::exists(widget.outputPath()));
    }

    // The preview records the picture alone into a scratch folder of its
    // own (never the working directory), shows its frames, and leaves
    // nothing behind.
    void previewUsesAScratchFolder()
    {
        Panel panel;
        const QString workingDir = QDir::current().filePath("preview_temp.mp4");
        panel.widget.startPreview();
        QVERIFY(opened(panel.widget) && panel.widget.isPreviewing());
        const QString scratch = panel.widget.previewFilePath();
        QVERIFY(!scratch.isEmpty());
        QVERIFY(QFileInfo(scratch).absolutePath() != QDir::currentPath());
        auto *view = child<RecorderVideoWidget>(panel.widget, "videoWidget");
        QTRY_VERIFY_WITH_TIMEOUT(view->hasFrame() && view->frameWidth() == 1920, 30000);
        QVERIFY(QFileInfo::exists(scratch));
        panel.widget.stopPreview();
        QVERIFY(!QFileInfo::exists(scratch));
        QVERIFY(!QFileInfo::exists(QFileInfo(scratch).absolutePath()));
        QVERIFY(!QFileInfo::exists(workingDir));
        QVERIFY(!QFileInfo::exists(panel.path())); // the recording's file was not touched
        QCOMPARE(text(panel.widget, "statusLabel"), QString("就绪"));
    }

    void invalidOutputPathLeavesThePanelIdle()
    {
        Panel panel;
        child<QLineEdit>(panel.widget, "outputPathEdit")->setText(panel.dir.filePath("notes.txt"));
        MessageBoxAnswers answers({QMessageBox::Ok});
        panel.widget.startRecording();
        QCOMPARE(answers.texts, QStringList{"输出路径无效，请选择有效的输出文件"});
        QVERIFY(!panel.widget.isRecording());
        QCOMPARE(panel.widget.recorder()->state(), RecorderState::Idle);
    }

    // The keyboard: the first field has the focus when the panel opens, and
    // every control takes the focus.
    void worksByKeyboard()
    {
        Panel panel;
        QVERIFY(TestHelpers::activate(panel.widget.windowHandle()));
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(panel.widget, "outputPathEdit"));
        for (QWidget *control : panel.widget.findChildren<QWidget *>()) {
            if (qobject_cast<QPushButton *>(control) || qobject_cast<QComboBox *>(control)
                || qobject_cast<QCheckBox *>(control) || qobject_cast<QLineEdit *>(control))
                QVERIFY2(control->focusPolicy() & Qt::TabFocus, qPrintable(control->objectName()));
        }
        // Space on the focused start button records.
        auto *start = child<QPushButton>(panel.widget, "startButton");
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Space);
        QVERIFY(opened(panel.widget) && panel.widget.isRecording());
    }
};

LC_RECORDER_UI_TEST_MAIN(tst_RecorderMainWidget)
#include "tst_RecorderMainWidget.moc"
