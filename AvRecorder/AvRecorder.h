#pragma once

#include "AvRecorder/AvRecorderSettings.h"
#include "AvRecorder/basic/FfmpegConverter.h"
#include "AvRecorder/muxer/AvMuxer.h"
#include "AvRecorder/recorder/AudioRecorder.h"
#include "AvRecorder/recorder/VideoRecorder.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

class AudioWidget;
class OpenGLVideoWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;

// The presenter's live-streaming and recording panel: picks a monitor or a
// window and a capture method, previews the capture, shows and sets the
// microphone and system-sound levels, holds the encoder settings, and
// records to MP4, publishes live, and keeps an MP4 copy while live.
//
// Threads. All panel code runs on the GUI thread. The recorders run their
// own threads beside it (capture and encode at the frame rate, the sound
// pump at 10 Hz, the capturers' threads); the panel reads from them only
// through their locked accessors (preview frame, loss rate, encoder names)
// and the mixer's atomic levels and volumes. Muxers are opened, given their
// header and closed here, on the GUI thread: the main output's header is
// written before the recorders start and it is closed after they stopped;
// the copy is loaded while they run and written to only once its header
// exists, and unloaded (which waits for a write in progress) before it is
// closed. The preview gets each picture as an owned clone, queued.
//
// Failures while an output runs travel one road: the muxer or the recorder
// notices (a write that failed, a source that is gone) and keeps a flag; the
// status timer (also while minimised) finds it, stops what failed the way
// its button would, and tells the presenter in a message box. What was
// written up to the failure stays (MP4 files are written in fragments).
class AvRecorder : public QWidget
{
    Q_OBJECT
public:
    explicit AvRecorder(QWidget *parent = nullptr);
    ~AvRecorder() override;

    // Resets the encoder settings and the output directory to the defaults
    // and takes liveUrl and liveName from `settings`; used from the next
    // source open and the next output on.
    void applySettings(const AvRecorderSettings &settings);
    const AvRecorderSettings &settings() const { return m_settings; }

    bool isRecording() const { return m_isRecord; }
    bool isLive() const { return m_isLive; }
    bool isSyncRecording() const { return m_isSyncRecord; }
    // Where the current (or last) recording and copy went; empty before.
    QString recordingPath() const { return m_recordingPath; }
    QString syncPath() const { return m_syncPath; }

    // The controls, for the room page's tests and for keyboard navigation.
    OpenGLVideoWidget *preview() const { return m_glWidget; }
    AudioWidget *microphoneWidget() const { return m_microphoneWidget; }
    AudioWidget *speakerWidget() const { return m_speakerWidget; }
    QPushButton *recordButton() const { return m_recordBtn; }
    QPushButton *liveButton() const { return m_liveBtn; }
    QPushButton *settingsButton() const { return m_settingsBtn; }
    QPushButton *refreshButton() const { return m_updateListBtn; }
    QCheckBox *cursorCheckBox() const { return m_isDrawCursorBox; }
    QCheckBox *syncCheckBox() const { return m_syncRecordBox; }
    QComboBox *sourceComboBox() const { return m_captureComboBox; }
    QComboBox *methodComboBox() const { return m_captureMethodBox; }
    QLabel *statusLabel() const { return m_captureStatusLabel; }
    QLabel *timeLabel() const { return m_captureTimeLabel; }
    QLabel *fpsLabel() const { return m_fpsLabel; }
    QLabel *videoEncoderLabel() const { return m_videoEncodeLabel; }
    QLabel *audioEncoderLabel() const { return m_audioEncodeLabel; }
    QLabel *dropLabel() const { return m_videolossRate; }
    // Shown while the sound sources wait for their sound server.
    QLabel *soundMissingLabel() const { return m_soundMissingLabel; }
    VideoRecorder &videoRecorder() { return m_videoRecorder; }
    AudioRecorder &audioRecorder() { return m_audioRecorder; }

    // "hh:mm:ss" of an elapsed time, and the drop-rate label's text.
    static QString elapsedText(qint64 seconds);
    static QString dropRateText(double rate);

public slots:
    // One preview update (as the preview timer's), also while minimised.
    void renderFrame();

private:
    void initConnections();
    void initStatusBar();
    void refreshSources();
    void fillCaptureMethods(bool isMonitor);
    void openSource(int method);
    void openAudio();
    void startTimers();
    void stopTimers();
    void updateStatus();
    // Ends outputs whose destination failed; see the class comment.
    void checkOutputs();
    // Shows `text` in a message box that does not block the panel and logs
    // it: one box, which gathers the failures until the presenter closes it.
    void tellPresenter(const QString &text);
    void openSettingsDialog();
    void toggleRecord();
    void toggleLive();
    bool startStream(const std::string &path, const std::string &format);
    void stopStream();
    bool startSyncRecord();
    void stopSyncRecord();
    // Adds the recorders' streams to the open `muxer`; on failure logs which
    // recorder refused `name` and releases the muxer.
    bool loadMuxer(AvMuxer &muxer, const char *name);
    // Takes `muxer` off both recorders (when loaded) and closes it, which
    // writes the trailer of a file whose header was written.
    void releaseMuxer(AvMuxer &muxer);

    void onSourceIndexChanged(int index);
    void onSourceTextChanged(const QString &text);
    void onMethodTextChanged(const QString &text);
    void previewTick();
    // What the preview is given for `frame`: the frame itself, or a copy
    // scaled down to the preview's size; null while the preview still holds
    // the last scaled copy.
    AVFrame *previewPicture(AVFrame *frame);
    // Closes both recorders and opens the current source with `method`,
    // restarting the timers.
    void reopen(int method);
    bool minimized() const;
    void setOutputControlsEnabled(bool enabled);
    // Whether a source is open to record from: the record, live and cursor
    // controls follow it.
    void setSourceOpen(bool open);
    // A new file in the output directory for a recording started now:
    // "<yyyy-MM-dd-hh-mm-ss><tag>.mp4", "-1", "-2"... added before the tag
    // when that name is taken.
    QString outputPath(const QString &tag) const;

    AvRecorderSettings m_settings;
    AudioRecorder m_audioRecorder;
    VideoRecorder m_videoRecorder;
    AvMuxer m_avMuxer;    // the main output: a recording or the live stream
    AvMuxer m_syncMuxer;  // the copy while live

    OpenGLVideoWidget *m_glWidget = nullptr;
    AudioWidget *m_microphoneWidget = nullptr;
    AudioWidget *m_speakerWidget = nullptr;
    QPushButton *m_recordBtn = nullptr;
    QPushButton *m_liveBtn = nullptr;
    QPushButton *m_settingsBtn = nullptr;
    QCheckBox *m_isDrawCursorBox = nullptr;
    QCheckBox *m_syncRecordBox = nullptr;
    QTimer *m_otherTimer = nullptr;  // preview; made on first use
    QTimer m_recordTimer;            // status bar, every 40 ms
    QComboBox *m_captureComboBox = nullptr;
    QPushButton *m_updateListBtn = nullptr;
    bool m_isRecord = false;
    bool m_isLive = false;
    bool m_isSyncRecord = false;
    QComboBox *m_captureMethodBox = nullptr;
    QLabel *m_captureStatusLabel = nullptr;
    QLabel *m_captureTimeLabel = nullptr;
    QLabel *m_fpsLabel = nullptr;
    QLabel *m_videoEncodeLabel = nullptr;
    QLabel *m_audioEncodeLabel = nullptr;
    QLabel *m_videolossRate = nullptr;
    QLabel *m_soundMissingLabel = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QDateTime m_recordTime;  // when the running output started
    bool m_busy = false;     // a source change is reopening the capture
    QString m_recordingPath;
    QString m_syncPath;
    std::unique_ptr<FfmpegConverter> m_previewScaler;  // GUI thread; made on first use
    QPointer<QMessageBox> m_notice;  // the message box of the last failure, while shown
    bool m_closing = false;          // in the destructor: failures are only logged
    bool m_hasSource = false;        // a source is open and still there
};
