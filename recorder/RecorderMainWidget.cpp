/*
 * Builds the recording panel and drives one current AVRecorder for a recording or a preview. A
 * start request collects parameters from the controls and opens a new recorder on a separate
 * thread, which a timer polls; once open, that recorder replaces the current one and starts.
 * Stopping or failing tears it down and puts a fresh, idle recorder in its place. The flags
 * m_opening, m_isRecording, m_isPaused and m_isPreviewing hold the state, and updateControlStates
 * turns them into enabled buttons and texts, so it has to run after they change. Recorder
 * callbacks reach the widget as queued calls on the GUI thread.
 */
#include "recorder/RecorderMainWidget.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"
#include "recorder/CaptureClock.h"
#include "recorder/RecorderHelpers.h"
#include "recorder/RecorderSettingsDialog.h"
#include "recorder/RecorderVideoWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <future>
#include <system_error>
#include <thread>

using av::recorder::AVRecorder;
using av::recorder::AVRecorderParams;
using av::recorder::RecorderState;

namespace {

av::utils::Logger &logger()
{
    return av::utils::Logger::instance();
}

// The status labels are refreshed ten times a second (1000 / 100).
constexpr int kStatusIntervalMs = 100;
// 33 ms comes to about 30 pictures a second, close to the default fps of 30.
constexpr int kPreviewIntervalMs = 33;
// How often a device opening is looked at while it runs.
constexpr int kOpenPollMs = 20;
// 86,400,000 ms, which still fits the int in which the product is computed.
constexpr qint64 kDayMs = 24 * 3600 * 1000;

// Milliseconds from a time of day to now (a recording may pass midnight).
qint64 msSince(const QTime &then)
{
    // From 23:59:50 to 00:00:10 msecsTo gives -86,380,000; adding the day's 86,400,000 leaves
    // 20,000 ms. A QTime carries no date, so the result holds for spans shorter than 24 hours.
    const qint64 elapsed = then.msecsTo(QTime::currentTime());
    return elapsed < 0 ? elapsed + kDayMs : elapsed;
}

// A form row whose label's key takes the keyboard to `field`; `layout`, when
// given, is what the row shows beside the label.
void addRow(QFormLayout *form, const QString &text, QWidget *field, QLayout *layout = nullptr)
{
    auto *label = new QLabel(text, field->parentWidget());
    // QFormLayout sets a buddy by itself when it gets a text and a plain widget, but not for a row
    // that holds a layout, as the output path with its browse button does. Setting it here covers
    // both kinds.
    label->setBuddy(field);
    if (layout)
        form->addRow(label, layout);
    else
        form->addRow(label, field);
}

// Marks a button for the style sheet's QPushButton.primary and the like.
void setStyleClass(QWidget *widget, const char *styleClass)
{
    // Style sheet rules are matched when a widget is polished, so this belongs before the first
    // show; a later change of the property would need the style to be polished again.
    widget->setProperty("class", QString::fromLatin1(styleClass));
}

} // namespace

RecorderMainWidget::RecorderMainWidget(QWidget *parent)
    : QWidget(parent)
{
    // The order matters. Widgets and timers must exist before they are connected, and the check
    // boxes get their initial ticks before the connections, since onEnableChanged would otherwise
    // run without a recorder and open message boxes. Filling the device lists afterwards does fire
    // slots, which cope with the recorder still being null.
    setupUi();
    setupConnections();
    updateCaptureDevices();
    makeRecorder();
    // The start and preview buttons depend on this flag, so a widget whose recorder could not be
    // made still appears but cannot start anything.
    m_isReady = m_recorder != nullptr;
    updateControlStates();
    m_statusLabel->setText(QStringLiteral("就绪"));
}

// An opening still under way is not waited for. Its thread holds its own shared pointers and
// refers to no member of the widget, and a future that came from a promise does not block when it
// is destroyed.
RecorderMainWidget::~RecorderMainWidget()
{
    // A recording still running gets its trailer before the widget goes.
    if (m_recorder)
        m_recorder->cleanup();
    m_recorder.reset();
}

QString RecorderMainWidget::defaultOutputPath()
{
    const QDir movies(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    // The stamp is exact to the second, so a second file within the same second gets the suffix _2
    // and a third _3. The loop looks at the disk at the time of the call and does not reserve the
    // name.
    QString path = movies.filePath(QStringLiteral("recording_%1.mp4").arg(stamp));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = movies.filePath(QStringLiteral("recording_%1_%2.mp4").arg(stamp).arg(n));
    return QDir::toNativeSeparators(path);
}

// Creates the controls with their starting values and calls no recorder; the slots are connected
// later by setupConnections. Widgets and layouts end up with a Qt parent, directly or by being
// added to a layout, so nothing here is deleted by hand.
void RecorderMainWidget::setupUi()
{
    auto *mainLayout = new QHBoxLayout(this);

    // Preview and status on the left.
    auto *left = new QVBoxLayout;
    m_videoWidget = new RecorderVideoWidget(this);
    m_videoWidget->setMinimumSize(480, 270);
    // Keeps the picture out of the Tab order and lets a click on it leave the focus where it was.
    m_videoWidget->setFocusPolicy(Qt::NoFocus);
    left->addWidget(m_videoWidget, 1);
    auto *statusRow = new QHBoxLayout;
    m_stateLabel = new QLabel(QStringLiteral("就绪"), this);
    m_durationLabel = new QLabel(QStringLiteral("00:00:00"), this);
    m_statusLabel = new QLabel(this);
    statusRow->addWidget(m_stateLabel);
    statusRow->addWidget(m_durationLabel);
    statusRow->addStretch(1);
    statusRow->addWidget(m_statusLabel);
    left->addLayout(statusRow);
    auto *statsRow = new QHBoxLayout;
    m_framesLabel = new QLabel(this);
    m_droppedLabel = new QLabel(this);
    m_bitrateLabel = new QLabel(this);
    m_sizeLabel = new QLabel(this);
    for (QLabel *label : {m_framesLabel, m_droppedLabel, m_bitrateLabel, m_sizeLabel})
        statsRow->addWidget(label);
    // Writes to the duration label and the four statistics labels, so it has to come after the
    // last of them is made.
    clearStatistics();
    left->addLayout(statsRow);
    mainLayout->addLayout(left, 1);

    // Controls on the right, in the order the keyboard walks them.
    auto *right = new QVBoxLayout;

    // Qt's default Tab order follows the order in which widgets are created, not their place in
    // the layout, so moving a block here changes the keyboard path. The shortcut letters after &
    // differ across the panel: B, O, F, M, S, C, D and A are taken.
    auto *outputBox = new QGroupBox(QStringLiteral("输出设置"), this);
    auto *outputForm = new QFormLayout(outputBox);
    m_outputPathEdit = new QLineEdit(outputBox);
    m_outputPathEdit->setMinimumWidth(260);
    // Remembered apart from the field: stopRecording compares the two to tell a path the user left
    // alone from one the user chose.
    m_proposedPath = defaultOutputPath();
    m_outputPathEdit->setText(m_proposedPath);
    m_browseButton = new QPushButton(QStringLiteral("浏览(&B)..."), outputBox);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(m_outputPathEdit, 1);
    pathRow->addWidget(m_browseButton);
    addRow(outputForm, QStringLiteral("输出文件(&O):"), m_outputPathEdit, pathRow);
    m_formatCombo = new QComboBox(outputBox);
    // buildRecorderParams lowers the entry's text and uses it as the container name (MKV gives
    // mkv), so the visible text is also data and cannot be reworded freely.
    m_formatCombo->addItems({QStringLiteral("MP4"), QStringLiteral("MKV"), QStringLiteral("MOV"), QStringLiteral("FLV"),
                             QStringLiteral("AVI")});
    addRow(outputForm, QStringLiteral("格式(&F):"), m_formatCombo);
    right->addWidget(outputBox);

    auto *captureBox = new QGroupBox(QStringLiteral("采集设置"), this);
    auto *captureForm = new QFormLayout(captureBox);
    m_captureMethodCombo = new QComboBox(captureBox);
    addRow(captureForm, QStringLiteral("采集方式(&M):"), m_captureMethodCombo);
    m_captureSourceCombo = new QComboBox(captureBox);
    addRow(captureForm, QStringLiteral("采集源(&S):"), m_captureSourceCombo);
    m_captureCursorCheck = new QCheckBox(QStringLiteral("录制鼠标指针(&C)"), captureBox);
    m_captureCursorCheck->setChecked(true);
    captureForm->addRow(m_captureCursorCheck);
    right->addWidget(captureBox);

    auto *audioBox = new QGroupBox(QStringLiteral("音频设置"), this);
    auto *audioForm = new QFormLayout(audioBox);
    m_audioDeviceCombo = new QComboBox(audioBox);
    addRow(audioForm, QStringLiteral("音频设备(&D):"), m_audioDeviceCombo);
    m_recordAudioCheck = new QCheckBox(QStringLiteral("录制音频(&A)"), audioBox);
    m_recordAudioCheck->setChecked(true);
    audioForm->addRow(m_recordAudioCheck);
    right->addWidget(audioBox);

    auto *controlBox = new QGroupBox(QStringLiteral("录制控制"), this);
    auto *controlGrid = new QGridLayout(controlBox);
    m_startButton = new QPushButton(QStringLiteral("开始录制"), controlBox);
    m_stopButton = new QPushButton(QStringLiteral("停止录制"), controlBox);
    m_pauseButton = new QPushButton(QStringLiteral("暂停"), controlBox);
    m_previewButton = new QPushButton(QStringLiteral("开始预览"), controlBox);
    m_settingsButton = new QPushButton(QStringLiteral("设置..."), controlBox);
    setStyleClass(m_startButton, "primary");
    setStyleClass(m_stopButton, "danger");
    setStyleClass(m_previewButton, "success");
    controlGrid->addWidget(m_startButton, 0, 0);
    controlGrid->addWidget(m_stopButton, 0, 1);
    controlGrid->addWidget(m_pauseButton, 1, 0);
    controlGrid->addWidget(m_previewButton, 1, 1);
    controlGrid->addWidget(m_settingsButton, 2, 0, 1, 2);
    right->addWidget(controlBox);

    auto *sidesBox = new QGroupBox(QStringLiteral("独立控制"), this);
    auto *sidesGrid = new QGridLayout(sidesBox);
    m_audioEnableCheck = new QCheckBox(QStringLiteral("启用音频"), sidesBox);
    m_audioEnableCheck->setChecked(true);
    m_audioStartButton = new QPushButton(QStringLiteral("启动音频"), sidesBox);
    m_audioStopButton = new QPushButton(QStringLiteral("停止音频"), sidesBox);
    m_videoEnableCheck = new QCheckBox(QStringLiteral("启用视频"), sidesBox);
    m_videoEnableCheck->setChecked(true);
    m_videoStartButton = new QPushButton(QStringLiteral("启动视频"), sidesBox);
    m_videoStopButton = new QPushButton(QStringLiteral("停止视频"), sidesBox);
    sidesGrid->addWidget(m_audioEnableCheck, 0, 0);
    sidesGrid->addWidget(m_audioStartButton, 0, 1);
    sidesGrid->addWidget(m_audioStopButton, 0, 2);
    sidesGrid->addWidget(m_videoEnableCheck, 1, 0);
    sidesGrid->addWidget(m_videoStartButton, 1, 1);
    sidesGrid->addWidget(m_videoStopButton, 1, 2);
    right->addWidget(sidesBox);
    right->addStretch(1);
    mainLayout->addLayout(right);

    // Named as in the style sheet and for the window's tests.
    const std::pair<QWidget *, const char *> names[] = {
        {m_startButton, "startButton"}, {m_stopButton, "stopButton"}, {m_pauseButton, "pauseButton"},
        {m_previewButton, "previewButton"}, {m_settingsButton, "settingsButton"}, {m_browseButton, "browseButton"},
        {m_audioStartButton, "audioStartButton"}, {m_audioStopButton, "audioStopButton"},
        {m_videoStartButton, "videoStartButton"}, {m_videoStopButton, "videoStopButton"},
        {m_audioEnableCheck, "audioEnableCheck"}, {m_videoEnableCheck, "videoEnableCheck"},
        {m_captureMethodCombo, "captureMethodCombo"}, {m_captureSourceCombo, "captureSourceCombo"},
        {m_audioDeviceCombo, "audioDeviceCombo"}, {m_formatCombo, "formatCombo"},
        {m_captureCursorCheck, "captureCursorCheck"}, {m_recordAudioCheck, "recordAudioCheck"},
        {m_outputPathEdit, "outputPathEdit"}, {m_videoWidget, "videoWidget"}, {m_statusLabel, "statusLabel"},
        {m_stateLabel, "stateLabel"}, {m_durationLabel, "durationLabel"}, {m_framesLabel, "framesLabel"},
        {m_droppedLabel, "droppedLabel"}, {m_bitrateLabel, "bitrateLabel"}, {m_sizeLabel, "sizeLabel"}};
    // The names are looked up as strings: a changed entry still compiles and then silently matches
    // nothing.
    for (const auto &[widget, name] : names)
        widget->setObjectName(QLatin1String(name));

    // The first field to fill takes the focus when the window opens.
    setFocusProxy(m_outputPathEdit);

    // The timers are children of the widget and end with it. They are started on demand: the first
    // while recording, the second while previewing, the third while a recorder is being opened.
    m_statusTimer = new QTimer(this);
    m_previewTimer = new QTimer(this);
    m_openTimer = new QTimer(this);
}

void RecorderMainWidget::setupConnections()
{
    connect(m_startButton, &QPushButton::clicked, this, &RecorderMainWidget::startRecording);
    connect(m_stopButton, &QPushButton::clicked, this, &RecorderMainWidget::stopRecording);
    connect(m_pauseButton, &QPushButton::clicked, this, &RecorderMainWidget::onPauseButtonClicked);
    connect(m_previewButton, &QPushButton::clicked, this, &RecorderMainWidget::onPreviewButtonClicked);
    connect(m_settingsButton, &QPushButton::clicked, this, &RecorderMainWidget::openSettings);
    connect(m_browseButton, &QPushButton::clicked, this, &RecorderMainWidget::selectOutputFile);
    // currentIndexChanged has had more than one overload in Qt, so the int form is picked
    // explicitly. The slots take no index and read the box again.
    connect(m_captureMethodCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RecorderMainWidget::onCaptureMethodChanged);
    connect(m_captureSourceCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RecorderMainWidget::onCaptureSourceChanged);
    connect(m_audioDeviceCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RecorderMainWidget::onAudioDeviceChanged);
    connect(m_audioStartButton, &QPushButton::clicked, this, &RecorderMainWidget::onAudioStartClicked);
    connect(m_audioStopButton, &QPushButton::clicked, this, &RecorderMainWidget::onAudioStopClicked);
    connect(m_videoStartButton, &QPushButton::clicked, this, &RecorderMainWidget::onVideoCaptureClicked);
    connect(m_videoStopButton, &QPushButton::clicked, this, &RecorderMainWidget::onVideoStopClicked);
    // toggled also fires when code changes the box, unlike clicked, which is why onEnableChanged
    // blocks signals when it takes a change back.
    connect(m_audioEnableCheck, &QCheckBox::toggled, this, &RecorderMainWidget::onAudioEnableChanged);
    connect(m_videoEnableCheck, &QCheckBox::toggled, this, &RecorderMainWidget::onVideoEnableChanged);
    connect(m_statusTimer, &QTimer::timeout, this, &RecorderMainWidget::updateRecordingStatus);
    connect(m_previewTimer, &QTimer::timeout, this, &RecorderMainWidget::updatePreviewFrame);
    connect(m_openTimer, &QTimer::timeout, this, &RecorderMainWidget::checkOpen);
}

void RecorderMainWidget::makeRecorder()
{
    // This recorder is idle, as no parameters are given to it. It answers the questions of
    // updateIndependentControlButtons and receives the side controls' calls until
    // startOpenedRecording or startOpenedPreview replaces it with an opened one.
    adoptRecorder(std::shared_ptr<AVRecorder>(AVRecorder::create()));
}

// The callbacks are attached here and not in beginOpen, so a recorder still opening on its thread
// has no way into the widget. The assignment lets go of the previous recorder, which the callers
// have cleaned up beforehand.
void RecorderMainWidget::adoptRecorder(std::shared_ptr<AVRecorder> recorder)
{
    m_recorder = std::move(recorder);
    if (!m_recorder)
        return;
    // Runs on this thread inside the recorder's calls; queued so that the
    // widget never re-enters itself and a late call after the widget has
    // gone is dropped with it.
    m_recorder->stateCallback = [this](RecorderState state) {
        QMetaObject::invokeMethod(this, [this, state] { onRecorderStateChanged(state); }, Qt::QueuedConnection);
    };
    // Runs on a recorder thread (a muxer's write thread) or, at stop, on
    // this one; every recorder thread has been joined before the recorder
    // goes (cleanup), so no call comes in after the widget is gone. A
    // report of a recorder already replaced is dropped: its run has been
    // dealt with.
    const AVRecorder *current = m_recorder.get();
    // The raw pointer serves as an identity and is compared, not followed. The message is copied
    // into a QString before the call is queued, because the reference need not outlast the
    // callback.
    m_recorder->errorCallback = [this, current](int, const std::string &message) {
        const QString text = QString::fromStdString(message);
        QMetaObject::invokeMethod(
            this,
            [this, current, text] {
                if (m_recorder.get() == current)
                    onRecorderError(text);
            },
            Qt::QueuedConnection);
    };
}

QString RecorderMainWidget::outputPath() const
{
    return m_outputPathEdit->text();
}

QString RecorderMainWidget::previewFilePath() const
{
    // A null string while no preview folder is held. The file name has to stay the same as the one
    // startPreview writes to.
    return m_previewDir ? m_previewDir->filePath(QStringLiteral("preview_temp.mp4")) : QString();
}

AVRecorderParams RecorderMainWidget::buildRecorderParams() const
{
    // Starts from the defaults and overwrites what the panel controls. The result holds plain
    // values, so the opening thread needs no widget. stopRecording and onRecorderError call this
    // too, just for outputPath; that works because the path field is disabled while a recording
    // runs.
    AVRecorderParams params = av::recorder::defaultAVRecorderParams();
    params.outputPath = m_outputPathEdit->text().toUtf8().toStdString();
    const std::string format = m_formatCombo->currentText().toLower().toStdString();
    // The container name is kept in three places that have to agree; startPreview later overrides
    // the general and the video one.
    params.format = format;
    params.audioParams.format = format;
    params.videoParams.format = format;
    // The item data carries the method, as set by updateCaptureDevices: 0 for a screen, 1 for a
    // window, 2 for a camera. A camera gets no source value of its own here.
    const int method = m_captureMethodCombo->currentData().toInt();
    params.videoParams.capturerType = method;
    if (method == 0)
        params.videoParams.screenIndex = m_captureSourceCombo->currentData().toInt();
    else if (method == 1)
        // "当前窗口": the window this panel sits in.
        params.videoParams.windowHandle = static_cast<uint64_t>(window()->winId());
    // The panel has no size of its own to ask for: it records the screen
    // or the window as large as it is.
    params.videoParams.fitToSource = true;
    params.videoParams.drawMouse = m_captureCursorCheck->isChecked();
    params.enableAudio = m_recordAudioCheck->isChecked();
    params.enableVideo = true;
    params.enableSync = true;
    return params;
}

void RecorderMainWidget::startRecording()
{
    // A running preview is no obstacle: it goes on while the new recorder opens and is replaced in
    // startOpenedRecording. A second request during the opening is dropped by the m_opening test.
    if (!m_isReady || m_isRecording || m_opening != Opening::None)
        return;
    logger().info("Starting recording");
    const AVRecorderParams params = buildRecorderParams();
    // Besides judging the path this creates a missing parent folder, so it runs before any device
    // is opened.
    if (!av::recorder::prepareOutputPath(params.outputPath)) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("输出路径无效，请选择有效的输出文件"));
        return;
    }
    clearStatistics();
    // The recording begins now, however long its devices take to open.
    m_requestedAt = QTime::currentTime();
    // The same moment on two clocks: the wall time feeds the displayed duration, the capture
    // clock's value goes to the recorder through setStartTime. If a device takes two seconds to
    // open, the display therefore begins at about 00:00:02.
    m_requestedAtUs = av::recorder::CaptureClock::nowUs();
    beginOpen(Opening::Recording, params, nullptr);
}

void RecorderMainWidget::beginOpen(Opening purpose, const AVRecorderParams &params,
                                   std::shared_ptr<QTemporaryDir> scratch)
{
    // The devices are opened on a thread of its own: an X server or a sound
    // server that does not answer must not hold up the window. The thread
    // owns everything it touches (the new recorder and the preview's
    // scratch folder, by shared pointers, and the promise), so when the
    // deadline passes the widget just lets go; the thread then ends, or
    // stays blocked, on its own, and what it holds goes with it.
    auto recorder = std::shared_ptr<AVRecorder>(AVRecorder::create());
    // The future stays with the widget and the promise moves into the thread; through this pair
    // checkOpen learns that the opening has ended and with what code.
    std::promise<int> promise;
    std::future<int> result = promise.get_future();
    try {
        std::thread([recorder, params, scratch, promise = std::move(promise)]() mutable {
            // Starts out as a failure, so that an exception from initialize still delivers a code
            // and checkOpen need not wait for the deadline.
            int code = av::Unknown;
            try {
                code = recorder->initialize(params);
            } catch (const std::exception &e) {
                logger().error("Opening the capture devices failed: {}", e.what());
            }
            promise.set_value(code);
        }).detach();
    } catch (const std::system_error &e) {
        logger().error("Failed to start the opening thread: {}", e.what());
        // No member has been set yet, so the panel is as it was before the request and a running
        // preview goes on.
        openFailed(purpose, QString::fromLocal8Bit(e.what()));
        return;
    }
    // From here m_opening bars another start until checkOpen clears it. It is set after the thread
    // exists, because without the timer started below nothing would clear it again.
    m_opening = purpose;
    m_openingRecorder = std::move(recorder);
    m_openingScratch = std::move(scratch);
    m_openResult = std::move(result);
    // The deadline is looked at by the poll, so a timeout is noticed up to about one interval (20
    // ms) late, and later still if the event loop is busy.
    m_openDeadline.setRemainingTime(kOpenTimeoutMs);
    m_openTimer->start(kOpenPollMs);
    m_statusLabel->setText(QStringLiteral("正在打开采集设备..."));
    updateControlStates();
}

void RecorderMainWidget::checkOpen()
{
    if (m_opening == Opening::None) {
        m_openTimer->stop();
        return;
    }
    // A zero wait asks without blocking. The answer is taken once and used below, so an opening
    // that this look finds finished counts as done even if the deadline has passed as well.
    const bool done = m_openResult.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (!done && !m_openDeadline.hasExpired())
        return;
    // The timer is stopped and the members are emptied before the outcome is handled, since a
    // message box in the steps below runs the event loop; a further tick would otherwise come in
    // with the opening half dealt with.
    m_openTimer->stop();
    const Opening purpose = m_opening;
    m_opening = Opening::None;
    std::shared_ptr<AVRecorder> recorder = std::move(m_openingRecorder);
    std::shared_ptr<QTemporaryDir> scratch = std::move(m_openingScratch);
    // On this path the recorder must not be asked for its failure reason: initialize may still be
    // running on it in the other thread. The locals merely give up the widget's share of it.
    if (!done) {
        // Left to its thread, which may never come back.
        m_openResult = std::future<int>();
        logger().error("Opening the capture devices did not finish in {} ms", kOpenTimeoutMs);
        openFailed(purpose, QStringLiteral("打开采集设备超时（%1 秒内没有完成）").arg(kOpenTimeoutMs / 1000));
        return;
    }
    // get() can be called once per future and leaves it empty; the next beginOpen stores a new
    // one. A ready result also means that initialize has returned, so the recorder can now be used
    // from this thread.
    const int result = m_openResult.get();
    if (result != av::Success) {
        logger().error(purpose == Opening::Recording ? "Failed to initialize recorder"
                                                     : "Failed to initialize recorder for preview");
        // Copied out first, because the next step lets go of the recorder.
        const QString reason = QString::fromStdString(recorder->failureReason());
        recorder.reset(); // releases what it opened, on this thread
        openFailed(purpose, reason);
        return;
    }
    if (purpose == Opening::Recording)
        startOpenedRecording(std::move(recorder));
    else
        startOpenedPreview(std::move(recorder), std::move(scratch));
}

void RecorderMainWidget::openFailed(Opening purpose, const QString &reason)
{
    // The controls are freed first, as the message box keeps this method waiting until the user
    // answers. m_recorder is not touched, so a preview that was running when a recording failed to
    // open stays on.
    updateControlStates();
    m_statusLabel->setText(QStringLiteral("就绪"));
    if (purpose == Opening::Recording)
        showMessage(QMessageBox::Critical, QStringLiteral("错误"), QStringLiteral("初始化录制器失败"), reason);
    else
        showMessage(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("初始化预览失败"), reason);
}

void RecorderMainWidget::startOpenedRecording(std::shared_ptr<AVRecorder> recorder)
{
    // A preview gives way to the recording: its recorder and scratch file
    // end here, while the view goes on showing the recorded pictures.
    if (m_recorder)
        m_recorder->cleanup();
    adoptRecorder(std::move(recorder));
    // Handed over before start(), so that the recorder knows the moment of the request when it
    // begins.
    m_recorder->setStartTime(m_requestedAtUs);
    if (m_recorder->start() != av::Success) {
        logger().error("Failed to start recording");
        // The reason is read before resetRecorder discards this recorder. That reset also ends a
        // preview the recording had just replaced.
        showMessage(QMessageBox::Critical, QStringLiteral("错误"), QStringLiteral("开始录制失败"),
                    QString::fromStdString(m_recorder->failureReason()));
        resetRecorder();
        return;
    }
    // m_isPreviewing is left as it is: when the recording took over from a preview, the preview
    // timer keeps running and now fetches its pictures from the recording's recorder.
    m_isRecording = true;
    m_isPaused = false;
    clearStatistics();
    // The duration counts from the request, not from this point.
    m_recordStartTime = m_requestedAt;
    // Clears the pauses of an earlier recording, which stopRecording would otherwise subtract from
    // this one.
    m_pausedTotalMs = 0;
    if (!m_statusTimer->isActive())
        m_statusTimer->start(kStatusIntervalMs);
    updateControlStates();
    m_statusLabel->setText(QStringLiteral("录制中..."));
    logger().info("Recording started successfully");
}

void RecorderMainWidget::stopRecording()
{
    if (!m_isRecording)
        return;
    logger().info("Stopping recording");
    // The time recorded: since the start, without the pauses.
    const qint64 recordedMs =
        msSince(m_recordStartTime) - m_pausedTotalMs - (m_isPaused ? msSince(m_pausedAt) : 0);
    // The duration above was taken first, so the time stop() needs is not counted. Started 60 s
    // ago, with 10 s of finished pauses and paused again for the last 5 s, it is 60 - 10 - 5 = 45
    // s.
    const int stopped = m_recorder->stop();
    // A file that could not be written or finished is no finished recording.
    const bool failed = stopped != av::Success || m_recorder->failureReported();
    if (failed)
        logger().error("Failed to stop recording");
    // The flags fall before any box below opens, so the controls and a further stop request find
    // the recording ended.
    m_isRecording = false;
    m_isPaused = false;
    m_pausedElapsedMs = 0;
    if (m_statusTimer->isActive())
        m_statusTimer->stop();
    updateControlStates();
    m_statusLabel->setText(QStringLiteral("录制已停止"));

    // Frame count, reason and file name are collected here because the next steps replace both the
    // path in the field and the recorder itself.
    const quint64 frames = m_recorder->getAVStatistics().videoStats.framesProcessed;
    const QString reason = QString::fromStdString(m_recorder->failureReason());
    const QString file = QString::fromStdString(buildRecorderParams().outputPath);
    // The next recording goes to a new file unless the user chose this one.
    if (m_outputPathEdit->text() == m_proposedPath) {
        // A fresh stamp, or a number when it falls in the same second, keeps the next recording
        // from using the finished file's name.
        m_proposedPath = defaultOutputPath();
        m_outputPathEdit->setText(m_proposedPath);
    }
    // The stopped recorder goes before a message box turns the event loop:
    // a failure it reported on its way to the stop (still queued for
    // onRecorderError) is this stop's, and is told by this stop alone.
    resetRecorder();
    // resetRecorder ends with the text for ready, so the failure text has to be set after it.
    if (failed)
        m_statusLabel->setText(QStringLiteral("录制失败"));
    logger().info(failed ? "Recording stopped after a failure" : "Recording stopped successfully");
    // m_failureShown is set while onRecorderError calls this method; that caller opens its own
    // box, and a second one would tell the same failure twice.
    if (failed && !m_failureShown) {
        showMessage(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("停止录制时出现错误"),
                    failureDetails(reason, file));
    } else if (!failed) {
        QMessageBox::information(this, QStringLiteral("录制完成"),
                                 QStringLiteral("录制完成\n文件: %1\n时长: %2\n帧数: %3")
                                     .arg(file, formatDuration(recordedMs))
                                     .arg(frames));
    }
}

void RecorderMainWidget::pauseRecording()
{
    // A repeated pause would move m_pausedAt forward and lose the part of the pause already spent,
    // so it is dropped here.
    if (m_isRecording && !m_isPaused)
        setPaused(true);
}

void RecorderMainWidget::resumeRecording()
{
    // A repeated resume would add the same pause to the total again, so it is dropped here.
    if (m_isRecording && m_isPaused)
        setPaused(false);
}

void RecorderMainWidget::setPaused(bool pause)
{
    logger().info(pause ? "Pausing recording" : "Resuming recording");
    // The recorder is asked first; if it refuses, the times, the flag and the button's text stay
    // as they were.
    if ((pause ? m_recorder->pause() : m_recorder->resume()) != av::Success) {
        logger().error(pause ? "Failed to pause recording" : "Failed to resume recording");
        QMessageBox::warning(this, QStringLiteral("警告"),
                             pause ? QStringLiteral("暂停录制失败") : QStringLiteral("恢复录制失败"));
        return;
    }
    // A pause joins the total when it ends: paused at 10:00:00 and resumed at 10:00:12 adds 12,000
    // ms. One still open when the recording stops is subtracted separately by stopRecording.
    if (pause)
        m_pausedAt = QTime::currentTime();
    else
        m_pausedTotalMs += msSince(m_pausedAt);
    m_isPaused = pause;
    updateControlStates();
    m_statusLabel->setText(pause ? QStringLiteral("录制已暂停") : QStringLiteral("录制中..."));
    logger().info(pause ? "Recording paused successfully" : "Recording resumed successfully");
}

void RecorderMainWidget::onPauseButtonClicked()
{
    // m_isPaused decides what the button does, and updateControlStates takes its text from the
    // same flag, so the two agree.
    if (m_isPaused)
        resumeRecording();
    else
        pauseRecording();
}

void RecorderMainWidget::onPreviewButtonClicked()
{
    // The same scheme as the pause button, with m_isPreviewing as the flag behind both the action
    // and the text.
    if (m_isPreviewing)
        stopPreview();
    else
        startPreview();
}

void RecorderMainWidget::startPreview()
{
    if (!m_isReady || m_isPreviewing || m_opening != Opening::None)
        return;
    logger().info("Starting preview");
    AVRecorderParams params = buildRecorderParams();
    // The preview is a recording of the picture alone into a scratch file of
    // its own, which goes when the preview ends.
    auto scratch = std::make_shared<QTemporaryDir>();
    // Creating the folder can fail, for instance on a full disk; that is found out here, before
    // any device is opened.
    if (!scratch->isValid()) {
        logger().error("Failed to initialize recorder for preview");
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("初始化预览失败"));
        return;
    }
    params.outputPath = scratch->filePath(QStringLiteral("preview_temp.mp4")).toUtf8().toStdString();
    // Fixed to mp4 whatever the format box says, to match the scratch file's name.
    params.format = params.videoParams.format = "mp4";
    params.enableAudio = false;
    clearStatistics();
    // The folder is then shared by the thread and m_openingScratch, so after a timeout it lasts as
    // long as the thread that may still be writing there.
    beginOpen(Opening::Preview, params, std::move(scratch));
}

void RecorderMainWidget::startOpenedPreview(std::shared_ptr<AVRecorder> recorder, std::shared_ptr<QTemporaryDir> scratch)
{
    if (m_recorder)
        m_recorder->cleanup();
    adoptRecorder(std::move(recorder));
    // Keeps the folder while the recorder writes into it; QTemporaryDir deletes it from disk when
    // the last owner lets go. If start() fails below, resetRecorder does that at once.
    m_previewDir = std::move(scratch);
    if (m_recorder->start() != av::Success) {
        logger().error("Failed to start preview");
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("开始预览失败"));
        resetRecorder();
        return;
    }
    m_isPreviewing = true;
    if (!m_previewTimer->isActive())
        m_previewTimer->start(kPreviewIntervalMs);
    updateControlStates();
    m_statusLabel->setText(QStringLiteral("预览中..."));
    logger().info("Preview started successfully");
}

void RecorderMainWidget::stopPreview()
{
    if (!m_isPreviewing)
        return;
    logger().info("Stopping preview");
    // Stops while the scratch folder still exists. The resetRecorder call at the end cleans this
    // recorder up, installs an idle one and then drops the folder.
    m_recorder->stop();
    m_isPreviewing = false;
    if (m_previewTimer->isActive())
        m_previewTimer->stop();
    // With the flag down and the timer stopped, no later tick can paint a picture over the cleared
    // view.
    m_videoWidget->clearFrame();
    updateControlStates();
    m_statusLabel->setText(QStringLiteral("预览已停止"));
    resetRecorder();
    logger().info("Preview stopped successfully");
}

void RecorderMainWidget::resetRecorder()
{
    logger().info("Resetting recorder for restart");
    if (m_recorder) {
        // cleanup() comes before makeRecorder, whose assignment lets go of the old recorder. Error
        // reports of the old one still in the queue then no longer match the current pointer and
        // are ignored.
        m_recorder->cleanup();
        makeRecorder();
        if (!m_recorder) {
            logger().error("Failed to recreate recorder");
            QMessageBox::critical(this, QStringLiteral("错误"), QStringLiteral("重新创建录制器失败"));
            return;
        }
    }
    // The old recorder has closed the scratch file; it goes now.
    m_previewDir.reset();
    if (m_previewTimer->isActive())
        m_previewTimer->stop();
    // Both uses are cleared together, as a recording that took over from a preview arrives here
    // with m_isPreviewing still set.
    m_isRecording = false;
    m_isPaused = false;
    m_isPreviewing = false;
    m_pausedElapsedMs = 0;
    updateControlStates();
    m_statusLabel->setText(QStringLiteral("就绪"));
    logger().info("Recorder reset completed");
}

void RecorderMainWidget::openSettings()
{
    // Made on first use and then kept, so later openings show the same dialog object. The widget
    // is its parent and deletes it.
    if (!m_settingsDialog)
        m_settingsDialog = new RecorderSettingsDialog(nullptr, this);
    if (m_settingsDialog->exec() == QDialog::Accepted) {
        m_settingsDialog->getSettings();
        logger().info("Settings applied");
        m_statusLabel->setText(QStringLiteral("设置已应用"));
    }
}

void RecorderMainWidget::selectOutputFile()
{
    const QString file = QFileDialog::getSaveFileName(
        this, QStringLiteral("选择输出文件"), m_outputPathEdit->text(),
        QStringLiteral("视频文件 (*.mp4 *.avi *.mkv *.mov);;音频文件 (*.mp3 *.wav *.aac);;所有文件 (*.*)"));
    // A cancelled dialog returns an empty string, and the field then keeps its text. stopRecording
    // leaves a path other than the proposal in place for the next recording.
    if (!file.isEmpty())
        m_outputPathEdit->setText(file);
}

void RecorderMainWidget::updateCaptureDevices()
{
    logger().info("Updating capture devices");
    // Clearing first lets this method run again without doubling the entries. The number stored
    // with a method is what onCaptureMethodChanged and buildRecorderParams read back.
    m_captureMethodCombo->clear();
    m_captureMethodCombo->addItem(QStringLiteral("屏幕录制"), 0);
    m_captureMethodCombo->addItem(QStringLiteral("窗口录制"), 1);
    m_captureMethodCombo->addItem(QStringLiteral("摄像头录制"), 2);
    // Fills the source list without depending on an index change having been signalled. The slot
    // clears the list before filling it, so running it twice gives the same entries.
    onCaptureMethodChanged();
    m_audioDeviceCombo->clear();
    m_audioDeviceCombo->addItem(QStringLiteral("默认麦克风"), 0);
    m_audioDeviceCombo->addItem(QStringLiteral("默认扬声器"), 1);
    logger().info("Capture devices updated");
}

void RecorderMainWidget::onCaptureSourceChanged()
{
    updateControlStates();
}

void RecorderMainWidget::onCaptureMethodChanged()
{
    m_captureSourceCombo->clear();
    // While the method box is empty its data is invalid and toInt() gives 0, so the screen entries
    // are filled in. Adding the first source changes that box's index and so runs
    // onCaptureSourceChanged.
    switch (m_captureMethodCombo->currentData().toInt()) {
    case 0:
        // For screens the number stored here becomes screenIndex in buildRecorderParams.
        m_captureSourceCombo->addItem(QStringLiteral("主屏幕"), 0);
        m_captureSourceCombo->addItem(QStringLiteral("扩展屏幕"), 1);
        break;
    case 1:
        m_captureSourceCombo->addItem(QStringLiteral("当前窗口"), 0);
        break;
    case 2:
        m_captureSourceCombo->addItem(QStringLiteral("默认摄像头"), 0);
        break;
    default:
        break;
    }
}

void RecorderMainWidget::onAudioDeviceChanged()
{
    updateControlStates();
}

void RecorderMainWidget::onVolumeChanged(double volume)
{
    logger().debug("Volume changed to {}", volume);
}

void RecorderMainWidget::onMuteChanged(bool muted)
{
    logger().debug("Mute changed to {}", muted);
}

QString RecorderMainWidget::formatDuration(qint64 ms)
{
    // Cuts down to whole seconds: 3,725,999 ms gives s = 3725, 1 hour, 62 - 60 = 2 minutes and 5
    // seconds, so 01:02:05. Two digits are a minimum; 100 hours print as 100:00:00.
    const qint64 s = ms / 1000;
    const qint64 hours = s / 3600;
    const qint64 minutes = s / 60 - hours * 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString RecorderMainWidget::formatBitrate(double bitsPerSecond)
{
    // Fractions of a bit are cut off first. 1500 prints as 1.5 Kbps and 2,500,000 as 2.5 Mbps; the
    // steps are powers of 1000, unlike the 1024 of formatBytes.
    const qint64 n = static_cast<qint64>(bitsPerSecond);
    if (n < 1000)
        return QStringLiteral("%1 bps").arg(n);
    if (n >= 1000000)
        return QStringLiteral("%1 Mbps").arg(QString::number(n / 1000000.0, 'f', 1));
    return QStringLiteral("%1 Kbps").arg(QString::number(n / 1000.0, 'f', 1));
}

QString RecorderMainWidget::formatBytes(quint64 bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double size = static_cast<double>(bytes);
    int divisions = 0;
    // The limit of 4 keeps the index inside the five units, so very large sizes stay in TB.
    // 5,242,880 is divided twice and prints as 5.0 MB; 0 prints as 0.0 B.
    while (size >= 1024 && divisions < 4) {
        size /= 1024;
        ++divisions;
    }
    return QStringLiteral("%1 %2").arg(QString::number(size, 'f', 1), QLatin1String(units[divisions]));
}

void RecorderMainWidget::clearStatistics()
{
    // Needs no recorder, so setupUi can call it before one exists. The texts are those
    // updateRecordingStatus would write for zero values, so the wording of both has to change
    // together.
    m_durationLabel->setText(formatDuration(0));
    m_framesLabel->setText(QStringLiteral("帧数: 0"));
    m_droppedLabel->setText(QStringLiteral("丢帧: 0"));
    m_bitrateLabel->setText(QStringLiteral("码率: %1").arg(formatBitrate(0)));
    m_sizeLabel->setText(QStringLiteral("大小: %1").arg(formatBytes(0)));
}

void RecorderMainWidget::updateRecordingStatus()
{
    // onStatisticsUpdated leads here as well as the timer, so a call outside a recording has to be
    // handled.
    if (!m_isRecording) {
        m_durationLabel->setText(QStringLiteral("00:00:00"));
        return;
    }
    qint64 elapsed = msSince(m_recordStartTime);
    // m_pausedElapsedMs follows the time on every tick while the recording runs and stands still
    // during a pause, which freezes the label at the last value computed before it.
    if (m_isPaused)
        elapsed = m_pausedElapsedMs;
    else
        m_pausedElapsedMs = elapsed;
    m_durationLabel->setText(formatDuration(elapsed));
    if (!m_recorder)
        return;
    // The labels speak of the video side; the audio figures do not enter them.
    const av::recorder::RecorderStatistics video = m_recorder->getAVStatistics().videoStats;
    m_framesLabel->setText(QStringLiteral("帧数: %1").arg(video.framesProcessed));
    m_droppedLabel->setText(QStringLiteral("丢帧: %1").arg(video.framesFailed));
    // An average over the run, not the momentary rate: 1,250,000 bytes in 10 s are 1,250,000 * 8 /
    // 10 = 1,000,000 bit/s, shown as 1.0 Mbps. The test avoids a division by zero before any time
    // has passed.
    const double rate = video.elapsedSeconds > 0 ? video.totalBytes * 8.0 / video.elapsedSeconds : 0.0;
    m_bitrateLabel->setText(QStringLiteral("码率: %1").arg(formatBitrate(rate)));
    m_sizeLabel->setText(QStringLiteral("大小: %1").arg(formatBytes(video.totalBytes)));
}

void RecorderMainWidget::updatePreviewFrame()
{
    if (!m_isPreviewing || !m_recorder)
        return;
    try {
        AVFrame *frame = m_recorder->getPreviewFrame();
        // A missing frame, or one without picture data, counts as a normal case: the view keeps
        // what it has and the next tick asks again.
        if (frame && frame->data[0]) {
            logger().debug("更新预览帧: width={}, height={}, format={}, data_ptr={}", frame->width, frame->height,
                           frame->format, static_cast<const void *>(frame->data[0]));
            if (!m_videoWidget->updateFrame(frame))
                logger().warn("视频预览组件更新失败");
        } else {
            logger().debug("未获取到有效的预览帧");
        }
        // av_frame_free accepts a null frame, so both branches above can share this call.
        av_frame_free(&frame); // the reference is ours
    } catch (const std::exception &e) {
        logger().error("Error updating preview frame: {}", e.what());
    }
}

void RecorderMainWidget::updateAudioLevel()
{
}

void RecorderMainWidget::onAudioStartClicked()
{
    startSide(true);
}

void RecorderMainWidget::onAudioStopClicked()
{
    stopSide(true);
}

void RecorderMainWidget::onVideoCaptureClicked()
{
    startSide(false);
}

void RecorderMainWidget::onVideoStopClicked()
{
    stopSide(false);
}

// The audio and video sides are started and stopped alike; only their texts
// differ.
void RecorderMainWidget::startSide(bool audio)
{
    // Acts on the current recorder, idle or running, and leaves m_isRecording and m_isPreviewing
    // alone. Whether the side can start is the recorder's decision, given by its return code.
    if (!m_recorder) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("录制器未初始化"));
        return;
    }
    const QString sideText = audio ? QStringLiteral("音频") : QStringLiteral("视频");
    const int result = audio ? m_recorder->startAudioCapture() : m_recorder->startVideoCapture();
    if (result != av::Success) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("启动%1采集失败").arg(sideText));
        logger().error("Failed to start {} capture: {}", audio ? "audio" : "video", result);
        return;
    }
    m_statusLabel->setText(QStringLiteral("%1采集已启动").arg(sideText));
    // The side buttons take their state from the recorder itself, while the other controls follow
    // flags that have not changed here, so the smaller update is enough.
    updateIndependentControlButtons();
    logger().info("{} capture started independently from UI", audio ? "Audio" : "Video");
}

void RecorderMainWidget::stopSide(bool audio)
{
    // Without a recorder there is nothing to stop, so unlike startSide this returns without a
    // message.
    if (!m_recorder)
        return;
    const QString sideText = audio ? QStringLiteral("音频") : QStringLiteral("视频");
    if ((audio ? m_recorder->stopAudioCapture() : m_recorder->stopVideoCapture()) != av::Success) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("停止%1采集失败").arg(sideText));
        return;
    }
    m_statusLabel->setText(QStringLiteral("%1采集已停止").arg(sideText));
    updateIndependentControlButtons();
    logger().info("{} capture stopped independently from UI", audio ? "Audio" : "Video");
}

void RecorderMainWidget::onAudioEnableChanged(bool enabled)
{
    onEnableChanged(true, enabled);
}

void RecorderMainWidget::onVideoEnableChanged(bool enabled)
{
    onEnableChanged(false, enabled);
}

// The audio and video check boxes work alike; only their texts differ.
void RecorderMainWidget::onEnableChanged(bool audio, bool enabled)
{
    // toggled arrives after the box has changed, so a refusal has to set the opposite of enabled.
    QCheckBox *check = audio ? m_audioEnableCheck : m_videoEnableCheck;
    const char *side = audio ? "audio" : "video";
    const QString sideText = audio ? QStringLiteral("音频") : QStringLiteral("视频");
    // A refused change puts the box back without coming here again.
    const auto putBack = [check, enabled] {
        // The earlier blocking state is put back rather than simply switched off, so a block set
        // by an outer caller survives.
        const bool blocked = check->blockSignals(true);
        check->setChecked(!enabled);
        check->blockSignals(blocked);
    };
    if (!m_recorder) {
        logger().error("Recorder not initialized when trying to change {} enable state", side);
        // The box goes back before the message box waits for the user, so the panel shows the true
        // setting behind the message.
        putBack();
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("录制器未初始化，无法更改%1设置").arg(sideText));
        return;
    }
    // updateControlStates disables the two boxes while recording; this test also covers a change
    // made by code, for which toggled fires just the same.
    if (m_isRecording) {
        logger().warn("Cannot change {} enable state while recording", side);
        putBack();
        QMessageBox::warning(this, QStringLiteral("警告"),
                             QStringLiteral("录制过程中无法更改%1启用状态").arg(sideText));
        return;
    }
    // The recorder has the last word: the change stands once it returns Success, and any other
    // code takes the box back.
    const int code = audio ? m_recorder->setAudioEnabled(enabled) : m_recorder->setVideoEnabled(enabled);
    if (code != av::Success) {
        logger().error("Failed to {} {} recording: error code {}", enabled ? "enable" : "disable", side, code);
        putBack();
        QString text;
        // Three codes get a text of their own; others show the number, so that the user can report
        // it.
        switch (code) {
        case av::InvalidState:
            text = QStringLiteral("录制器状态无效，无法更改%1设置").arg(sideText);
            break;
        case av::NotInitialized:
            text = QStringLiteral("%1模块未初始化").arg(sideText);
            break;
        case av::DeviceNotFound:
            text = QStringLiteral("未找到%1设备").arg(sideText);
            break;
        default:
            text = QStringLiteral("%1%2录制失败（错误代码：%3）")
                       .arg(enabled ? QStringLiteral("启用") : QStringLiteral("禁用"), sideText)
                       .arg(code);
            break;
        }
        QMessageBox::warning(this, QStringLiteral("错误"), text);
        return;
    }
    updateIndependentControlButtons();
    logger().info("{} recording {} from UI", audio ? "Audio" : "Video", enabled ? "enabled" : "disabled");
    m_statusLabel->setText(QStringLiteral("%1录制已%2").arg(sideText, enabled ? QStringLiteral("启用") : QStringLiteral("禁用")));
}

void RecorderMainWidget::updateIndependentControlButtons()
{
    // Without a recorder there is nothing to ask, and the four buttons keep their last look.
    if (!m_recorder)
        return;
    // Start depends on isAudioRecording and the check box, stop on isAudioActive. These are
    // separate questions to the recorder, so one button's state does not follow from the other's.
    // The video side below works the same way.
    const bool audioRecording = m_recorder->isAudioRecording();
    m_audioStartButton->setEnabled(!audioRecording && m_audioEnableCheck->isChecked());
    m_audioStartButton->setText(audioRecording ? QStringLiteral("音频录制中") : QStringLiteral("启动音频"));
    m_audioStopButton->setEnabled(m_recorder->isAudioActive());
    m_audioStopButton->setText(QStringLiteral("停止音频"));
    const bool videoRecording = m_recorder->isVideoRecording();
    m_videoStartButton->setEnabled(!videoRecording && m_videoEnableCheck->isChecked());
    m_videoStartButton->setText(videoRecording ? QStringLiteral("视频录制中") : QStringLiteral("启动视频"));
    m_videoStopButton->setEnabled(m_recorder->isVideoActive());
    m_videoStopButton->setText(QStringLiteral("停止视频"));
}

void RecorderMainWidget::updateControlStates()
{
    // While devices open nothing else starts; the window stays usable.
    const bool opening = m_opening != Opening::None;
    // A preview does not disable this button, because a recording may take over from it.
    m_startButton->setEnabled(m_isReady && !m_isRecording && !opening);
    m_stopButton->setEnabled(m_isRecording);
    m_pauseButton->setEnabled(m_isRecording);
    m_pauseButton->setText(m_isPaused ? QStringLiteral("恢复") : QStringLiteral("暂停"));
    // Stays enabled during a preview, since the same button ends it.
    m_previewButton->setEnabled(m_isReady && !m_isRecording && !opening);
    m_previewButton->setText(m_isPreviewing ? QStringLiteral("停止预览") : QStringLiteral("开始预览"));
    // A preview locks the input fields as well: its recorder has been opened with the capture
    // settings they show.
    const bool idle = !m_isRecording && !m_isPreviewing && !opening;
    for (QWidget *control : std::initializer_list<QWidget *>{m_captureMethodCombo, m_captureSourceCombo,
                                                              m_audioDeviceCombo, m_outputPathEdit, m_formatCombo})
        control->setEnabled(idle);
    m_browseButton->setEnabled(idle);
    m_audioEnableCheck->setEnabled(m_isReady && idle);
    m_videoEnableCheck->setEnabled(m_isReady && idle);
    // Recording is tested before preview, because both flags are set when a recording has taken
    // over from a preview.
    if (m_isRecording && m_isPaused)
        m_stateLabel->setText(QStringLiteral("已暂停"));
    else if (m_isRecording)
        m_stateLabel->setText(QStringLiteral("录制中"));
    else if (m_isPreviewing)
        m_stateLabel->setText(QStringLiteral("预览中"));
    else
        m_stateLabel->setText(QStringLiteral("就绪"));
    updateIndependentControlButtons();
}

void RecorderMainWidget::onRecorderStateChanged(RecorderState state)
{
    // The reported state is just logged. The widget's own flags decide what is shown, and by the
    // time this queued call runs the recorder may have moved on.
    logger().info("Recorder state changed to {}", static_cast<int>(state));
    updateControlStates();
}

void RecorderMainWidget::onRecorderError(QString error)
{
    logger().error("Recorder error: {}", error.toStdString());
    // The run ends at once, before the box waits for the user; the box
    // then says what became of the file.
    const bool recording = m_isRecording;
    // Read before stopRecording, which may put a new proposal into the path field.
    const QString file = QString::fromStdString(buildRecorderParams().outputPath);
    // Set around the two stops below, so that stopRecording leaves the telling of the failure to
    // the box at the end.
    m_failureShown = true;
    if (m_isRecording)
        stopRecording();
    // Serves a preview running by itself; after a recording, resetRecorder has normally cleared
    // this flag already.
    if (m_isPreviewing)
        stopPreview();
    m_failureShown = false;
    // The reason is passed on empty because the error is already the box's main text. For a
    // preview there is no file to speak of, so the details stay empty.
    showMessage(QMessageBox::Critical, QStringLiteral("录制器错误"), error,
                recording ? failureDetails(QString(), file) : QString());
}

QString RecorderMainWidget::failureDetails(const QString &reason, const QString &file)
{
    QString details;
    // Without a reason its line is left out, and the details begin with the file.
    if (!reason.isEmpty())
        details += QStringLiteral("原因: %1\n").arg(reason);
    details += QStringLiteral("文件: %1\n录制已结束，已写入的内容保留在文件中。").arg(file);
    return details;
}

void RecorderMainWidget::showMessage(QMessageBox::Icon icon, const QString &title, const QString &text,
                                     const QString &details)
{
    // exec() waits for the user while the event loop goes on, so timers and queued recorder
    // callbacks can run other methods of the widget before it returns.
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.setInformativeText(details);
    box.exec();
}

void RecorderMainWidget::onStatisticsUpdated()
{
    updateRecordingStatus();
}
