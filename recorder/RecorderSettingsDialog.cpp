/*
 * Lets the user edit a recording's settings on tabbed pages and hands the accepted record to the
 * store and to listeners. The constructor builds the controls, connects them, then loads the
 * record and writes it into the controls; from then on edits flow back when the settings are
 * applied, except for the device, template and browsed directory, which reach the record at once.
 * A working record and a snapshot of the last applied one make cancelling possible. One flag marks
 * the periods when code rather than the user changes the controls, and two timers drive the file
 * name preview and the device lists.
 */
#include "recorder/RecorderSettingsDialog.h"

#include "platform/AudioSourceList.h"
#include "recorder/FileNameTemplate.h"
#include "recorder/SettingsChoices.h"
#include "recorder/SettingsStore.h"
#include "recorder/SettingsValidator.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Set on the dialog itself, so it cascades to every child widget. A widget with a style sheet of
// its own, such as the preview label, overrides these rules where the two conflict.
const char kStyleSheet[] = R"(
QDialog { background-color: #2b2b2b; color: #fff; }
QTabWidget::pane { border: 1px solid #555; background-color: #333; }
QTabBar::tab { background-color: #444; color: #fff; padding: 8px 16px; margin-right: 2px; }
QTabBar::tab:selected { background-color: #0a84ff; }
QTabBar::tab:hover { background-color: #555; }
QGroupBox { font-weight: bold; border: 1px solid #555; border-radius: 4px; margin-top: 8px; padding-top: 8px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px 0 4px; }
QLabel { color: #fff; }
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox { background-color: #444; border: 1px solid #666; border-radius: 3px; color: #fff; padding: 4px; }
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus { border-color: #0a84ff; }
QPushButton { background-color: #444; border: 1px solid #666; border-radius: 3px; color: #fff; padding: 6px 12px; }
QPushButton:hover { background-color: #555; }
QPushButton:pressed { background-color: #333; }
QPushButton:default { background-color: #0a84ff; }
QCheckBox { color: #fff; }
QCheckBox::indicator { width: 16px; height: 16px; }
QCheckBox::indicator:unchecked { background-color: #444; border: 1px solid #666; }
QCheckBox::indicator:checked { background-color: #0a84ff; border: 1px solid #0a84ff; }
QSlider::groove:horizontal { border: 1px solid #555; height: 6px; background: #333; border-radius: 3px; }
QSlider::handle:horizontal { background: #0a84ff; border: 1px solid #0a84ff; width: 14px; margin: -4px 0; border-radius: 7px; }
QSlider::sub-page:horizontal { background: #0a84ff; border-radius: 3px; }
)";

// Hands back two things: the page as the result and its layout through the out parameter, so the
// caller can keep adding groups. The page has no parent yet; adding it to the tab widget gives it
// one, and with that an owner.
QWidget *newPage(QVBoxLayout **layout)
{
    auto *page = new QWidget;
    *layout = new QVBoxLayout(page);
    (*layout)->setContentsMargins(16, 16, 16, 16);
    (*layout)->setSpacing(12);
    return page;
}

// The form is installed on the group box and the box is added to the page, so the returned form is
// already owned and the caller just adds rows to it.
QFormLayout *newGroup(QVBoxLayout *page, const QString &title)
{
    auto *group = new QGroupBox(title);
    auto *form = new QFormLayout(group);
    page->addWidget(group);
    return form;
}

// The object name lets a control be found with findChild. With items but no selection the combo
// stands on its first item; with no items it has index -1 and an empty text, which is how the
// device combos start. A selection that matches no item changes nothing, because the combo is not
// editable.
QComboBox *newCombo(const char *name, const QStringList &items = {}, const QString &selected = {})
{
    auto *combo = new QComboBox;
    combo->setObjectName(QLatin1String(name));
    combo->addItems(items);
    if (!selected.isEmpty())
        combo->setCurrentText(selected);
    return combo;
}

// The caller's value must lie within min and max, or the spin box silently moves it to the nearer
// limit.
QSpinBox *newSpin(const char *name, int min, int max, int value, const QString &suffix = {})
{
    auto *spin = new QSpinBox;
    spin->setObjectName(QLatin1String(name));
    // The range has to come before the value: a fresh spin box accepts 0 to 99, so a default of
    // 5000 set first would be cut to 99 and stay there.
    spin->setRange(min, max);
    spin->setValue(value);
    spin->setSuffix(suffix);
    return spin;
}

// Works like newSpin for fractional values. One decimal is kept, so a value is rounded when it is
// set: 29.97 becomes 30.0, and that is also what value() returns afterwards.
QDoubleSpinBox *newDoubleSpin(const char *name, double min, double max, double value, double step,
                              const QString &suffix = {})
{
    auto *spin = new QDoubleSpinBox;
    spin->setObjectName(QLatin1String(name));
    spin->setRange(min, max);
    // Precision and range are fixed before the value is set, because setValue rounds and limits
    // with whatever is in force at that moment.
    spin->setDecimals(1);
    spin->setSingleStep(step);
    spin->setValue(value);
    spin->setSuffix(suffix);
    return spin;
}

QCheckBox *newCheck(const char *name, const QString &text, bool checked)
{
    auto *check = new QCheckBox(text);
    check->setObjectName(QLatin1String(name));
    check->setChecked(checked);
    return check;
}

// A maxWidth of 0 leaves the width to the layout. The OK button is not made here, because this
// helper switches off the auto-default behaviour that OK keeps.
QPushButton *newButton(const char *name, const QString &text, int maxWidth = 0)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    if (maxWidth > 0)
        button->setMaximumWidth(maxWidth);
    // Buttons inside the pages must not become the dialog's Enter target.
    button->setAutoDefault(false);
    return button;
}

// The first widget gets the stretch and takes up the spare width, while the second keeps its
// natural size. The row has no parent until the caller adds it to a form, which then owns the row
// and reparents both widgets.
QHBoxLayout *pair(QWidget *first, QWidget *second)
{
    auto *row = new QHBoxLayout;
    row->addWidget(first, 1);
    row->addWidget(second);
    return row;
}

// Selects the item whose text is exactly `text`; no match keeps the selection.
void selectText(QComboBox *combo, const QString &text)
{
    // findText gives -1 when nothing matches. Passing that on to setCurrentIndex would clear the
    // selection, hence the check below.
    const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

} // namespace

// The order of the steps matters: controls must exist before they are connected, and the record
// must be loaded before it is shown. The clock defaults to the system time and can be replaced
// through setClock. Without a context the device combos are not filled.
RecorderSettingsDialog::RecorderSettingsDialog(QObject *context, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    setWindowTitle(QStringLiteral("录制器设置"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(true);
    resize(800, 600);

    m_previewTimer = new QTimer(this);
    m_previewTimer->setObjectName(QStringLiteral("previewTimer"));
    // Single shot and restarted on each template edit, so a burst of typing leads to one preview
    // update, half a second after the last keystroke.
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(500);
    connect(m_previewTimer, &QTimer::timeout, this, &RecorderSettingsDialog::updatePreview);
    m_deviceRefreshTimer = new QTimer(this);
    m_deviceRefreshTimer->setObjectName(QStringLiteral("deviceRefreshTimer"));
    // Configured here but not started: showEvent starts it, so a dialog that was built but not yet
    // shown does not query devices every five seconds.
    m_deviceRefreshTimer->setInterval(5000);
    connect(m_deviceRefreshTimer, &QTimer::timeout, this, &RecorderSettingsDialog::refreshDevices);

    setupUi();
    setupConnections();

    // The snapshot holds the defaults, not the stored values, until the first
    // successful apply.
    m_currentSettings = defaultSettings();
    m_originalSettings = m_currentSettings;
    // Loading works on a record that already holds the defaults, and it runs after the snapshot
    // was taken, so the snapshot is unaffected by it.
    loadSettings();
    // The connections are live by now, but the updating flag keeps this filling from marking the
    // dialog modified. The template slot is silenced too, so the preview is left to updateUiState
    // on the next line.
    updateUiFromSettings();
    updateUiState();
}

RecorderSettingsDialog::~RecorderSettingsDialog() = default;

// The base for both the initial record and a page reset, so the two agree on what a default is.
Settings RecorderSettingsDialog::defaultSettings()
{
    Settings settings;
    // The GPU device is kept in the record as the text of its combo entry, not as an index. The
    // default therefore has to be written exactly like an entry for selectText to find it.
    settings.advanced.gpuDevice = QStringLiteral("自动选择");
    return settings;
}

void RecorderSettingsDialog::loadSettings()
{
    SettingsStore::load(m_currentSettings);
}

void RecorderSettingsDialog::saveSettings()
{
    SettingsStore::save(m_currentSettings);
}

// Expands the template of the working record rather than the text in the controls, so a change
// shows in the preview once it has reached the record. The clock is read on each call, so two
// previews of an unchanged template can differ in their time fields.
QString RecorderSettingsDialog::previewFileName() const
{
    return FileNameTemplate::expand(m_currentSettings.output.fileNameTemplate, m_currentSettings.output.containerFormat,
                                    m_clock());
}

// Calls the new clock at once to redraw the preview, so it must be callable when passed in and the
// label must already exist.
void RecorderSettingsDialog::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_fileNamePreviewLabel->setText(previewFileName());
}

// Creates the whole widget tree without connecting the controls' change signals. Adding the first
// tab makes the tab widget report a page change, which goes unheard because setupConnections runs
// afterwards.
void RecorderSettingsDialog::setupUi()
{
    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(8, 8, 8, 8);
    m_mainLayout->setSpacing(8);

    m_tabWidget = new QTabWidget(this);
    m_tabWidget->setObjectName(QStringLiteral("tabs"));
    // The order of these tabs is a contract: onResetCategory and firstField switch on the index,
    // with 0 audio, 1 video, 2 output, 3 advanced and 4 presets. Inserting or moving a tab means
    // changing both.
    m_tabWidget->addTab(createAudioPage(), QStringLiteral("音频"));
    m_tabWidget->addTab(createVideoPage(), QStringLiteral("视频"));
    m_tabWidget->addTab(createOutputPage(), QStringLiteral("输出"));
    m_tabWidget->addTab(createAdvancedPage(), QStringLiteral("高级"));
    m_tabWidget->addTab(createPresetsPage(), QStringLiteral("预设"));
    m_mainLayout->addWidget(m_tabWidget);

    m_buttonLayout = new QHBoxLayout;
    m_resetButton = newButton("resetButton", QStringLiteral("重置"));
    m_resetButton->setToolTip(QStringLiteral("重置当前页面设置为默认值"));
    // Made directly rather than with newButton, since this is the one button that Enter should
    // press.
    m_okButton = new QPushButton(QStringLiteral("确定"));
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setDefault(true);
    m_cancelButton = newButton("cancelButton", QStringLiteral("取消"));
    m_applyButton = newButton("applyButton", QStringLiteral("应用"));
    // Nothing has been edited yet. markModified and updateUiState enable the button later, and a
    // successful apply disables it again.
    m_applyButton->setEnabled(false);
    m_buttonLayout->addWidget(m_resetButton);
    m_buttonLayout->addStretch();
    m_buttonLayout->addWidget(m_okButton);
    m_buttonLayout->addWidget(m_cancelButton);
    m_buttonLayout->addWidget(m_applyButton);
    m_mainLayout->addLayout(m_buttonLayout);

    // Page turning from any field: a combo box would otherwise take Ctrl+Tab
    // as text to search its items for.
    auto *next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    // Wraps around at the end: with five tabs, index 4 gives (4 + 1) % 5 = 0.
    connect(next, &QShortcut::activated, this,
            [this] { m_tabWidget->setCurrentIndex((m_tabWidget->currentIndex() + 1) % m_tabWidget->count()); });
    // Qt reports Tab with Shift held as Key_Backtab, so the backward sequence has to be built from
    // that key.
    auto *previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
    connect(previous, &QShortcut::activated, this, [this] {
        // The count is added before subtracting so that the left side of % cannot go negative:
        // from the first of five tabs, (0 + 5 - 1) % 5 = 4, the last one.
        m_tabWidget->setCurrentIndex((m_tabWidget->currentIndex() + m_tabWidget->count() - 1) % m_tabWidget->count());
    });

    setStyleSheet(QString::fromUtf8(kStyleSheet));
}

// The values given to the controls here last until the constructor writes the record over them,
// but the ranges stay in force. A stored bitrate of 32000 arrives as 32, is raised to the minimum
// of 64, and would be read back as 64000 on the next apply.
QWidget *RecorderSettingsDialog::createAudioPage()
{
    using namespace SettingsChoices;
    QVBoxLayout *layout = nullptr;
    QWidget *page = newPage(&layout);

    QFormLayout *device = newGroup(layout, QStringLiteral("音频设备"));
    // Left empty on purpose: refreshAudioDevices fills it when the dialog is shown and again on
    // each timer tick.
    m_audioDeviceCombo = newCombo("audioDeviceCombo");
    m_testAudioButton = newButton("testAudioButton", QStringLiteral("测试"), 60);
    device->addRow(QStringLiteral("设备:"), pair(m_audioDeviceCombo, m_testAudioButton));

    QFormLayout *format = newGroup(layout, QStringLiteral("音频格式"));
    m_sampleRateCombo = newCombo("sampleRateCombo", sampleRates(), QStringLiteral("44100"));
    format->addRow(QStringLiteral("采样率:"), m_sampleRateCombo);
    m_channelsCombo = newCombo("channelsCombo", channelLayouts());
    // Selected by position, since the record maps channel counts to indexes of this list through
    // channelsToIndex and channelsFromIndex. The order of the entries therefore has to match those
    // two functions.
    m_channelsCombo->setCurrentIndex(1);
    format->addRow(QStringLiteral("声道:"), m_channelsCombo);
    m_bitDepthCombo = newCombo("bitDepthCombo", bitDepths(), QStringLiteral("16"));
    format->addRow(QStringLiteral("位深:"), m_bitDepthCombo);

    QFormLayout *codec = newGroup(layout, QStringLiteral("音频编码"));
    m_audioCodecCombo = newCombo("audioCodecCombo", audioCodecs(), QStringLiteral("AAC"));
    codec->addRow(QStringLiteral("编码器:"), m_audioCodecCombo);
    m_audioBitrateSpin = newSpin("audioBitrateSpin", 64, 320, 128, QStringLiteral(" kbps"));
    codec->addRow(QStringLiteral("比特率:"), m_audioBitrateSpin);

    QFormLayout *processing = newGroup(layout, QStringLiteral("音频处理"));
    m_noiseSuppressionCheck = newCheck("noiseSuppressionCheck", QStringLiteral("启用噪声抑制"), false);
    processing->addRow(m_noiseSuppressionCheck);
    m_echoCancellationCheck = newCheck("echoCancellationCheck", QStringLiteral("启用回声消除"), false);
    processing->addRow(m_echoCancellationCheck);
    m_inputGainSpin = newDoubleSpin("inputGainSpin", 0.1, 10.0, 1.0, 0.1);
    processing->addRow(QStringLiteral("输入增益:"), m_inputGainSpin);

    // The stretch takes the spare height, so the groups stay together at the top when the dialog
    // is enlarged.
    layout->addStretch();
    return page;
}

// Follows the pattern of the audio page, including the empty device combo that is filled on show.
// The bitrate is edited in kbps while the record holds bits per second; the maximum of 50000
// becomes 50000000, which still fits an int.
QWidget *RecorderSettingsDialog::createVideoPage()
{
    using namespace SettingsChoices;
    QVBoxLayout *layout = nullptr;
    QWidget *page = newPage(&layout);

    QFormLayout *device = newGroup(layout, QStringLiteral("视频设备"));
    m_videoDeviceCombo = newCombo("videoDeviceCombo");
    m_testVideoButton = newButton("testVideoButton", QStringLiteral("测试"), 60);
    device->addRow(QStringLiteral("设备:"), pair(m_videoDeviceCombo, m_testVideoButton));

    QFormLayout *format = newGroup(layout, QStringLiteral("视频格式"));
    m_resolutionCombo = newCombo("resolutionCombo", resolutions(), QStringLiteral("1920x1080"));
    format->addRow(QStringLiteral("分辨率:"), m_resolutionCombo);
    m_frameRateSpin = newDoubleSpin("frameRateSpin", 1.0, 120.0, 30.0, 1.0, QStringLiteral(" fps"));
    format->addRow(QStringLiteral("帧率:"), m_frameRateSpin);

    QFormLayout *codec = newGroup(layout, QStringLiteral("视频编码"));
    m_videoCodecCombo = newCombo("videoCodecCombo", videoCodecs(), QStringLiteral("H.264"));
    codec->addRow(QStringLiteral("编码器:"), m_videoCodecCombo);
    m_videoBitrateSpin = newSpin("videoBitrateSpin", 500, 50000, 5000, QStringLiteral(" kbps"));
    codec->addRow(QStringLiteral("比特率:"), m_videoBitrateSpin);
    m_presetCombo = newCombo("presetCombo", presets(), QStringLiteral("medium"));
    codec->addRow(QStringLiteral("预设:"), m_presetCombo);
    m_profileCombo = newCombo("profileCombo", profiles(), QStringLiteral("high"));
    codec->addRow(QStringLiteral("配置:"), m_profileCombo);
    m_keyFrameIntervalSpin = newSpin("keyFrameIntervalSpin", 1, 300, 60);
    codec->addRow(QStringLiteral("关键帧间隔:"), m_keyFrameIntervalSpin);

    QFormLayout *hardware = newGroup(layout, QStringLiteral("硬件加速"));
    m_hardwareAccelerationCheck = newCheck("hardwareAccelerationCheck", QStringLiteral("启用硬件加速"), true);
    hardware->addRow(m_hardwareAccelerationCheck);

    layout->addStretch();
    return page;
}

// The directory field starts empty and the preview label has no text here; both get their content
// when the constructor writes the record to the controls and then calls updateUiState.
QWidget *RecorderSettingsDialog::createOutputPage()
{
    using namespace SettingsChoices;
    QVBoxLayout *layout = nullptr;
    QWidget *page = newPage(&layout);

    QFormLayout *path = newGroup(layout, QStringLiteral("输出路径"));
    m_outputDirectoryEdit = new QLineEdit;
    m_outputDirectoryEdit->setObjectName(QStringLiteral("outputDirectoryEdit"));
    m_browseButton = newButton("browseButton", QStringLiteral("浏览"), 60);
    path->addRow(QStringLiteral("输出目录:"), pair(m_outputDirectoryEdit, m_browseButton));

    QFormLayout *naming = newGroup(layout, QStringLiteral("文件命名"));
    m_fileNameTemplateEdit = new QLineEdit(QStringLiteral("recording_%Y%m%d_%H%M%S"));
    m_fileNameTemplateEdit->setObjectName(QStringLiteral("fileNameTemplateEdit"));
    naming->addRow(QStringLiteral("文件名模板:"), m_fileNameTemplateEdit);
    m_fileNamePreviewLabel = new QLabel;
    m_fileNamePreviewLabel->setObjectName(QStringLiteral("fileNamePreviewLabel"));
    // A widget's own style sheet wins over an inherited one, so the preview stays grey and italic
    // although the dialog's sheet makes labels white.
    m_fileNamePreviewLabel->setStyleSheet(QStringLiteral("color: #888; font-style: italic;"));
    naming->addRow(QStringLiteral("预览:"), m_fileNamePreviewLabel);

    QFormLayout *format = newGroup(layout, QStringLiteral("格式设置"));
    m_containerCombo = newCombo("containerCombo", containers(), QStringLiteral("MP4"));
    format->addRow(QStringLiteral("容器格式:"), m_containerCombo);

    QFormLayout *options = newGroup(layout, QStringLiteral("文件选项"));
    m_autoCreateDirectoryCheck = newCheck("autoCreateDirectoryCheck", QStringLiteral("自动创建目录"), true);
    options->addRow(m_autoCreateDirectoryCheck);
    m_overwriteExistingCheck = newCheck("overwriteExistingCheck", QStringLiteral("覆盖已存在文件"), false);
    options->addRow(m_overwriteExistingCheck);
    // Zero is a real value of the range and means no limit, as the suffix tells the user. The
    // duration below follows the same convention.
    m_maxFileSizeSpin = newSpin("maxFileSizeSpin", 0, 10000, 0, QStringLiteral(" MB (0=无限制)"));
    options->addRow(QStringLiteral("最大文件大小:"), m_maxFileSizeSpin);
    m_maxDurationSpin = newSpin("maxDurationSpin", 0, 10000, 0, QStringLiteral(" 分钟 (0=无限制)"));
    options->addRow(QStringLiteral("最大录制时长:"), m_maxDurationSpin);

    layout->addStretch();
    return page;
}

// The slider and its label are two views of one number. The label is not updated by the slider
// alone but by the handler in setupConnections and by updateUiFromSettings.
QWidget *RecorderSettingsDialog::createAdvancedPage()
{
    using namespace SettingsChoices;
    QVBoxLayout *layout = nullptr;
    QWidget *page = newPage(&layout);

    QFormLayout *performance = newGroup(layout, QStringLiteral("性能设置"));
    m_bufferSizeSpin = newSpin("bufferSizeSpin", 1024, 65536, 4096);
    performance->addRow(QStringLiteral("缓冲区大小:"), m_bufferSizeSpin);
    m_threadCountSpin = newSpin("threadCountSpin", 0, 16, 0, QStringLiteral(" (0=自动)"));
    performance->addRow(QStringLiteral("线程数:"), m_threadCountSpin);

    QFormLayout *gpu = newGroup(layout, QStringLiteral("GPU加速"));
    m_gpuAccelerationCheck = newCheck("gpuAccelerationCheck", QStringLiteral("启用GPU加速"), true);
    gpu->addRow(m_gpuAccelerationCheck);
    m_gpuDeviceCombo = newCombo("gpuDeviceCombo", gpuDevices());
    gpu->addRow(QStringLiteral("GPU设备:"), m_gpuDeviceCombo);

    QFormLayout *encoding = newGroup(layout, QStringLiteral("编码设置"));
    m_lowLatencyCheck = newCheck("lowLatencyCheck", QStringLiteral("启用低延迟模式"), false);
    encoding->addRow(m_lowLatencyCheck);
    m_realTimeEncodingCheck = newCheck("realTimeEncodingCheck", QStringLiteral("启用实时编码"), true);
    encoding->addRow(m_realTimeEncodingCheck);
    m_encodingPrioritySlider = new QSlider(Qt::Horizontal);
    m_encodingPrioritySlider->setObjectName(QStringLiteral("encodingPrioritySlider"));
    // Five whole steps centred on 0. The same range bounds what a stored priority can become, as
    // the slider limits a value outside it.
    m_encodingPrioritySlider->setRange(-2, 2);
    m_encodingPrioritySlider->setValue(0);
    m_encodingPrioritySlider->setTickPosition(QSlider::TicksBelow);
    m_encodingPrioritySlider->setTickInterval(1);
    m_encodingPriorityLabel = new QLabel(QStringLiteral("正常"));
    m_encodingPriorityLabel->setObjectName(QStringLiteral("encodingPriorityLabel"));
    encoding->addRow(QStringLiteral("编码优先级:"), pair(m_encodingPrioritySlider, m_encodingPriorityLabel));

    layout->addStretch();
    return page;
}

// These controls are not part of the settings record: they are absent from both copy functions and
// do not mark the dialog modified. There is no stretch at the end, so the preset list takes the
// extra height instead.
QWidget *RecorderSettingsDialog::createPresetsPage()
{
    QVBoxLayout *layout = nullptr;
    QWidget *page = newPage(&layout);

    auto *listGroup = new QGroupBox(QStringLiteral("预设列表"));
    auto *listLayout = new QVBoxLayout(listGroup);
    m_presetList = new QListWidget;
    m_presetList->setObjectName(QStringLiteral("presetList"));
    m_presetList->setMinimumHeight(200);
    listLayout->addWidget(m_presetList);
    layout->addWidget(listGroup);

    auto *actionGroup = new QGroupBox(QStringLiteral("预设操作"));
    auto *actions = new QHBoxLayout(actionGroup);
    m_presetSaveButton = newButton("presetSaveButton", QStringLiteral("保存"));
    m_presetLoadButton = newButton("presetLoadButton", QStringLiteral("加载"));
    m_presetDeleteButton = newButton("presetDeleteButton", QStringLiteral("删除"));
    m_presetExportButton = newButton("presetExportButton", QStringLiteral("导出"));
    m_presetImportButton = newButton("presetImportButton", QStringLiteral("导入"));
    actions->addWidget(m_presetSaveButton);
    actions->addWidget(m_presetLoadButton);
    actions->addWidget(m_presetDeleteButton);
    actions->addStretch();
    actions->addWidget(m_presetExportButton);
    actions->addWidget(m_presetImportButton);
    layout->addWidget(actionGroup);

    auto *descriptionGroup = new QGroupBox(QStringLiteral("预设描述"));
    auto *descriptionLayout = new QVBoxLayout(descriptionGroup);
    m_presetDescriptionEdit = new QTextEdit;
    m_presetDescriptionEdit->setObjectName(QStringLiteral("presetDescriptionEdit"));
    m_presetDescriptionEdit->setMaximumHeight(100);
    m_presetDescriptionEdit->setPlaceholderText(QStringLiteral("输入预设描述..."));
    // Tab moves on to the next control rather than typing a tab.
    m_presetDescriptionEdit->setTabChangesFocus(true);
    descriptionLayout->addWidget(m_presetDescriptionEdit);
    layout->addWidget(descriptionGroup);
    return page;
}

// Must run once, after setupUi, because it dereferences the controls. Most controls share one
// handler that just marks the dialog modified; their values are collected later by
// updateSettingsFromUi. A new setting needs a connection here as well as a line in both copy
// functions.
void RecorderSettingsDialog::setupConnections()
{
    connect(m_tabWidget, &QTabWidget::currentChanged, this, &RecorderSettingsDialog::onTabChanged);
    connect(m_okButton, &QPushButton::clicked, this, &RecorderSettingsDialog::onOkClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &RecorderSettingsDialog::onCancelClicked);
    connect(m_applyButton, &QPushButton::clicked, this, &RecorderSettingsDialog::onApplySettings);
    connect(m_resetButton, &QPushButton::clicked, this, &RecorderSettingsDialog::onResetCategory);
    // The device combos have slots of their own that write the choice to the record at once. The
    // periodic refill reselects whatever device the record names, so a choice held only in the
    // combo would be undone within five seconds.
    connect(m_audioDeviceCombo, &QComboBox::currentTextChanged, this, &RecorderSettingsDialog::onAudioDeviceChanged);
    connect(m_testAudioButton, &QPushButton::clicked, this, &RecorderSettingsDialog::onTestAudioDevice);
    connect(m_videoDeviceCombo, &QComboBox::currentTextChanged, this, &RecorderSettingsDialog::onVideoDeviceChanged);
    connect(m_testVideoButton, &QPushButton::clicked, this, &RecorderSettingsDialog::onTestVideoDevice);
    connect(m_browseButton, &QPushButton::clicked, this, &RecorderSettingsDialog::onOutputDirectoryBrowse);
    // Kept apart from the plain change handler because an edit here must also reach the record and
    // restart the preview timer.
    connect(m_fileNameTemplateEdit, &QLineEdit::textChanged, this, &RecorderSettingsDialog::onFileNameTemplateChanged);
    connect(m_presetSaveButton, &QPushButton::clicked, this, &RecorderSettingsDialog::onPresetSave);
    connect(m_presetLoadButton, &QPushButton::clicked, this, &RecorderSettingsDialog::onPresetLoad);
    connect(m_presetDeleteButton, &QPushButton::clicked, this, &RecorderSettingsDialog::onPresetDelete);
    connect(m_presetExportButton, &QPushButton::clicked, this, &RecorderSettingsDialog::onPresetExport);
    connect(m_presetImportButton, &QPushButton::clicked, this, &RecorderSettingsDialog::onPresetImport);

    // The label follows the slider even while the controls are being filled, whereas the modified
    // mark is reserved for the user's own moves. The slider serves as context object, so the
    // connection ends with it.
    connect(m_encodingPrioritySlider, &QSlider::valueChanged, m_encodingPrioritySlider, [this](int value) {
        m_encodingPriorityLabel->setText(SettingsChoices::priorityLabel(value));
        if (!m_updating)
            markModified();
    }, Qt::DirectConnection);

    // Every tracked control marks the dialog modified when the user changes
    // it; filling the controls from the record does not.
    auto changed = [this] {
        if (!m_updating)
            markModified();
    };
    // QOverload picks the signal that carries an int, which is needed where a Qt version also has
    // a text overload of the same name. The signal fires on an actual change of index, so choosing
    // the current entry again marks nothing.
    for (QComboBox *combo : {m_sampleRateCombo, m_channelsCombo, m_bitDepthCombo, m_audioCodecCombo})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), combo, changed, Qt::DirectConnection);
    connect(m_audioBitrateSpin, QOverload<int>::of(&QSpinBox::valueChanged), m_audioBitrateSpin, changed,
            Qt::DirectConnection);
    for (QCheckBox *check : {m_noiseSuppressionCheck, m_echoCancellationCheck})
        connect(check, &QCheckBox::toggled, check, changed, Qt::DirectConnection);
    connect(m_inputGainSpin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), m_inputGainSpin, changed,
            Qt::DirectConnection);

    connect(m_resolutionCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), m_resolutionCombo, changed,
            Qt::DirectConnection);
    connect(m_frameRateSpin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), m_frameRateSpin, changed,
            Qt::DirectConnection);
    connect(m_videoCodecCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), m_videoCodecCombo, changed,
            Qt::DirectConnection);
    connect(m_videoBitrateSpin, QOverload<int>::of(&QSpinBox::valueChanged), m_videoBitrateSpin, changed,
            Qt::DirectConnection);
    for (QComboBox *combo : {m_presetCombo, m_profileCombo})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), combo, changed, Qt::DirectConnection);
    connect(m_keyFrameIntervalSpin, QOverload<int>::of(&QSpinBox::valueChanged), m_keyFrameIntervalSpin, changed,
            Qt::DirectConnection);
    connect(m_hardwareAccelerationCheck, &QCheckBox::toggled, m_hardwareAccelerationCheck, changed,
            Qt::DirectConnection);

    connect(m_outputDirectoryEdit, &QLineEdit::textChanged, m_outputDirectoryEdit, changed, Qt::DirectConnection);
    connect(m_containerCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), m_containerCombo, changed,
            Qt::DirectConnection);
    for (QCheckBox *check : {m_autoCreateDirectoryCheck, m_overwriteExistingCheck})
        connect(check, &QCheckBox::toggled, check, changed, Qt::DirectConnection);
    for (QSpinBox *spin : {m_maxFileSizeSpin, m_maxDurationSpin, m_bufferSizeSpin, m_threadCountSpin})
        connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), spin, changed, Qt::DirectConnection);
    connect(m_gpuAccelerationCheck, &QCheckBox::toggled, m_gpuAccelerationCheck, changed, Qt::DirectConnection);
    connect(m_gpuDeviceCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), m_gpuDeviceCombo, changed,
            Qt::DirectConnection);
    for (QCheckBox *check : {m_lowLatencyCheck, m_realTimeEncodingCheck})
        connect(check, &QCheckBox::toggled, check, changed, Qt::DirectConnection);
}

// Sets the flag and the button together so they cannot disagree. Unlike updateUiState it leaves
// the preview alone, which makes it cheap enough to call on each keystroke.
void RecorderSettingsDialog::markModified()
{
    m_modified = true;
    m_applyButton->setEnabled(true);
}

// Copies the working record into the controls, the reverse of updateSettingsFromUi. It does not
// touch the modified flag or the preview, so callers follow it with updateUiState. A text that
// matches no entry leaves that combo where it was, and numbers are limited to the range of their
// control.
void RecorderSettingsDialog::updateUiFromSettings()
{
    using namespace SettingsChoices;
    // Raised first, because the setters below emit the same signals as a user's edit would. It is
    // a plain flag and not a counter: a nested function that cleared it would let the remaining
    // setters mark the dialog modified.
    m_updating = true;
    const Settings &s = m_currentSettings;

    selectText(m_audioDeviceCombo, s.audio.deviceName);
    selectText(m_sampleRateCombo, QString::number(s.audio.sampleRate));
    m_channelsCombo->setCurrentIndex(channelsToIndex(s.audio.channels));
    selectText(m_bitDepthCombo, QString::number(s.audio.bitDepth));
    selectText(m_audioCodecCombo, audioCodecToDisplay(s.audio.codec));
    // The record holds bits per second and the control kbps. The division drops the remainder, so
    // 128000 shows as 128 and 128500 does too.
    m_audioBitrateSpin->setValue(s.audio.bitrate / 1000);
    m_noiseSuppressionCheck->setChecked(s.audio.enableNoiseSuppression);
    m_echoCancellationCheck->setChecked(s.audio.enableEchoCancellation);
    m_inputGainSpin->setValue(s.audio.inputGain);

    selectText(m_videoDeviceCombo, s.video.deviceName);
    selectText(m_resolutionCombo, resolutionText(s.video.width, s.video.height));
    m_frameRateSpin->setValue(s.video.frameRate);
    selectText(m_videoCodecCombo, videoCodecToDisplay(s.video.codec));
    m_videoBitrateSpin->setValue(s.video.bitrate / 1000);
    selectText(m_presetCombo, s.video.preset);
    selectText(m_profileCombo, s.video.profile);
    m_keyFrameIntervalSpin->setValue(s.video.keyFrameInterval);
    m_hardwareAccelerationCheck->setChecked(s.video.enableHardwareAcceleration);

    m_outputDirectoryEdit->setText(s.output.outputDirectory);
    m_fileNameTemplateEdit->setText(s.output.fileNameTemplate);
    selectText(m_containerCombo, containerToDisplay(s.output.containerFormat));
    m_autoCreateDirectoryCheck->setChecked(s.output.autoCreateDirectory);
    m_overwriteExistingCheck->setChecked(s.output.overwriteExisting);
    m_maxFileSizeSpin->setValue(s.output.maxFileSize);
    m_maxDurationSpin->setValue(s.output.maxDuration);

    m_bufferSizeSpin->setValue(s.advanced.bufferSize);
    m_threadCountSpin->setValue(s.advanced.threadCount);
    m_gpuAccelerationCheck->setChecked(s.advanced.enableGPUAcceleration);
    selectText(m_gpuDeviceCombo, s.advanced.gpuDevice);
    m_lowLatencyCheck->setChecked(s.advanced.enableLowLatency);
    m_realTimeEncodingCheck->setChecked(s.advanced.enableRealTimeEncoding);
    m_encodingPrioritySlider->setValue(s.advanced.encodingPriority);
    // Set explicitly because the slider emits nothing when its value stays the same. Reading the
    // slider rather than the record gives the label of the value after limiting.
    m_encodingPriorityLabel->setText(priorityLabel(m_encodingPrioritySlider->value()));

    m_updating = false;
}

// Collects what the controls show into the working record, without judging it; applySettings
// validates afterwards. Display texts are turned back into stored codec and container names, and
// numbers into the record's units.
void RecorderSettingsDialog::updateSettingsFromUi()
{
    using namespace SettingsChoices;
    m_updating = true;
    Settings &s = m_currentSettings;

    // Reads an empty name while the combo has no entries, which is its state until the first
    // refill on show.
    s.audio.deviceName = m_audioDeviceCombo->currentText();
    s.audio.sampleRate = numberFromText(m_sampleRateCombo->currentText());
    s.audio.channels = channelsFromIndex(m_channelsCombo->currentIndex());
    s.audio.bitDepth = numberFromText(m_bitDepthCombo->currentText());
    s.audio.codec = audioCodecToStored(m_audioCodecCombo->currentText());
    // Back to bits per second: 128 in the control becomes 128000 in the record.
    s.audio.bitrate = m_audioBitrateSpin->value() * 1000;
    s.audio.enableNoiseSuppression = m_noiseSuppressionCheck->isChecked();
    s.audio.enableEchoCancellation = m_echoCancellationCheck->isChecked();
    s.audio.inputGain = m_inputGainSpin->value();

    s.video.deviceName = m_videoDeviceCombo->currentText();
    // One combo entry supplies two fields, so the helper writes width and height through pointers.
    resolutionFromText(m_resolutionCombo->currentText(), &s.video.width, &s.video.height);
    s.video.frameRate = m_frameRateSpin->value();
    s.video.codec = videoCodecToStored(m_videoCodecCombo->currentText());
    s.video.bitrate = m_videoBitrateSpin->value() * 1000;
    s.video.preset = m_presetCombo->currentText();
    s.video.profile = m_profileCombo->currentText();
    s.video.keyFrameInterval = m_keyFrameIntervalSpin->value();
    s.video.enableHardwareAcceleration = m_hardwareAccelerationCheck->isChecked();

    s.output.outputDirectory = m_outputDirectoryEdit->text();
    s.output.fileNameTemplate = m_fileNameTemplateEdit->text();
    s.output.containerFormat = containerToStored(m_containerCombo->currentText());
    s.output.autoCreateDirectory = m_autoCreateDirectoryCheck->isChecked();
    s.output.overwriteExisting = m_overwriteExistingCheck->isChecked();
    s.output.maxFileSize = m_maxFileSizeSpin->value();
    s.output.maxDuration = m_maxDurationSpin->value();

    s.advanced.bufferSize = m_bufferSizeSpin->value();
    s.advanced.threadCount = m_threadCountSpin->value();
    s.advanced.enableGPUAcceleration = m_gpuAccelerationCheck->isChecked();
    s.advanced.gpuDevice = m_gpuDeviceCombo->currentText();
    s.advanced.enableLowLatency = m_lowLatencyCheck->isChecked();
    s.advanced.enableRealTimeEncoding = m_realTimeEncodingCheck->isChecked();
    s.advanced.encodingPriority = m_encodingPrioritySlider->value();

    m_updating = false;
}

// Brings the Apply button and the preview in line with the current state. It is called after
// changes that bypass markModified, and the preview is redrawn at once rather than after the
// timer's delay.
void RecorderSettingsDialog::updateUiState()
{
    m_applyButton->setEnabled(m_modified);
    m_fileNamePreviewLabel->setText(previewFileName());
}

// The single path by which settings are saved, shared by Apply, OK and saving on close. The record
// is overwritten before it is checked, so after a failure it holds the refused values, while the
// store, the snapshot and the modified flag are as before. The result tells the caller whether it
// may close the dialog.
bool RecorderSettingsDialog::applySettings()
{
    updateSettingsFromUi();
    const QString error = SettingsValidator::firstError(m_currentSettings);
    // An empty message means the record passed. The warning is modal, so the user has read it by
    // the time false is returned.
    if (!error.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("设置错误"), error, QMessageBox::Ok);
        return false;
    }
    saveSettings();
    // Sent after saving, so the announced record has already been handed to the store. Directly
    // connected listeners run before the snapshot and the modified flag are updated below.
    emit settingsApplied(m_currentSettings);
    // From here on Cancel goes back to these values and no longer to the earlier ones.
    m_originalSettings = m_currentSettings;
    m_modified = false;
    m_applyButton->setEnabled(false);
    return true;
}

// The result can be dropped because the dialog stays open either way, and a failure has already
// been shown and leaves Apply enabled.
void RecorderSettingsDialog::onApplySettings()
{
    applySettings();
}

// Saves and announces the record even when nothing was modified, since OK is enabled all the time,
// unlike Apply.
void RecorderSettingsDialog::onOkClicked()
{
    // A record that failed validation was not saved: the dialog stays open
    // with the message rather than closing as if it had been applied.
    if (applySettings())
        accept();
}

// Also reached through Escape. An unmodified dialog closes without a question, because the
// condition stops at the flag before a message box is built. No is the default answer, so pressing
// Enter by reflex does not discard the edits.
void RecorderSettingsDialog::onCancelClicked()
{
    if (m_modified
        && QMessageBox::question(this, QStringLiteral("取消设置"), QStringLiteral("设置已修改，确定要取消吗？"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes)
        return;
    // The device, template and directory slots, a page reset and a failed apply all change the
    // working record ahead of saving, so closing alone would leave those changes in it.
    m_currentSettings = m_originalSettings;
    reject();
}

// Replaces one group of the working record with its defaults. Nothing is saved or announced until
// the settings are applied, so Cancel can still undo the reset.
void RecorderSettingsDialog::onResetCategory()
{
    if (QMessageBox::question(this, QStringLiteral("重置设置"), QStringLiteral("确定要重置当前页面的设置为默认值吗？"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    const Settings defaults = defaultSettings();
    // Relies on the tab order set in setupUi. The presets page has no group in the record and
    // falls to the default branch.
    switch (m_tabWidget->currentIndex()) {
    case 0:
        m_currentSettings.audio = defaults.audio;
        break;
    case 1:
        m_currentSettings.video = defaults.video;
        break;
    case 2:
        m_currentSettings.output = defaults.output;
        break;
    case 3:
        m_currentSettings.advanced = defaults.advanced;
        break;
    default:
        break;
    }
    updateUiFromSettings();
    // Set by hand because filling the controls runs under the updating flag, which suppresses
    // their change handlers. It has to precede updateUiState, which enables Apply from it.
    m_modified = true;
    updateUiState();
}

// Moving between pages changes no setting; it redraws the preview, whose time fields move on to
// the clock's current reading.
void RecorderSettingsDialog::onTabChanged(int)
{
    updateUiState();
}

// Writes the choice to the record right away so that the next timed refill finds it there and
// selects it again. During a refill the guard drops the signal, which would otherwise carry an
// empty text from clearing the combo.
void RecorderSettingsDialog::onAudioDeviceChanged(QString device)
{
    if (m_updating)
        return;
    m_currentSettings.audio.deviceName = device;
    m_modified = true;
    updateUiState();
}

// The video counterpart of onAudioDeviceChanged, with the same guard and the same reason for not
// waiting until apply.
void RecorderSettingsDialog::onVideoDeviceChanged(QString device)
{
    if (m_updating)
        return;
    m_currentSettings.video.deviceName = device;
    m_modified = true;
    updateUiState();
}

void RecorderSettingsDialog::onOutputDirectoryBrowse()
{
    const QString directory = QFileDialog::getExistingDirectory(this, QStringLiteral("选择输出目录"),
                                                                m_currentSettings.output.outputDirectory,
                                                                QFileDialog::ShowDirsOnly);
    // An empty path means the user cancelled the chooser, so the directory and the modified flag
    // stay as they are.
    if (directory.isEmpty())
        return;
    m_currentSettings.output.outputDirectory = directory;
    m_outputDirectoryEdit->setText(directory);
    // The change handler of the edit field normally does this already, but it stays silent when
    // the chosen directory equals the text shown.
    m_modified = true;
    updateUiState();
}

// The record is updated on each keystroke while the preview waits for the timer. By the time it
// fires, previewFileName reads the latest template.
void RecorderSettingsDialog::onFileNameTemplateChanged()
{
    if (m_updating)
        return;
    m_currentSettings.output.fileNameTemplate = m_fileNameTemplateEdit->text();
    markModified();
    // The preview follows 500 ms after the last edit.
    m_previewTimer->start();
}

void RecorderSettingsDialog::updatePreview()
{
    m_fileNamePreviewLabel->setText(previewFileName());
}

// Returns once the user has dismissed the box. Its nested event loop keeps the timers running, so
// a device refill can happen while the message is open.
void RecorderSettingsDialog::showInformation(const QString &title, const QString &text)
{
    QMessageBox::information(this, title, text, QMessageBox::Ok);
}

void RecorderSettingsDialog::onPresetSave()
{
    showInformation(QStringLiteral("预设管理"), QStringLiteral("预设保存功能待实现"));
}

void RecorderSettingsDialog::onPresetLoad()
{
    showInformation(QStringLiteral("预设管理"), QStringLiteral("预设加载功能待实现"));
}

void RecorderSettingsDialog::onPresetDelete()
{
    showInformation(QStringLiteral("预设管理"), QStringLiteral("预设删除功能待实现"));
}

void RecorderSettingsDialog::onPresetExport()
{
    showInformation(QStringLiteral("预设管理"), QStringLiteral("预设导出功能待实现"));
}

void RecorderSettingsDialog::onPresetImport()
{
    showInformation(QStringLiteral("预设管理"), QStringLiteral("预设导入功能待实现"));
}

void RecorderSettingsDialog::onTestAudioDevice()
{
    showInformation(QStringLiteral("设备测试"), QStringLiteral("音频设备测试功能待实现"));
}

void RecorderSettingsDialog::onTestVideoDevice()
{
    showInformation(QStringLiteral("设备测试"), QStringLiteral("视频设备测试功能待实现"));
}

// Runs once on show and then every five seconds, so that devices plugged in or removed while the
// dialog is open appear in the lists.
void RecorderSettingsDialog::refreshDevices()
{
    refreshAudioDevices();
    refreshVideoDevices();
}

// The keep argument refers directly to the device name inside the working record. If the device
// slots ran during the refill, clearing the combo would empty that very string before it is looked
// up.
void RecorderSettingsDialog::refillDeviceCombo(QComboBox *combo, const QStringList &entries, const QString &keep)
{
    // A refill is no choice of the user's: it neither marks the dialog
    // modified nor replaces the record's device. The record's device stays
    // selected while it is listed.
    m_updating = true;
    combo->clear();
    // Adding to an emptied combo selects its first entry. That entry stays selected when the
    // wanted device is not in the list.
    combo->addItems(entries);
    selectText(combo, keep);
    m_updating = false;
}

void RecorderSettingsDialog::refreshAudioDevices()
{
    if (!m_context)
        return;
    const AudioSourceList::Result list = AudioSourceList::query();
    QStringList entries;
    // The description is both what the user sees and what the record stores as the device name, so
    // a device is found again by that exact text.
    for (const AudioSourceList::Source &source : list.sources)
        entries.append(source.description);
    refillDeviceCombo(m_audioDeviceCombo, entries, m_currentSettings.audio.deviceName);
    // Visible when nothing is selected, as with an empty list.
    m_audioDeviceCombo->setPlaceholderText(QStringLiteral("无音频设备"));
    // A failed query puts its error into the tooltip, and the next successful one clears it again.
    m_audioDeviceCombo->setToolTip(list.ok() ? QString() : QStringLiteral("无音频设备: %1").arg(list.error));
}

void RecorderSettingsDialog::refreshVideoDevices()
{
    if (!m_context)
        return;
    // Offers a fixed list instead of a query, but goes through the same refill so that the
    // record's device stays selected and no modification is marked.
    refillDeviceCombo(m_videoDeviceCombo,
                      {QStringLiteral("默认摄像头"), QStringLiteral("USB摄像头"), QStringLiteral("屏幕录制")},
                      m_currentSettings.video.deviceName);
}

// Gives the control that receives the focus when the dialog opens. The indexes follow the tab
// order of setupUi, and the default branch stands for the presets page.
QWidget *RecorderSettingsDialog::firstField() const
{
    switch (m_tabWidget->currentIndex()) {
    case 0:
        return m_audioDeviceCombo;
    case 1:
        return m_videoDeviceCombo;
    case 2:
        return m_outputDirectoryEdit;
    case 3:
        return m_bufferSizeSpin;
    default:
        return m_presetList;
    }
}

void RecorderSettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Fills the lists immediately, since the timer's first tick comes five seconds later. Until
    // this has run the device combos are empty, so applying before the first show would read empty
    // device names.
    refreshDevices();
    // Started on each show, because closing stops it and the same dialog object can be opened
    // again.
    m_deviceRefreshTimer->start();
    firstField()->setFocus(Qt::OtherFocusReason);
}

// Handles the window's own close request, where the question differs from Cancel: Save applies and
// closes, Discard closes without saving, and Cancel keeps the dialog open.
void RecorderSettingsDialog::closeEvent(QCloseEvent *event)
{
    m_deviceRefreshTimer->stop();
    if (m_modified) {
        const auto answer = QMessageBox::question(this, QStringLiteral("保存设置"), QStringLiteral("设置已修改，是否保存？"),
                                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                                  QMessageBox::Save);
        if (answer == QMessageBox::Cancel) {
            // Ignoring the event is what keeps the window open; returning without it would let the
            // close go ahead.
            event->ignore();
            return;
        }
        // As with OK: a record that failed validation keeps the dialog open.
        if (answer == QMessageBox::Save && !applySettings()) {
            event->ignore();
            return;
        }
    }
    // For a visible dialog the base handler calls reject, so this path ends in done as well.
    QDialog::closeEvent(event);
}

void RecorderSettingsDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape is the keyboard's Cancel: it asks about unapplied changes and
    // puts the snapshot back like the button does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Left to QDialog, Escape would reject at once, with neither the question nor the restored
        // snapshot.
        onCancelClicked();
        event->accept();
        return;
    }
    // Other keys keep their usual meaning, among them Enter, which presses the default button.
    QDialog::keyPressEvent(event);
}

// The common exit of OK, Cancel and Escape, and therefore the place to stop the timers.
void RecorderSettingsDialog::done(int result)
{
    // accept() and reject() end here without passing closeEvent.
    m_deviceRefreshTimer->stop();
    // A template edit made just before closing may still have a preview pending, which is of no
    // use once the dialog is hidden.
    m_previewTimer->stop();
    QDialog::done(result);
}
