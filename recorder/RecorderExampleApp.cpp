/*
 * Puts the recorder panel into a main window with menus, tool bar, status bar and tray icon.
 * Recording and preview commands go through forward to the main widget, and the window then reads
 * the widget's state back in followMainWidget, which a timer also polls. A changed state reaches
 * followRecorder, which renews the cached flags that the actions, the title, the status text and
 * the exit question are based on. Two slower timers refresh the elapsed time and the status bar
 * with its disk check.
 */
#include "recorder/RecorderExampleApp.h"

#include "recorder/RecorderMainWidget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

// The resources live in a static library: registered by name before use.
static void registerRecorderResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this function has to stay outside the
    // anonymous one below.
    Q_INIT_RESOURCE(recorder_ui);
}

namespace {

const QString kTitle = QStringLiteral("AV录制器示例应用");
// The file dialogs take ";;" as the separator between two filters.
const QString kVideoFilter = QStringLiteral("视频文件 (*.mp4 *.avi *.mkv *.mov);;所有文件 (*.*)");
// How often the window looks at the main widget's state.
constexpr int kFollowIntervalMs = 200;
constexpr int kClockIntervalMs = 1000;
constexpr int kStatusIntervalMs = 5000;

} // namespace

RecorderExampleApp::RecorderExampleApp(QWidget *parent)
    : QMainWindow(parent)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    setStyleSheet(recorderStyleSheet());
    m_mainWidget = new RecorderMainWidget(this);
    setCentralWidget(m_mainWidget);
    // Actions come first: the menus, the tool bar and the tray menu all add the same QAction
    // objects, so each pointer must be set by then. Sharing them also lets one updateActions call
    // enable or disable a command everywhere.
    setupActions();
    setupMenus();
    setupToolBar();
    setupStatusBar();
    setupTray();

    m_followTimer = new QTimer(this);
    connect(m_followTimer, &QTimer::timeout, this, &RecorderExampleApp::followMainWidget);
    m_followTimer->start(kFollowIntervalMs);
    m_clockTimer = new QTimer(this);
    connect(m_clockTimer, &QTimer::timeout, this, &RecorderExampleApp::onTick);
    m_clockTimer->start(kClockIntervalMs);
    m_statusTimer = new QTimer(this);
    connect(m_statusTimer, &QTimer::timeout, this, &RecorderExampleApp::updateStatusBar);
    m_statusTimer->start(kStatusIntervalMs);

    resize(1100, 680);
    // followMainWidget acts only on a change of state, so the first enabled states, title and
    // texts are set here.
    updateActions();
    updateStatusBar();
    // The first field of the panel has the keyboard when the window opens.
    m_mainWidget->setFocus();
}

RecorderExampleApp::~RecorderExampleApp() = default;

QString RecorderExampleApp::recorderStyleSheet()
{
    // Must come before the file is opened, as the ":/" path is found only once the resource is
    // registered. If opening fails, the empty string returned means no extra styling.
    registerRecorderResources();
    QFile file(QStringLiteral(":/styles/recorder_ui.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QAction *RecorderExampleApp::makeAction(const char *name, const QString &text, const QKeySequence &shortcut,
                                        void (RecorderExampleApp::*slot)())
{
    // The window is the parent and so deletes the action. The action still has to be added to a
    // menu or bar before its shortcut works.
    auto *action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void RecorderExampleApp::setupActions()
{
    m_newRecordingAction = makeAction("newRecordingAction", QStringLiteral("新建录制(&N)"), QKeySequence::New,
                                      &RecorderExampleApp::onNewRecording);
    m_openRecordingAction = makeAction("openRecordingAction", QStringLiteral("打开录制(&O)..."), QKeySequence::Open,
                                       &RecorderExampleApp::onOpenRecording);
    m_saveRecordingAction = makeAction("saveRecordingAction", QStringLiteral("保存录制(&S)..."), QKeySequence::Save,
                                       &RecorderExampleApp::onSaveRecording);
    m_exportRecordingAction = makeAction("exportRecordingAction", QStringLiteral("导出录制(&E)..."),
                                         QKeySequence(QStringLiteral("Ctrl+E")), &RecorderExampleApp::onExportRecording);
    m_exitAction = makeAction("exitAction", QStringLiteral("退出(&X)"), QKeySequence(QStringLiteral("Ctrl+Q")),
                              &RecorderExampleApp::onExit);
    m_startRecordingAction = makeAction("startRecordingAction", QStringLiteral("开始录制(&R)"),
                                        QKeySequence(QStringLiteral("F9")), &RecorderExampleApp::onStartRecording);
    m_stopRecordingAction = makeAction("stopRecordingAction", QStringLiteral("停止录制(&T)"),
                                       QKeySequence(QStringLiteral("Shift+F9")), &RecorderExampleApp::onStopRecording);
    m_pauseRecordingAction = makeAction("pauseRecordingAction", QStringLiteral("暂停录制(&P)"),
                                        QKeySequence(QStringLiteral("F10")), &RecorderExampleApp::onPauseRecording);
    m_resumeRecordingAction = makeAction("resumeRecordingAction", QStringLiteral("恢复录制(&U)"),
                                         QKeySequence(QStringLiteral("Shift+F10")), &RecorderExampleApp::onResumeRecording);
    m_startPreviewAction = makeAction("startPreviewAction", QStringLiteral("开始预览(&V)"),
                                      QKeySequence(QStringLiteral("F5")), &RecorderExampleApp::onStartPreview);
    m_stopPreviewAction = makeAction("stopPreviewAction", QStringLiteral("停止预览(&W)"),
                                     QKeySequence(QStringLiteral("Shift+F5")), &RecorderExampleApp::onStopPreview);
    m_settingsAction = makeAction("settingsAction", QStringLiteral("设置(&S)..."), QKeySequence(QStringLiteral("Ctrl+,")),
                                  &RecorderExampleApp::onSettings);
    m_aboutAction = makeAction("aboutAction", QStringLiteral("关于(&A)"), QKeySequence::HelpContents,
                               &RecorderExampleApp::onAbout);
    // An empty key sequence leaves this action without a shortcut; it appears only in the tray
    // menu.
    m_showHideAction = makeAction("showHideAction", QStringLiteral("显示/隐藏"), QKeySequence(),
                                  &RecorderExampleApp::onShowHide);
}

void RecorderExampleApp::setupMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    // Adding the actions to a menu of the menu bar also brings their shortcuts into effect for the
    // window.
    file->addActions({m_newRecordingAction, m_openRecordingAction, m_saveRecordingAction, m_exportRecordingAction});
    file->addSeparator();
    file->addAction(m_exitAction);
    QMenu *recording = menuBar()->addMenu(QStringLiteral("录制(&R)"));
    recording->addActions({m_startRecordingAction, m_stopRecordingAction, m_pauseRecordingAction,
                           m_resumeRecordingAction});
    recording->addSeparator();
    recording->addActions({m_startPreviewAction, m_stopPreviewAction});
    QMenu *tools = menuBar()->addMenu(QStringLiteral("工具(&T)"));
    tools->addAction(m_settingsAction);
    QMenu *help = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    help->addAction(m_aboutAction);
}

void RecorderExampleApp::setupToolBar()
{
    QToolBar *bar = addToolBar(QStringLiteral("录制"));
    bar->setObjectName(QStringLiteral("recordingToolBar"));
    bar->setMovable(false);
    bar->addActions({m_startRecordingAction, m_stopRecordingAction, m_pauseRecordingAction, m_resumeRecordingAction});
    bar->addSeparator();
    bar->addActions({m_startPreviewAction, m_stopPreviewAction});
    bar->addSeparator();
    bar->addAction(m_settingsAction);
}

void RecorderExampleApp::setupStatusBar()
{
    m_appStatusBar = statusBar();
    m_statusTextLabel = new QLabel(QStringLiteral("就绪"), this);
    m_statusTextLabel->setObjectName(QStringLiteral("statusTextLabel"));
    m_recordingTimeLabel = new QLabel(QStringLiteral("录制时间: %1").arg(formatDuration(0)), this);
    m_recordingTimeLabel->setObjectName(QStringLiteral("recordingTimeLabel"));
    m_diskSpaceLabel = new QLabel(this);
    m_diskSpaceLabel->setObjectName(QStringLiteral("diskSpaceLabel"));
    // The stretch of 1 gives the state text the spare width. The permanent widgets sit at the
    // right end and are not covered by temporary status messages.
    m_appStatusBar->addWidget(m_statusTextLabel, 1);
    m_appStatusBar->addPermanentWidget(m_recordingTimeLabel);
    m_appStatusBar->addPermanentWidget(m_diskSpaceLabel);
}

void RecorderExampleApp::setupTray()
{
    // Desktops without a tray (a bare X server) get none.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // Created only past the check above, so code that uses the icon later has to test the pointer
    // first.
    m_trayIcon = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_MediaPlay), this);
    m_trayIcon->setToolTip(kTitle);
    // setContextMenu does not take ownership of the menu, so the window is made its parent.
    auto *menu = new QMenu(this);
    menu->addAction(m_showHideAction);
    menu->addSeparator();
    menu->addActions({m_startRecordingAction, m_stopRecordingAction});
    menu->addSeparator();
    menu->addAction(m_exitAction);
    m_trayIcon->setContextMenu(menu);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &RecorderExampleApp::onTrayIconActivated);
    m_trayIcon->show();
}

void RecorderExampleApp::setClock(Clock clock)
{
    // Elapsed time is the difference between this clock and m_recordingStartMs, which was read
    // from it as well. Replacing the clock during a recording would subtract times of two
    // different clocks.
    m_clock = std::move(clock);
}

void RecorderExampleApp::followMainWidget()
{
    if (!m_mainWidget)
        return;
    const bool recording = m_mainWidget->isRecording();
    const bool paused = m_mainWidget->isPaused();
    const bool previewing = m_mainWidget->isPreviewing();
    // The poll timer and forward both end up here. Whichever comes first after a change handles
    // it, and the next call finds nothing new and returns.
    if (recording == m_seenRecording && paused == m_seenPaused && previewing == m_seenPreviewing)
        return;
    m_seenRecording = recording;
    m_seenPaused = paused;
    m_seenPreviewing = previewing;
    followRecorder(recording, paused, previewing, m_mainWidget->outputPath());
}

void RecorderExampleApp::followRecorder(bool recording, bool paused, bool previewing, const QString &file)
{
    // Only the step from idle to recording takes a new start time and file. Pausing and resuming
    // keep `recording` true and so leave both alone. Stopping does not clear the file, so Save and
    // Export stay enabled for it afterwards.
    if (recording && !m_recordingActive) {
        m_recordingStartMs = m_clock();
        m_recordingSeconds = 0;
        m_currentRecordingFile = file;
    }
    m_recordingActive = recording;
    // A pause counts only within a recording, so m_recordingPaused cannot be left set once the
    // recording has ended.
    m_recordingPaused = recording && paused;
    m_previewActive = previewing;
    // The time goes first: updateActions ends in updateWindowTitle, which shows
    // m_recordingSeconds.
    updateRecordingTime();
    updateActions();
    if (m_statusTextLabel) {
        // The state text at once; the disk check keeps its own pace.
        const bool diskCheck = m_diskCheckEnabled;
        // updateStatusBar tests this flag before it looks at the disk. The earlier value is put
        // back afterwards, so a check that was already switched off stays off.
        m_diskCheckEnabled = false;
        updateStatusBar();
        m_diskCheckEnabled = diskCheck;
    }
}

void RecorderExampleApp::onTick()
{
    // Renews m_recordingSeconds before the title below reads it.
    updateRecordingTime();
    updateWindowTitle();
}

bool RecorderExampleApp::confirmExit()
{
    // A true result means closing may go on: at once when nothing is being recorded, otherwise
    // after Yes and the stop below. Any other answer returns false and leaves the recording
    // running. No is the default button, so pressing Enter does not end a recording.
    if (!m_recordingActive)
        return true;
    const auto answer = QMessageBox::question(this, QStringLiteral("确认退出"),
                                              QStringLiteral("当前正在录制，确定要退出吗？\n录制将被停止。"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    if (m_mainWidget) {
        m_mainWidget->stopRecording();
        // Reads the state back at once instead of waiting for the poll, so a confirmExit that
        // follows directly works with what the widget reports after the stop.
        followMainWidget();
    }
    return true;
}

void RecorderExampleApp::closeEvent(QCloseEvent *event)
{
    // Closing by the frame asks like Exit: the recording is kept (and the
    // window stays) or stopped, so its file gets its trailer.
    if (!confirmExit()) {
        event->ignore();
        return;
    }
    // Reached only when the close goes ahead; a refused one returns above and leaves preview and
    // tray icon as they are.
    if (m_mainWidget)
        m_mainWidget->stopPreview();
    if (m_trayIcon)
        m_trayIcon->hide();
    event->accept();
}

void RecorderExampleApp::onNewRecording()
{
    if (m_recordingActive) {
        const auto answer =
            QMessageBox::question(this, QStringLiteral("新建录制"),
                                  QStringLiteral("当前正在录制，是否停止当前录制并开始新的录制？"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        if (m_mainWidget) {
            m_mainWidget->stopRecording();
            followMainWidget();
        }
    }
    // Without a file name, updateActions below disables Save and Export, and the title loses its
    // file part.
    m_currentRecordingFile.clear();
    m_recordingSeconds = 0;
    updateWindowTitle();
    updateActions();
}

void RecorderExampleApp::onOpenRecording()
{
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("打开录制文件"), QStandardPaths::writableLocation(QStandardPaths::MoviesLocation),
        kVideoFilter);
    if (file.isEmpty())
        return;
    QMessageBox::information(this, QStringLiteral("打开录制文件"),
                             QStringLiteral("将打开文件: %1\n\n此功能待实现").arg(file));
}

void RecorderExampleApp::onSaveRecording()
{
    if (m_currentRecordingFile.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("保存录制"), QStringLiteral("当前没有录制文件"));
        return;
    }
    const QString file =
        QFileDialog::getSaveFileName(this, QStringLiteral("保存录制文件"), m_currentRecordingFile, kVideoFilter);
    if (file.isEmpty() || file == m_currentRecordingFile)
        return;
    QMessageBox::information(this, QStringLiteral("保存录制文件"),
                             QStringLiteral("将保存到: %1\n\n此功能待实现").arg(file));
}

void RecorderExampleApp::onExportRecording()
{
    if (m_currentRecordingFile.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("导出录制"), QStringLiteral("当前没有录制文件"));
        return;
    }
    QMessageBox::information(this, QStringLiteral("导出录制文件"), QStringLiteral("导出功能待实现"));
}

void RecorderExampleApp::onSettings()
{
    // The settings belong to the main widget; the window only passes the request on.
    if (m_mainWidget)
        m_mainWidget->openSettings();
}

void RecorderExampleApp::onAbout()
{
    QMessageBox::about(this, QStringLiteral("关于 AV录制器"),
                       QStringLiteral("<h3>AV录制器示例应用</h3>"
                                      "<p>版本: 1.0.0</p>"
                                      "<p>这是一个基于重构后的AV录制器模块的示例应用程序。</p>"
                                      "<p>功能特性:</p>"
                                      "<ul><li>音频录制</li><li>视频录制</li><li>音视频同步录制</li>"
                                      "<li>实时预览</li><li>硬件加速</li><li>多种编码格式支持</li></ul>"));
}

void RecorderExampleApp::onExit()
{
    // Quitting waits for the answer, so a recording is stopped first or the application stays
    // open.
    if (confirmExit())
        QApplication::quit();
}

void RecorderExampleApp::forward(void (RecorderMainWidget::*slot)())
{
    // The common path of the start, stop, pause, resume and preview commands, which differ only in
    // the member function passed in. The state is read back straight after the call, so the
    // actions and title need not wait up to 200 ms for the poll. If the command changed nothing,
    // followMainWidget returns early and the display stays as it was.
    if (!m_mainWidget)
        return;
    (m_mainWidget->*slot)();
    followMainWidget();
}

void RecorderExampleApp::onStartRecording()
{
    forward(&RecorderMainWidget::startRecording);
}

void RecorderExampleApp::onStopRecording()
{
    forward(&RecorderMainWidget::stopRecording);
}

void RecorderExampleApp::onPauseRecording()
{
    forward(&RecorderMainWidget::pauseRecording);
}

void RecorderExampleApp::onResumeRecording()
{
    forward(&RecorderMainWidget::resumeRecording);
}

void RecorderExampleApp::onStartPreview()
{
    forward(&RecorderMainWidget::startPreview);
}

void RecorderExampleApp::onStopPreview()
{
    forward(&RecorderMainWidget::stopPreview);
}

void RecorderExampleApp::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        onShowHide();
}

void RecorderExampleApp::onShowHide()
{
    if (isVisible()) {
        hide();
        return;
    }
    // show() alone need not bring the window to the front or give it the keyboard, so it is also
    // raised and activated.
    show();
    raise();
    activateWindow();
}

void RecorderExampleApp::updateStatusBar()
{
    if (!m_appStatusBar)
        return;
    if (m_statusTextLabel) {
        // The order decides: a paused recording is active too, so it has to be tested before the
        // plain recording case. A preview is named only when nothing is being recorded.
        if (m_recordingActive && m_recordingPaused)
            m_statusTextLabel->setText(QStringLiteral("录制已暂停"));
        else if (m_recordingActive)
            m_statusTextLabel->setText(QStringLiteral("正在录制"));
        else if (m_previewActive)
            m_statusTextLabel->setText(QStringLiteral("预览中"));
        else
            m_statusTextLabel->setText(QStringLiteral("就绪"));
    }
    if (m_diskSpaceLabel && m_diskCheckEnabled)
        checkDiskSpace();
}

void RecorderExampleApp::updateRecordingTime()
{
    // During a pause, and after the stop, the label and m_recordingSeconds keep their last value.
    if (!m_recordingActive || m_recordingPaused)
        return;
    // Worked out from the start time, not counted per tick, so late or missed timer ticks add no
    // error. The integer division drops the unfinished second: 61999 ms gives 61.
    m_recordingSeconds = (m_clock() - m_recordingStartMs) / 1000;
    if (m_recordingTimeLabel && m_showRecordingTime)
        m_recordingTimeLabel->setText(QStringLiteral("录制时间: %1").arg(formatDuration(m_recordingSeconds)));
}

QStorageInfo RecorderExampleApp::volumeOf(const QString &path)
{
    // A default QStorageInfo is invalid, which tells outputVolume to fall back to the movies
    // folder.
    if (path.isEmpty())
        return QStorageInfo();
    // Made absolute so that the climb below can go up as far as the root.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // A folder not made yet lives on the volume of its nearest ancestor.
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        // With "/home/u/Videos/new/a.mp4" and no folder "new" yet, the climb passes
        // "/home/u/Videos/new" and stops at "/home/u/Videos", which exists.
        const QString parent = QFileInfo(existing).path();
        // The root is its own parent; without this test a root that does not exist would keep the
        // loop running forever.
        if (parent == existing)
            break;
        existing = parent;
    }
    return QStorageInfo(existing);
}

QStorageInfo RecorderExampleApp::moviesVolume()
{
    return volumeOf(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
}

QStorageInfo RecorderExampleApp::outputVolume() const
{
    if (m_mainWidget) {
        // The free space that matters is that of the volume being written to. The movies folder
        // stands in when there is no output path or its volume cannot be determined.
        const QStorageInfo output = volumeOf(m_mainWidget->outputPath());
        if (output.isValid())
            return output;
    }
    return moviesVolume();
}

void RecorderExampleApp::checkDiskSpace()
{
    if (!m_diskSpaceLabel || !m_diskCheckEnabled)
        return;
    const QStorageInfo volume = outputVolume();
    // An undetermined volume leaves the text of the last successful check in place.
    if (!volume.isValid())
        return;
    // bytesAvailable counts what the current user may still write, which can be less than all free
    // bytes on the volume.
    showFreeSpace(volume.bytesAvailable());
}

void RecorderExampleApp::showFreeSpace(qint64 available)
{
    if (!m_diskSpaceLabel)
        return;
    m_diskSpaceLabel->setText(QStringLiteral("可用空间: %1").arg(formatSize(available)));
    // Exactly kLowDiskBytes still counts as enough. The empty style sheet takes away the red of an
    // earlier shortage.
    if (available >= kLowDiskBytes) {
        m_diskSpaceLabel->setStyleSheet(QString());
        return;
    }
    m_diskSpaceLabel->setStyleSheet(QStringLiteral("color: red;"));
    // The tray warning is for a running recording, paused ones included. It is tied to the disk
    // check, so it comes again with later checks while space stays short; the red label appears
    // with or without a recording.
    if (m_recordingActive && m_trayIcon && m_trayIcon->isVisible())
        m_trayIcon->showMessage(QStringLiteral("磁盘空间不足"), QStringLiteral("可用磁盘空间不足1GB，建议停止录制"),
                                QSystemTrayIcon::Warning, 3000);
}

QString RecorderExampleApp::formatSize(qint64 bytes)
{
    constexpr qint64 kKB = 1024;
    constexpr qint64 kMB = kKB * 1024;
    constexpr qint64 kGB = kMB * 1024;
    constexpr qint64 kTB = kGB * 1024;
    const auto scaled = [bytes](qint64 unit, const char *name) {
        // The cast keeps the fraction: 1536 bytes give "1.50 KB", where integer division would
        // give 1.
        return QStringLiteral("%1 %2").arg(QString::number(static_cast<double>(bytes) / unit, 'f', 2), QLatin1String(name));
    };
    // Units are tried from the largest down, and each begins at exactly its own size: 1048576
    // bytes give "1.00 MB", while one byte less is still shown in KB, rounded to "1024.00 KB".
    if (bytes >= kTB)
        return scaled(kTB, "TB");
    if (bytes >= kGB)
        return scaled(kGB, "GB");
    if (bytes >= kMB)
        return scaled(kMB, "MB");
    // Amounts below 1024 are shown as whole bytes without decimals, for example "1023 B".
    if (bytes < kKB)
        return QStringLiteral("%1 B").arg(bytes);
    return scaled(kKB, "KB");
}

QString RecorderExampleApp::formatDuration(qint64 seconds)
{
    // The main widget's formatter is given milliseconds, so 90 seconds are passed as 90000.
    return RecorderMainWidget::formatDuration(seconds * 1000);
}

void RecorderExampleApp::updateActions()
{
    // Start and Stop are never enabled together, and Pause and Resume exclude each other within a
    // recording. The two preview actions depend on the preview flag alone, so a preview can be
    // switched during a recording. A disabled action ignores its shortcut as well.
    m_startRecordingAction->setEnabled(!m_recordingActive);
    m_stopRecordingAction->setEnabled(m_recordingActive);
    m_pauseRecordingAction->setEnabled(m_recordingActive && !m_recordingPaused);
    m_resumeRecordingAction->setEnabled(m_recordingActive && m_recordingPaused);
    m_startPreviewAction->setEnabled(!m_previewActive);
    m_stopPreviewAction->setEnabled(m_previewActive);
    const bool hasFile = !m_currentRecordingFile.isEmpty();
    m_saveRecordingAction->setEnabled(hasFile);
    m_exportRecordingAction->setEnabled(hasFile);
    // The title is built from the same flags and file name, so it is renewed with the actions.
    updateWindowTitle();
}

void RecorderExampleApp::updateWindowTitle()
{
    QString title = kTitle;
    if (m_recordingActive) {
        title += m_recordingPaused ? QStringLiteral(" - 录制已暂停") : QStringLiteral(" - 正在录制");
        // The time is left out during the first second, while the count is still 0.
        if (m_recordingSeconds > 0)
            title += QStringLiteral(" (%1)").arg(formatDuration(m_recordingSeconds));
    } else if (m_previewActive) {
        title += QStringLiteral(" - 预览中");
    }
    // Not tied to a running recording: the name stays in the title after the stop, until
    // onNewRecording clears it or the next recording replaces it. Only the last part of the path
    // is shown, so "/home/u/a.mp4" adds " - a.mp4".
    if (!m_currentRecordingFile.isEmpty())
        title += QStringLiteral(" - %1").arg(QFileInfo(m_currentRecordingFile).fileName());
    setWindowTitle(title);
}
