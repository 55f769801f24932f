/*
 * Drives the capture and its outputs from the widgets' signals and two timers. A change in the
 * source or method box leads to reopen(), which closes the recorders, has openSource() open
 * picture and sound, and restarts the timers. toggleRecord() and toggleLive() each start and stop;
 * they share one main muxer, so each disables the other's button while it runs. Starting goes
 * muxer, streams, header, audio, video; stopping ends the recorders before the muxer is closed.
 * The status timer polls for failures and leaves through the same stop paths.
 */
#include "AvRecorder/AvRecorder.h"

#include "AvRecorder/AudioRender.h"
#include "AvRecorder/AudioWidget.h"
#include "AvRecorder/SettingsPage.h"
#include "AvRecorder/capturer/video/CaptureSources.h"
#include "AvRecorder/capturer/video/IVideoCapturer.h"
#include "AvRecorder/encoder/CodecSupport.h"
#include "network/AppEvent.h"
#include "player/OpenGLVideoWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

using avrecorder::video::CaptureDxgi;
using avrecorder::video::CaptureGdi;
using avrecorder::video::CaptureWgc;

namespace {
constexpr int kStatusIntervalMs = 40;

// Owns a frame on its way to the preview: freed if the queued call never
// runs (the preview went first).
struct PendingFrame {
    // Null once Render() has been given the frame. av_frame_free() does nothing for a null frame,
    // so the destructor does not free that picture a second time.
    AVFrame *frame = nullptr;
    ~PendingFrame() { av_frame_free(&frame); }
};

QString q(const std::string &text)
{
    return QString::fromStdString(text);
}

// For log lines that name an output's destination: the live target carries the session token in
// its query, so it must not be logged as it is.
QString loggable(const std::string &path)
{
    return q(AvMuxer::LoggableUrl(path));
}

// What the status bar says while there is no sound: sources that opened
// come back with their server by themselves; sources that could not open
// are opened again with the capture.
QString soundMissingText(bool reconnects)
{
    return reconnects ? QStringLiteral("声音缺失：音频服务不可用，恢复后自动继续")
                      : QStringLiteral("声音缺失：音频服务不可用，恢复后请点击“刷新窗口列表”");
}

QString errorText(int error)
{
    return q(avrecorder::ErrorText(error));
}
} // namespace

// The order of the steps matters. initStatusBar() creates the method box and the labels that
// opening a source writes to, and initConnections() must come before refreshSources(), because the
// first entry added there opens the source through the connected handlers.
AvRecorder::AvRecorder(QWidget *parent)
    : QWidget(parent)
    , m_settings(AvRecorderSettings::Defaults())
{
    // The preview's Render may be invoked queued with a frame.
    qRegisterMetaType<AVFrame *>("AVFrame*");

    m_glWidget = new OpenGLVideoWidget(this);
    m_microphoneWidget = new AudioWidget(this);
    m_microphoneWidget->nameLabel()->setText(QStringLiteral("麦克风"));
    m_speakerWidget = new AudioWidget(this);
    m_speakerWidget->nameLabel()->setText(QStringLiteral("扬声器"));

    m_captureComboBox = new QComboBox(this);
    m_captureComboBox->setMinimumWidth(20);
    m_updateListBtn = new QPushButton(QStringLiteral("刷新窗口列表"), this);
    auto *sourceGroup = new QGroupBox(QStringLiteral("捕获源"), this);
    auto *sourceLayout = new QHBoxLayout(sourceGroup);
    sourceLayout->addWidget(m_captureComboBox);
    sourceLayout->addWidget(m_updateListBtn);

    auto *audioGroup = new QGroupBox(QStringLiteral("音频"), this);
    auto *audioLayout = new QVBoxLayout(audioGroup);
    audioLayout->addWidget(m_microphoneWidget);
    audioLayout->addWidget(m_speakerWidget);

    m_isDrawCursorBox = new QCheckBox(QStringLiteral("绘制鼠标指针"), this);
    m_isDrawCursorBox->setChecked(true);
    // The cursor, record and live controls start disabled; setSourceOpen() enables them once a
    // source has been opened.
    m_isDrawCursorBox->setEnabled(false);
    m_syncRecordBox = new QCheckBox(QStringLiteral("直播时同步录像"), this);
    m_syncRecordBox->setChecked(false);
    m_recordBtn = new QPushButton(QStringLiteral("开始录制"), this);
    m_recordBtn->setEnabled(false);
    m_liveBtn = new QPushButton(QStringLiteral("开始直播"), this);
    m_liveBtn->setEnabled(false);
    m_settingsBtn = new QPushButton(QStringLiteral("设置"), this);

    auto *operationGroup = new QGroupBox(QStringLiteral("操作"), this);
    auto *operationLayout = new QVBoxLayout(operationGroup);
    auto *checkRow = new QHBoxLayout;
    checkRow->setContentsMargins(0, 0, 0, 0);
    checkRow->setSpacing(8);
    checkRow->addWidget(m_syncRecordBox);
    checkRow->addWidget(m_isDrawCursorBox);
    operationLayout->addLayout(checkRow);
    operationLayout->addWidget(m_recordBtn);
    operationLayout->addWidget(m_liveBtn);

    auto *leftColumn = new QVBoxLayout;
    leftColumn->addWidget(sourceGroup);
    leftColumn->addWidget(audioGroup);
    leftColumn->addStretch();
    auto *settingsRow = new QHBoxLayout;
    settingsRow->addWidget(m_settingsBtn);
    auto *rightColumn = new QVBoxLayout;
    rightColumn->addWidget(operationGroup);
    rightColumn->addLayout(settingsRow);
    rightColumn->addStretch();
    auto *controls = new QHBoxLayout;
    controls->addLayout(leftColumn, 2);
    controls->addLayout(rightColumn, 3);

    initStatusBar();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_glWidget, 100);
    layout->addLayout(controls);
    layout->addWidget(m_statusBar);

    initConnections();
    refreshSources();
}

AvRecorder::~AvRecorder()
{
    // Every output ends with a complete file (trailer written) before the
    // recorders and the muxers go.
    m_closing = true;
    // The copy is closed first; stopStream() calls stopSyncRecord() again, which then returns at
    // once. m_closing is already set, so a write error found here is logged and no message box is
    // created on a panel that is going away.
    stopSyncRecord();
    stopStream();
    stopTimers();
    m_videoRecorder.Close();
    m_audioRecorder.Close();
}

void AvRecorder::applySettings(const AvRecorderSettings &settings)
{
    const AvRecorderSettings defaults = AvRecorderSettings::Defaults();
    m_settings.audio = defaults.audio;
    m_settings.video = defaults.video;
    m_settings.outputDir = defaults.outputDir;
    m_settings.liveUrl = settings.liveUrl;
    m_settings.liveName = settings.liveName;
}

void AvRecorder::initStatusBar()
{
    m_statusBar = new QStatusBar(this);
    m_statusBar->setSizeGripEnabled(false);
    m_videoEncodeLabel = new QLabel(this);
    m_audioEncodeLabel = new QLabel(this);
    m_captureMethodBox = new QComboBox(this);
    auto *methodWidget = new QWidget(this);
    auto *methodLayout = new QHBoxLayout(methodWidget);
    methodLayout->setContentsMargins(0, 0, 0, 0);
    auto *methodCaption = new QLabel(QStringLiteral("捕获方式:"), methodWidget);
    methodCaption->setBuddy(m_captureMethodBox);
    methodLayout->addWidget(methodCaption);
    methodLayout->addWidget(m_captureMethodBox);
    m_videolossRate = new QLabel(QStringLiteral("丢帧率: 00.00%"), this);
    m_captureStatusLabel = new QLabel(QStringLiteral("状态: 正常"), this);
    m_captureTimeLabel = new QLabel(QStringLiteral("00:00:00"), this);
    m_fpsLabel = new QLabel(QStringLiteral("FPS: 30"), this);
    m_soundMissingLabel = new QLabel(soundMissingText(true), this);
    m_soundMissingLabel->setStyleSheet(QStringLiteral("color: #d03030;"));
    // Hidden explicitly, because checkOutputs() takes isHidden() as the state it reported last.
    m_soundMissingLabel->hide();
    m_statusBar->addWidget(m_soundMissingLabel);
    m_statusBar->addWidget(m_videoEncodeLabel);
    m_statusBar->addWidget(m_audioEncodeLabel);
    m_statusBar->addWidget(methodWidget);
    m_statusBar->addWidget(m_videolossRate);
    m_statusBar->addWidget(m_captureStatusLabel);
    m_statusBar->addWidget(m_captureTimeLabel);
    m_statusBar->addWidget(m_fpsLabel);
}

void AvRecorder::initConnections()
{
    connect(m_recordBtn, &QPushButton::released, this, &AvRecorder::toggleRecord);
    connect(m_liveBtn, &QPushButton::released, this, &AvRecorder::toggleLive);
    // Input 0 is the microphone and input 1 the speaker, here and in openSource(), openAudio() and
    // updateStatus().
    connect(m_microphoneWidget, &AudioWidget::SetVolumeScale, this,
            [this](float scale) { m_audioRecorder.SetVolumeScale(scale, 0); });
    connect(m_speakerWidget, &AudioWidget::SetVolumeScale, this,
            [this](float scale) { m_audioRecorder.SetVolumeScale(scale, 1); });
    connect(m_updateListBtn, &QPushButton::released, this, &AvRecorder::refreshSources);
    connect(m_captureComboBox, &QComboBox::currentTextChanged, this, &AvRecorder::onSourceTextChanged);
    connect(m_captureComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AvRecorder::onSourceIndexChanged);
    connect(m_isDrawCursorBox, &QCheckBox::stateChanged, this,
            [this](int state) { m_videoRecorder.SetDrawCursor(state == Qt::Checked); });
    connect(m_captureMethodBox, &QComboBox::currentTextChanged, this, &AvRecorder::onMethodTextChanged);
    connect(m_settingsBtn, &QPushButton::released, this, &AvRecorder::openSettingsDialog);
    connect(&m_recordTimer, &QTimer::timeout, this, &AvRecorder::updateStatus);
}

void AvRecorder::refreshSources()
{
    // Clearing a filled list sends index -1. That refills the method box, whose new WGC entry runs
    // reopen(), and openSource() then finds no selection and turns the output controls off. The
    // old capture is thus closed before the new list is built.
    m_captureComboBox->clear();
    const std::vector<MonitorInfo> &monitors = GetMonitors(true);
    const std::vector<WindowInfo> &windows = GetWindows(true);
    // Monitors first: an index below the monitor count is a monitor, at the
    // same position in the monitor list. The first insertion selects it and
    // opens it through the handlers.
    for (const MonitorInfo &m : monitors)
        m_captureComboBox->addItem(QStringLiteral("屏幕: ") + QString::fromStdWString(m.title),
                                   QVariant::fromValue<qulonglong>(m.monitor));
    for (const WindowInfo &w : windows)
        m_captureComboBox->addItem(QStringLiteral("窗口: ") + QString::fromStdWString(w.title),
                                   QVariant::fromValue<qulonglong>(w.window));
}

void AvRecorder::fillCaptureMethods(bool isMonitor)
{
    // clear() sends an empty text and adding WGC to the empty box selects it, so WGC is the
    // current method after a refill. Unless m_busy is set, that selection also makes
    // onMethodTextChanged() reopen the capture.
    m_captureMethodBox->clear();
    m_captureMethodBox->addItem(QStringLiteral("WGC"));
    m_captureMethodBox->addItem(isMonitor ? QStringLiteral("DXGI") : QStringLiteral("GDI"));
}

void AvRecorder::onSourceIndexChanged(int index)
{
    // With two monitors, indexes 0 and 1 are monitors and index 2 is the first window. The -1 of
    // an empty list counts as no monitor.
    const bool isMonitor = index >= 0 && index < int(GetMonitors(false).size());
    fillCaptureMethods(isMonitor);
    // While nothing is recorded or live, opening is left to the text handlers. With an output
    // running, the recorder stays open and only its source is exchanged.
    if (!m_isRecord && !m_isLive)
        return;
    const QString method = m_captureMethodBox->currentText();
    const int type = method == QLatin1String("DXGI") ? CaptureDxgi : method == QLatin1String("GDI") ? CaptureGdi : CaptureWgc;
    if (isMonitor)
        m_videoRecorder.SetSource(index, type);
    else if (index >= 0)
        m_videoRecorder.SetSource(platform::NativeWindow(m_captureComboBox->itemData(index).toULongLong()), type);
}

void AvRecorder::onSourceTextChanged(const QString &text)
{
    // An empty text arrives when the list is cleared; there is nothing to open then.
    if (text.isEmpty() || m_busy)
        return;
    // While the flag is set, both text handlers return at once, so a change they would react to
    // cannot start a second reopening inside this one.
    m_busy = true;
    if (!m_isRecord && !m_isLive)
        reopen(CaptureWgc);
    m_busy = false;
}

void AvRecorder::onMethodTextChanged(const QString &text)
{
    // The empty text sent by clearing the box must stop here: the mapping below would take it for
    // GDI, its fallback for an unknown name.
    if (m_busy || text.isEmpty())
        return;
    reopen(text == QLatin1String("WGC") ? CaptureWgc : text == QLatin1String("DXGI") ? CaptureDxgi : CaptureGdi);
}

void AvRecorder::reopen(int method)
{
    if (m_isRecord || m_isLive) {
        // Never close the recorders under a running output: switch instead.
        openSource(method);
        return;
    }
    // Both recorders are closed before either is opened again. The timers restart even if no
    // source could be opened, and restarting them also picks up a changed frame rate.
    stopTimers();
    m_videoRecorder.Close();
    m_audioRecorder.Close();
    openSource(method);
    startTimers();
}

void AvRecorder::openSource(int method)
{
    const int index = m_captureComboBox->currentIndex();
    if (index < 0) {
        setSourceOpen(false);
        return;
    }
    const bool isMonitor = index < int(GetMonitors(false).size());
    // For a monitor entry this number is the monitor's handle, not a window; the value is used
    // only on the branches for windows.
    const auto window = platform::NativeWindow(m_captureComboBox->itemData(index).toULongLong());
    int width = 0;
    int height = 0;
    // The size itself is not used: the call serves as the test that the window still exists. For a
    // monitor the && skips it.
    const bool windowExists = !isMonitor && GetWindowClientSize(window, &width, &height);
    // With an output running, the recorders stay open and nothing but the picture source changes.
    // If the chosen window is gone, no switch is made and the previous source stays set.
    if (m_isRecord || m_isLive) {
        if (isMonitor)
            m_videoRecorder.SetSource(index, method);
        else if (windowExists)
            m_videoRecorder.SetSource(window, method);
        return;
    }
    if (!isMonitor && !windowExists) {
        setSourceOpen(false);
        tellPresenter(QStringLiteral("所选窗口已不存在，请刷新窗口列表后选择其他捕获源。"));
        return;
    }
    // A monitor is opened by its position in the monitor list, a window by its handle.
    const bool opened = isMonitor ? m_videoRecorder.Open(index, m_settings.video, method)
                                  : m_videoRecorder.Open(window, m_settings.video, method);
    if (!opened) {
        setSourceOpen(false);
        return;
    }
    // The result of opening the sound is not asked for: a source without sound still counts as
    // open, and the status bar reports the missing sound.
    openAudio();
    setSourceOpen(true);
    // The cursor box and the two audio rows signal changes only. Their current state is therefore
    // handed over after each opening, including the 0 of a row that was built muted and has not
    // been touched.
    m_videoRecorder.SetDrawCursor(m_isDrawCursorBox->isChecked());
    m_audioRecorder.SetVolumeScale(m_microphoneWidget->volumeScale(), 0);
    m_audioRecorder.SetVolumeScale(m_speakerWidget->volumeScale(), 1);
}

void AvRecorder::openAudio()
{
    const bool opened = m_audioRecorder.Open({0, 1}, m_settings.audio, 48000, 1, 32, AV_SAMPLE_FMT_FLTP);
    // Set before the early return, because the two outcomes need different advice: sources that
    // opened reconnect by themselves, otherwise the presenter has to refresh the list.
    m_soundMissingLabel->setText(soundMissingText(opened));
    if (!opened) {
        qDebug() << "AudioRecorder::Open failed";
        return;
    }
    // An input the mixer has no information for gets its whole row disabled, mute box and volume
    // included.
    m_microphoneWidget->setEnabled(m_audioRecorder.GetMixer().GetInputInfo(0) != nullptr);
    m_speakerWidget->setEnabled(m_audioRecorder.GetMixer().GetInputInfo(1) != nullptr);
    m_fpsLabel->setText(QStringLiteral("FPS: %1").arg(m_settings.video.fps));
    m_videoEncodeLabel->setText(QStringLiteral("编码器: ") + q(m_settings.video.codec));
    m_audioEncodeLabel->setText(QStringLiteral("音频编码器: ") + q(m_settings.audio.codec));
}

// The preview interval is a whole number of milliseconds: 30 frames per second give 1000 / 30 = 33
// ms, and a rate of 0 is raised to 1 and gives 1000 ms. Starting a timer that already runs
// restarts it with the new interval.
void AvRecorder::startTimers()
{
    m_glWidget->setFrameSize(m_settings.video.width, m_settings.video.height);
    // Created and connected once. Connecting on each call would run previewTick() several times
    // per timeout after a few reopenings.
    if (!m_otherTimer) {
        m_otherTimer = new QTimer(this);
        connect(m_otherTimer, &QTimer::timeout, this, &AvRecorder::previewTick);
    }
    // The dialog keeps the rate at 1 or more; a record from elsewhere might not.
    m_otherTimer->start(1000 / std::max(m_settings.video.fps, 1));
    m_recordTimer.start(kStatusIntervalMs);
}

void AvRecorder::stopTimers()
{
    if (m_otherTimer)
        m_otherTimer->stop();
    m_recordTimer.stop();
}

bool AvRecorder::minimized() const
{
    // The state is taken from the top-level window, since the panel may sit inside another widget
    // and is not minimised by itself.
    return window()->windowState() == Qt::WindowMinimized;
}

void AvRecorder::previewTick()
{
    // Nobody sees a minimised panel or a hidden preview: no copy, no scaling.
    if (!minimized() && m_glWidget->isVisible())
        renderFrame();
}

void AvRecorder::renderFrame()
{
    // The frame stays with the recorder; what goes to the preview is a clone, made further down.
    AVFrame *frame = m_videoRecorder.GetRenderFrame();
    if (!frame) {
        qDebug() << "renderFrame error";
        return;
    }
    AVFrame *shown = previewPicture(frame);
    if (!shown)
        return;  // the preview has not taken the last picture yet
    // Held by a shared_ptr so that the lambda below can be copied while still owning one frame.
    auto pending = std::make_shared<PendingFrame>();
    // The clone is a new reference to the same picture data, not a copy of the pixels. While it
    // lives, av_frame_is_writable() is false for the scaled frame, which is how previewPicture()
    // knows that the last picture is still in use.
    pending->frame = av_frame_clone(shown);
    if (!pending->frame)
        return;
    // The call runs in a later turn of the event loop. std::exchange passes the frame to Render()
    // and leaves null behind, so PendingFrame has nothing left to free.
    QMetaObject::invokeMethod(
        m_glWidget, [preview = m_glWidget, pending] { preview->Render(std::exchange(pending->frame, nullptr)); },
        Qt::QueuedConnection);
}

AVFrame *AvRecorder::previewPicture(AVFrame *frame)
{
    // A capture larger than the preview is scaled down to the preview's size
    // here (SIMD, in the display's RGBA): the preview would otherwise convert
    // the whole picture pixel by pixel and upload and sample all of it on
    // every tick, which costs more than capturing and encoding it.
    const QSize box = m_glWidget->size() * m_glWidget->devicePixelRatioF();
    // A widget without any area and a frame that already fits both get the original. Both sides
    // must fit: 1920x1080 in a box of 1920x600 is still scaled.
    if (box.isEmpty() || (frame->width <= box.width() && frame->height <= box.height()))
        return frame;
    // The aspect ratio is kept: 1920x1080 in a box of 800x600 becomes 800x450. A very flat picture
    // such as 4000x10 in 200x100 would come out 0 high, so each side is raised to at least 1.
    const QSize target = QSize(frame->width, frame->height).scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // Without an input frame the converter is only asked for its output frame, whose size is
    // compared below. A changed pixel format, source size or target size means a new converter; a
    // clone still queued keeps its own reference to the old picture data.
    AVFrame *scaled = m_previewScaler ? m_previewScaler->Trans(nullptr) : nullptr;
    if (!scaled || m_previewScaler->sourceFormat() != frame->format || m_previewScaler->sourceWidth() != frame->width
        || m_previewScaler->sourceHeight() != frame->height || scaled->width != target.width()
        || scaled->height != target.height()) {
        m_previewScaler = std::make_unique<FfmpegConverter>(AVPixelFormat(frame->format), AV_PIX_FMT_RGBA);
        // If the converter cannot be set up, the preview gets the unscaled frame. Dropping the
        // converter makes the next tick try again.
        if (!m_previewScaler->SetSize(frame->width, frame->height, target.width(), target.height())) {
            m_previewScaler.reset();
            return frame;
        }
    } else if (!av_frame_is_writable(scaled)) {
        return nullptr;  // still queued for the preview: never written under it
    }
    return m_previewScaler->Trans(frame);
}

QString AvRecorder::elapsedText(qint64 seconds)
{
    // 3725 seconds give 1 hour, 3725 / 60 - 60 = 2 minutes and 3725 % 60 = 5 seconds: "01:02:05".
    // Two digits are the least, not the limit: 360000 seconds show as "100:00:00".
    const qint64 hours = seconds / 3600;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 - 60 * hours, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString AvRecorder::dropRateText(double rate)
{
    // A negative rate stands for no figure yet and gets a text of its own in place of a number.
    if (rate < 0)
        return QStringLiteral("丢帧率: 统计中");
    // Hundredths of a percent, cut off and not rounded: a rate of 0.125 becomes 1250, shown as 12
    // and 50, "12.50%".
    const int e = int(rate * 10000);
    return QStringLiteral("丢帧率: %1.%2%").arg(e / 100, 2, 10, QLatin1Char('0')).arg(e % 100, 2, 10, QLatin1Char('0'));
}

void AvRecorder::updateStatus()
{
    // Must come before the check for a minimised window, or a failed output would go unnoticed
    // until the window is restored.
    checkOutputs();
    if (minimized())
        return;
    AudioMixer &mixer = m_audioRecorder.GetMixer();
    // Without sound the meters show nothing, whatever was mixed last.
    const bool sound = m_audioRecorder.IsCapturing();
    // A missing input yields a null pointer and feeds the meter 0, so its bar sinks step by step
    // instead of freezing at the last level.
    const AudioInfo *microphone = sound ? mixer.GetInputInfo(0) : nullptr;
    const AudioInfo *speaker = sound ? mixer.GetInputInfo(1) : nullptr;
    m_microphoneWidget->render()->setLevel(microphone ? microphone->level.load(std::memory_order_relaxed) : 0.0f);
    m_microphoneWidget->render()->update();
    m_speakerWidget->render()->setLevel(speaker ? speaker->level.load(std::memory_order_relaxed) : 0.0f);
    m_speakerWidget->render()->update();

    if (m_isRecord || m_isLive) {
        // The time is measured with the wall clock. If that is set back during an output the
        // difference turns negative, and the label then shows zero.
        m_captureTimeLabel->setText(elapsedText(std::max<qint64>(0, m_recordTime.secsTo(QDateTime::currentDateTime()))));
        m_videolossRate->setText(dropRateText(m_videoRecorder.GetLossRate()));
    } else if (m_captureTimeLabel->text() != QLatin1String("00:00:00")) {
        m_captureTimeLabel->setText(QStringLiteral("00:00:00"));
    }
}

void AvRecorder::checkOutputs()
{
    // Each stop road tells the presenter what failed.
    if (m_isLive && m_avMuxer.WriteError() != 0)
        toggleLive();
    else if (m_isRecord && m_avMuxer.WriteError() != 0)
        toggleRecord();
    // Checked after the main output, because toggleLive() above ends the copy too and clears the
    // flag. A copy that fails alone is stopped alone, and the live stream goes on.
    if (m_isSyncRecord && m_syncMuxer.WriteError() != 0)
        stopSyncRecord();
    // The sound sources reconnect by themselves; meanwhile the presenter
    // sees that the sound is missing (recordings get silence).
    const bool soundMissing = m_hasSource && !m_audioRecorder.IsCapturing();
    // Equal values mean that the label does not match the state yet: sound missing with the label
    // hidden, or sound back with it shown. The label and the log therefore change once per
    // transition, not on each tick. isHidden() is used because isVisible() is also false when just
    // a parent is hidden.
    if (soundMissing == m_soundMissingLabel->isHidden()) {
        m_soundMissingLabel->setVisible(soundMissing);
        qWarning().noquote() << (soundMissing ? m_soundMissingLabel->text() : QStringLiteral("声音已恢复"));
    }
    if (m_hasSource && m_videoRecorder.SourceLost()) {
        // Nothing more to capture: a recording would only repeat the last
        // picture.
        const bool running = m_isRecord || m_isLive;
        // `running` was read before this, since the toggles clear the flags it is made of.
        if (m_isLive)
            toggleLive();
        else if (m_isRecord)
            toggleRecord();
        // Must follow the toggles: each of them enables the other output's button again. Clearing
        // m_hasSource also keeps the next tick from reporting the same loss again.
        setSourceOpen(false);
        tellPresenter(running ? QStringLiteral("捕获源已关闭，录制/直播已停止。请选择其他捕获源。")
                              : QStringLiteral("捕获源已关闭，请选择其他捕获源。"));
    }
}

void AvRecorder::setSourceOpen(bool open)
{
    m_hasSource = open;
    m_isDrawCursorBox->setEnabled(open);
    m_recordBtn->setEnabled(open);
    m_liveBtn->setEnabled(open);
}

void AvRecorder::tellPresenter(const QString &text)
{
    qWarning().noquote() << text;
    if (m_closing)
        return;
    // The box deletes itself after closing and the QPointer then turns null, so a later failure
    // gets a new box.
    if (!m_notice) {
        m_notice = new QMessageBox(QMessageBox::Warning, QStringLiteral("提示"), QString(), QMessageBox::Ok, this);
        m_notice->setAttribute(Qt::WA_DeleteOnClose);
        m_notice->setModal(false);
    }
    // A failure the presenter has not read yet (the box is open until
    // closed) stays in it: the new one joins it on a line of its own.
    const QString shown = m_notice->text();
    // The text is compared with whole lines, so a message that repeats while the box is open is
    // listed once.
    if (shown.isEmpty())
        m_notice->setText(text);
    else if (!shown.split(QLatin1Char('\n')).contains(text))
        m_notice->setText(shown + QLatin1Char('\n') + text);
    // show() returns at once. The status timer's handler calls this, and exec() would hold that
    // handler until the box is closed.
    m_notice->show();
}

void AvRecorder::openSettingsDialog()
{
    if (m_isRecord || m_isLive || m_isSyncRecord) {
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("正在直播/录制，无法修改编码器设置。请先停止后再修改。"), QMessageBox::Ok);
        return;
    }
    auto *dialog = new SettingsPage(m_settings, this);
    dialog->exec();
    // The capture is reopened whatever exec() returned, because the recorders are given the
    // encoder settings only when they are opened. The flag keeps the text handlers from reopening
    // it a second time meanwhile.
    m_busy = true;
    reopen(CaptureWgc);
    m_busy = false;
    delete dialog;
}

QString AvRecorder::outputPath(const QString &tag) const
{
    const QDir dir(QString::fromStdString(m_settings.outputDir));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
    // Two outputs started within one second must not share a file.
    QString path = dir.filePath(stamp + tag + QStringLiteral(".mp4"));
    // The name is tested, not reserved. With the plain name and "-1" both taken, the loop ends at
    // "-2".
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = dir.filePath(stamp + QStringLiteral("-%1").arg(n) + tag + QStringLiteral(".mp4"));
    return path;
}

void AvRecorder::toggleRecord()
{
    if (m_isRecord) {
        stopStream();
        m_liveBtn->setEnabled(true);
        m_recordBtn->setText(QStringLiteral("开始录制"));
        m_isRecord = false;
        // Asked after stopStream(), so this relies on the muxer keeping its error past Close(). A
        // stop by the button finds 0 here and shows no message.
        if (const int error = m_avMuxer.WriteError())
            tellPresenter(QStringLiteral("录像文件写入失败（%1），录制已停止。已录制的内容已保存：%2")
                              .arg(errorText(error), QDir::toNativeSeparators(m_recordingPath)));
        return;
    }
    const QString path = outputPath(QString());
    if (!startStream(path.toStdString(), "mp4")) {
        qDebug() << "startStream failed for recording";
        return;
    }
    // Set only after a successful start, so a failed attempt leaves the path of the last recording
    // in place.
    m_recordingPath = path;
    // A live stream would need the same muxer, and startStream() does not disable this button
    // itself.
    m_liveBtn->setEnabled(false);
    m_recordBtn->setText(QStringLiteral("停止录制"));
    m_isRecord = true;
}

void AvRecorder::toggleLive()
{
    if (m_isLive) {
        // Remembered first, because stopSyncRecord() clears the flag and the message below still
        // needs to know whether there was a copy.
        const bool hadCopy = m_isSyncRecord;
        stopSyncRecord();
        stopStream();
        m_recordBtn->setEnabled(true);
        m_liveBtn->setText(QStringLiteral("开始直播"));
        m_isLive = false;
        if (const int error = m_avMuxer.WriteError()) {
            QString text = QStringLiteral("与直播服务器的连接已断开（%1），直播已停止。").arg(errorText(error));
            // The copy is called saved only if its own muxer had no write error. Otherwise
            // stopSyncRecord() has already reported it.
            if (hadCopy && m_syncMuxer.WriteError() == 0)
                text += QStringLiteral("同步录像已保存：%1").arg(QDir::toNativeSeparators(m_syncPath));
            tellPresenter(text);
        }
        return;
    }
    const std::string url = m_settings.liveUrl + "/" + m_settings.liveName;
    // "rtsp" anywhere in the base URL selects that format; other URLs are published as FLV.
    const std::string format = m_settings.liveUrl.find("rtsp") != std::string::npos ? "rtsp" : "flv";
    qDebug() << "直播地址:" << loggable(url);
    // The stream server accepts a publisher by the session's token; it
    // travels as the query, which no log line shows.
    std::string target = url;
    // `url` stays without the token for the log, and only `target` gets it. Percent-encoding keeps
    // characters such as & or + in the token from changing the query's meaning.
    const QString token = AppEvent::instance()->token();
    if (!token.isEmpty())
        target += "?token=" + QUrl::toPercentEncoding(token).toStdString();
    if (!startStream(target, format)) {
        qDebug() << "startStream failed for live";
        return;
    }
    // Set before the copy is started, because startSyncRecord() refuses to run unless the panel is
    // live. If the copy fails, the stream continues without it.
    m_isLive = true;
    if (m_syncRecordBox->isChecked() && !startSyncRecord())
        qDebug() << "startSyncRecord failed";
    m_recordBtn->setEnabled(false);
    m_liveBtn->setText(QStringLiteral("停止直播"));
}

// Each step needs the one before it: the open muxer receives the recorders' streams, the header is
// written once all streams are added, and only then do the recorders start. A failure takes back
// the steps done so far and leaves the buttons and output flags as they were; setting those after
// success is up to the caller.
bool AvRecorder::startStream(const std::string &path, const std::string &format)
{
    if (!m_hasSource) {
        qDebug() << "startStream failed: no capture source";
        return false;
    }
    if (!m_avMuxer.Open(path, format)) {
        qDebug() << "Failed to open muxer with path:" << loggable(path) << "format:" << q(format);
        m_avMuxer.Close();
        return false;
    }
    // No undo is needed here, since loadMuxer() releases the muxer itself when a recorder refuses
    // it.
    if (!loadMuxer(m_avMuxer, "muxer"))
        return false;
    // The audio recorder is stopped before the muxer is released, and only when it was started: a
    // failed video start is the one case for that.
    const auto undo = [this](bool audioStarted) {
        if (audioStarted)
            m_audioRecorder.StopRecord();
        releaseMuxer(m_avMuxer);
    };
    if (!m_avMuxer.WriteHeader()) {
        qDebug() << "Failed to write muxer header";
        undo(false);
        return false;
    }
    if (!m_audioRecorder.StartRecord()) {
        qDebug() << "Failed to start audio recording";
        undo(false);
        return false;
    }
    if (!m_videoRecorder.StartRecord()) {
        qDebug() << "Failed to start video recording";
        undo(true);
        return false;
    }
    // The recorder's own encoder name for this muxer replaces the configured one in the label; an
    // empty name leaves the label unchanged.
    const std::string videoName = m_videoRecorder.GetEncoderName(m_avMuxer);
    if (!videoName.empty())
        m_videoEncodeLabel->setText(QStringLiteral("编码器: ") + q(videoName));
    const std::string audioName = m_audioRecorder.GetEncoderName(m_avMuxer);
    if (!audioName.empty())
        m_audioEncodeLabel->setText(QStringLiteral("音频编码器: ") + q(audioName));
    m_recordTime = QDateTime::currentDateTime();
    m_captureStatusLabel->setText(QStringLiteral("状态: 正在工作"));
    setOutputControlsEnabled(false);
    return true;
}

// Controls that must not change under a running output. The record and live buttons are left out,
// because one of them has to stay usable for stopping.
void AvRecorder::setOutputControlsEnabled(bool enabled)
{
    m_settingsBtn->setEnabled(enabled);
    m_captureComboBox->setEnabled(enabled);
    m_syncRecordBox->setEnabled(enabled);
    m_updateListBtn->setEnabled(enabled);
    m_captureMethodBox->setEnabled(enabled);
}

// Leaves m_isRecord and m_isLive to the callers, which clear them afterwards. The destructor calls
// it without an output too, so its steps must tolerate having nothing to stop.
void AvRecorder::stopStream()
{
    // Both threads are joined: no write reaches the muxers afterwards.
    m_audioRecorder.StopRecord();
    m_videoRecorder.StopRecord();
    releaseMuxer(m_avMuxer);
    stopSyncRecord();
    m_captureStatusLabel->setText(QStringLiteral("状态: 正常"));
    setOutputControlsEnabled(true);
}

bool AvRecorder::startSyncRecord()
{
    // A copy that already runs counts as success and keeps its file.
    if (m_isSyncRecord) {
        qDebug() << "Sync recording is already active";
        return true;
    }
    if (!m_isLive) {
        qDebug() << "Cannot start sync recording: not in live streaming mode";
        return false;
    }
    const QString path = outputPath(QStringLiteral("_sync"));
    if (!m_syncMuxer.Open(path.toStdString(), "mp4")) {
        qDebug() << "Failed to open sync record muxer";
        m_syncMuxer.Close();
        return false;
    }
    // The recorders are running: they skip this muxer until its header exists.
    if (!loadMuxer(m_syncMuxer, "sync muxer"))
        return false;
    if (!m_syncMuxer.WriteHeader()) {
        qDebug() << "Failed to write sync muxer header";
        releaseMuxer(m_syncMuxer);
        return false;
    }
    // The flag and the path are set only once the header is written, so stopSyncRecord() never
    // handles a copy that failed halfway; the branches above have released that one.
    m_isSyncRecord = true;
    m_syncPath = path;
    qDebug() << "Sync recording started successfully: " << path;
    return true;
}

void AvRecorder::stopSyncRecord()
{
    // Makes repeated calls harmless: toggleLive() calls this directly and then again through
    // stopStream().
    if (!m_isSyncRecord)
        return;
    // Only the copy's muxer is taken off the recorders, which keep running for the live stream.
    releaseMuxer(m_syncMuxer);
    m_isSyncRecord = false;
    if (const int error = m_syncMuxer.WriteError())
        tellPresenter(QStringLiteral("同步录像文件写入失败（%1），同步录像已停止。已录制的内容已保存：%2")
                          .arg(errorText(error), QDir::toNativeSeparators(m_syncPath)));
}

bool AvRecorder::loadMuxer(AvMuxer &muxer, const char *name)
{
    if (!m_audioRecorder.LoadMuxer(muxer)) {
        qDebug() << "Failed to load" << name << "for audio recorder";
        releaseMuxer(muxer);
        return false;
    }
    // By now the audio recorder has accepted the muxer, so a refusal here must take it off that
    // recorder as well; releaseMuxer() covers both.
    if (!m_videoRecorder.LoadMuxer(muxer)) {
        qDebug() << "Failed to load" << name << "for video recorder";
        releaseMuxer(muxer);
        return false;
    }
    return true;
}

// Also called when just one recorder, or neither, has taken the muxer, as after a refusal in
// loadMuxer(). Both are detached before Close(), because either could still be writing to it.
void AvRecorder::releaseMuxer(AvMuxer &muxer)
{
    // Unloading waits for a write in progress: no write reaches the muxer
    // once it is closed.
    m_audioRecorder.UnloadMuxer(muxer);
    m_videoRecorder.UnloadMuxer(muxer);
    muxer.Close();
}
