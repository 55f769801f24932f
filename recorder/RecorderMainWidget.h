#pragma once

#include "recorder/AVRecorder.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QString>
#include <QTime>
#include <QWidget>

#include <cstdint>
#include <future>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTemporaryDir;
class QTimer;
class RecorderSettingsDialog;
class RecorderVideoWidget;

// The recorder's control panel: output file and container, capture method
// and source, audio device, cursor and audio check boxes, recording with
// pause and resume, a preview that records the picture alone into a scratch
// file and shows its frames, independent start and stop of the audio and
// video sides, a status line, statistics and the settings dialog. It owns one
// combined recorder at a time and replaces it after every recording or
// preview, so each runs on a fresh one.
//
// GUI thread only. The recorder's threads never call in: statistics and
// preview frames are pulled by the widget's timers, and the recorder's state
// callback (run on the GUI thread by the calls made here) is queued to this
// widget, so it is dropped once the widget is gone.
class RecorderMainWidget : public QWidget
{
    Q_OBJECT
public:
    explicit RecorderMainWidget(QWidget *parent = nullptr);
    ~RecorderMainWidget() override;

    // The recorder parameters the controls describe.
    av::recorder::AVRecorderParams buildRecorderParams() const;
    // "hh:mm:ss" (hours at least two digits) of a time in milliseconds.
    static QString formatDuration(qint64 ms);
    // The bit-rate and size texts of the statistics labels.
    static QString formatBitrate(double bitsPerSecond);
    static QString formatBytes(quint64 bytes);

    // The widget's view of what runs, for its host window.
    bool isReady() const { return m_isReady; }
    bool isRecording() const { return m_isRecording; }
    bool isPaused() const { return m_isPaused; }
    bool isPreviewing() const { return m_isPreviewing; }
    // Devices are being opened for a recording or a preview (off the GUI
    // thread); it starts, or a message says why not, within kOpenTimeoutMs.
    bool isOpening() const { return m_opening != Opening::None; }
    static constexpr int kOpenTimeoutMs = 8000;
    QString outputPath() const;
    // Where the running preview records to (empty without one).
    QString previewFilePath() const;
    av::recorder::AVRecorder *recorder() const { return m_recorder.get(); }

public slots:
    void startRecording();
    void stopRecording();
    void pauseRecording();
    void resumeRecording();
    void startPreview();
    void stopPreview();
    void openSettings();
    void selectOutputFile();
    void updateCaptureDevices();
    void onCaptureSourceChanged();
    void onCaptureMethodChanged();
    void onAudioDeviceChanged();
    void onVolumeChanged(double volume);
    void onMuteChanged(bool muted);
    void updateRecordingStatus();
    void updatePreviewFrame();
    void updateAudioLevel();
    void onAudioStartClicked();
    void onAudioStopClicked();
    void onVideoCaptureClicked();
    void onVideoStopClicked();
    void onAudioEnableChanged(bool enabled);
    void onVideoEnableChanged(bool enabled);
    void updateIndependentControlButtons();

private slots:
    void onRecorderStateChanged(av::recorder::RecorderState state);
    void onRecorderError(QString error);
    void onStatisticsUpdated();

private:
    enum class Opening { None, Recording, Preview };

    void setupUi();
    void setupConnections();
    void makeRecorder();
    // Makes `recorder` the widget's and routes its state and errors here.
    void adoptRecorder(std::shared_ptr<av::recorder::AVRecorder> recorder);
    void resetRecorder();
    // The opening of a recording's or preview's devices, off the GUI thread
    // (see beginOpen in the source), looked at by m_openTimer.
    void beginOpen(Opening purpose, const av::recorder::AVRecorderParams &params,
                   std::shared_ptr<QTemporaryDir> scratch);
    void checkOpen();
    void openFailed(Opening purpose, const QString &reason);
    void startOpenedRecording(std::shared_ptr<av::recorder::AVRecorder> recorder);
    void startOpenedPreview(std::shared_ptr<av::recorder::AVRecorder> recorder,
                            std::shared_ptr<QTemporaryDir> scratch);
    void updateControlStates();
    // The duration and statistics labels back to zero: a new run begins.
    void clearStatistics();
    void onPauseButtonClicked();
    void setPaused(bool pause);
    void onPreviewButtonClicked();
    void onEnableChanged(bool audio, bool enabled);
    void startSide(bool audio);
    void stopSide(bool audio);
    // A file name in the movies folder that names no recording yet.
    static QString defaultOutputPath();
    // The informative text of a failed run: why, and what became of the file.
    static QString failureDetails(const QString &reason, const QString &file);
    // A message box with an informative text, run modally.
    void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text, const QString &details);

    // Shared with nobody but an opening thread, which holds the recorder
    // it opens until it hands it over (or is abandoned with it).
    std::shared_ptr<av::recorder::AVRecorder> m_recorder;
    Opening m_opening = Opening::None;
    std::shared_ptr<av::recorder::AVRecorder> m_openingRecorder;
    std::shared_ptr<QTemporaryDir> m_openingScratch;
    std::future<int> m_openResult;
    QDeadlineTimer m_openDeadline;
    QTimer *m_openTimer = nullptr;
    bool m_isReady = false;
    bool m_isRecording = false;
    bool m_isPaused = false;
    bool m_isPreviewing = false;

    QPushButton *m_startButton = nullptr;
    QPushButton *m_stopButton = nullptr;
    QPushButton *m_pauseButton = nullptr;
    QPushButton *m_previewButton = nullptr;
    QPushButton *m_settingsButton = nullptr;
    QPushButton *m_browseButton = nullptr;
    QPushButton *m_audioStartButton = nullptr;
    QPushButton *m_audioStopButton = nullptr;
    QPushButton *m_videoStartButton = nullptr;
    QPushButton *m_videoStopButton = nullptr;
    QCheckBox *m_audioEnableCheck = nullptr;
    QCheckBox *m_videoEnableCheck = nullptr;
    QComboBox *m_captureMethodCombo = nullptr;
    QComboBox *m_captureSourceCombo = nullptr;
    QComboBox *m_audioDeviceCombo = nullptr;
    QComboBox *m_formatCombo = nullptr;
    QCheckBox *m_captureCursorCheck = nullptr;
    QCheckBox *m_recordAudioCheck = nullptr;
    QLineEdit *m_outputPathEdit = nullptr;
    RecorderVideoWidget *m_videoWidget = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_stateLabel = nullptr;
    QLabel *m_durationLabel = nullptr;
    QLabel *m_framesLabel = nullptr;
    QLabel *m_droppedLabel = nullptr;
    QLabel *m_bitrateLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;

    QTimer *m_statusTimer = nullptr;
    QTimer *m_previewTimer = nullptr;
    QTime m_recordStartTime;
    // When the user asked for the running (or opening) recording: where its
    // file begins.
    QTime m_requestedAt;
    int64_t m_requestedAtUs = 0;
    qint64 m_pausedElapsedMs = 0;
    // Paused time of the running recording, for the summary's duration.
    QTime m_pausedAt;
    qint64 m_pausedTotalMs = 0;
    RecorderSettingsDialog *m_settingsDialog = nullptr;
    // Set while a recorder error is being dealt with: the stop it causes
    // shows no box of its own.
    bool m_failureShown = false;

    // The preview's scratch file lives here and goes with it.
    std::shared_ptr<QTemporaryDir> m_previewDir;
    // The output path the widget proposed itself: replaced by a fresh one
    // after a recording, so the next one does not overwrite it.
    QString m_proposedPath;
};
