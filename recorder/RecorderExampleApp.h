#pragma once

#include <QMainWindow>
#include <QStorageInfo>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QLabel;
class QStatusBar;
class QTimer;
class RecorderMainWidget;

// The recorder's application window: hosts one RecorderMainWidget and wraps
// it with menus, a tool bar, a status bar (state, recording time, free disk
// space), a tray icon where the desktop has a tray, and the dark style sheet
// ":/styles/recorder_ui.qss". Its title carries the state and the current
// file.
//
// The window mirrors the main widget's state: it reads it after every call
// it forwards and on a short timer (the widget's own buttons change it too),
// and takes over a change when it sees one (followRecorder).
//
// GUI thread only; the timers and the tray icon are the window's children.
class RecorderExampleApp : public QMainWindow
{
    Q_OBJECT
public:
    // Wall-clock milliseconds since the epoch.
    using Clock = std::function<qint64()>;
    // Below this much free space the disk-space label turns red.
    static constexpr qint64 kLowDiskBytes = 1073741824;

    explicit RecorderExampleApp(QWidget *parent = nullptr);
    ~RecorderExampleApp() override;

    RecorderMainWidget *mainWidget() const { return m_mainWidget; }

    // Asks while recording; Yes stops the recording and answers true.
    bool confirmExit();
    void updateActions();
    void updateWindowTitle();
    static QString formatSize(qint64 bytes);
    static QString formatDuration(qint64 seconds);

    // The recorder's style sheet, from the application's resources.
    static QString recorderStyleSheet();
    // The volume of the user's movies folder, or of its nearest existing
    // ancestor while the folder is missing.
    static QStorageInfo moviesVolume();
    // The volume the file at `path` is (or would be) written on: that of
    // its nearest existing ancestor folder. Invalid for an empty path.
    static QStorageInfo volumeOf(const QString &path);
    // The volume the free-space label speaks of: the recording's output
    // file's, which is the movies folder's unless the user chose another.
    QStorageInfo outputVolume() const;
    // Shows `available` bytes in the disk-space label and warns below
    // kLowDiskBytes (the second half of checkDiskSpace).
    void showFreeSpace(qint64 available);

    // Takes over the recorder's state: a recording that begins sets the
    // start time and the current file.
    void followRecorder(bool recording, bool paused, bool previewing, const QString &file);
    // The time source of the recording time; tests pass their own.
    void setClock(Clock clock);

    bool isRecordingActive() const { return m_recordingActive; }
    qint64 recordingSeconds() const { return m_recordingSeconds; }
    QString currentRecordingFile() const { return m_currentRecordingFile; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onNewRecording();
    void onOpenRecording();
    void onSaveRecording();
    void onExportRecording();
    void onSettings();
    void onAbout();
    void onExit();
    void onStartRecording();
    void onStopRecording();
    void onPauseRecording();
    void onResumeRecording();
    void onStartPreview();
    void onStopPreview();
    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onShowHide();
    void updateStatusBar();
    void updateRecordingTime();
    void checkDiskSpace();

private:
    QAction *makeAction(const char *name, const QString &text, const QKeySequence &shortcut,
                        void (RecorderExampleApp::*slot)());
    void setupActions();
    void setupMenus();
    void setupToolBar();
    void setupStatusBar();
    void setupTray();
    // Reads the main widget and follows it when its state changed.
    void followMainWidget();
    // Calls a slot of the main widget (when there is one), then follows it.
    void forward(void (RecorderMainWidget::*slot)());
    void onTick();

    RecorderMainWidget *m_mainWidget = nullptr;

    QAction *m_newRecordingAction = nullptr;
    QAction *m_openRecordingAction = nullptr;
    QAction *m_saveRecordingAction = nullptr;
    QAction *m_exportRecordingAction = nullptr;
    QAction *m_settingsAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_exitAction = nullptr;
    QAction *m_startRecordingAction = nullptr;
    QAction *m_stopRecordingAction = nullptr;
    QAction *m_pauseRecordingAction = nullptr;
    QAction *m_resumeRecordingAction = nullptr;
    QAction *m_startPreviewAction = nullptr;
    QAction *m_stopPreviewAction = nullptr;
    QAction *m_showHideAction = nullptr;

    QStatusBar *m_appStatusBar = nullptr;
    QLabel *m_statusTextLabel = nullptr;
    QLabel *m_recordingTimeLabel = nullptr;
    QLabel *m_diskSpaceLabel = nullptr;
    QSystemTrayIcon *m_trayIcon = nullptr;

    bool m_recordingActive = false;
    bool m_recordingPaused = false;
    bool m_previewActive = false;
    qint64 m_recordingStartMs = 0;
    qint64 m_recordingSeconds = 0;
    QString m_currentRecordingFile;
    bool m_showRecordingTime = true;
    bool m_diskCheckEnabled = true;

    // The main widget's state as last seen.
    bool m_seenRecording = false;
    bool m_seenPaused = false;
    bool m_seenPreviewing = false;

    QTimer *m_followTimer = nullptr;
    QTimer *m_clockTimer = nullptr;
    QTimer *m_statusTimer = nullptr;
    Clock m_clock;
};
