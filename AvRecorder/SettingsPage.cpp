/*
 * Builds the settings dialog and moves values between its controls and the caller's record. The
 * constructor fills the controls from the record, turning bit/s into kbit/s, and apply() turns
 * them back; between those two points the record is untouched. Encoder names come from the same
 * usable lists that supply the defaults, so index 0 is also the default choice. The record's live
 * address and live name have no control here and keep their values.
 */
#include "AvRecorder/SettingsPage.h"

#include "AvRecorder/AvRecorderSettings.h"
#include "AvRecorder/encoder/AudioEncoder.h"
#include "AvRecorder/encoder/VideoEncoder.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <climits>
#include <string>
#include <vector>

namespace {

const QString kBitrateTip = QStringLiteral("越高的比特率越清晰, 但越占用硬件资源");

// A row of a label (which carries the tooltip) and its control.
QHBoxLayout *row(const QString &text, const QString &tip, QWidget *control, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setToolTip(tip);
    label->setBuddy(control);
    // Created without a parent because the group's layout adopts it in addLayout. The label and
    // control belong to the parent widget, so the row owns no widgets.
    auto *layout = new QHBoxLayout;
    layout->addWidget(label);
    layout->addWidget(control);
    return layout;
}

QSpinBox *spinBox(int minimum, int maximum, int value, QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    box->setRange(minimum, maximum);
    box->setValue(value);  // brought into the range by the box
    return box;
}

// One item per usable name (or the fallback alone); the current one is the
// record's name when offered, else the first.
void fillEncoders(QComboBox *box, const std::vector<std::string> &usable, const char *fallback,
                  const std::string &current)
{
    // The box never stays empty: with no usable encoder the fallback name is its one item, so
    // apply() has a name to write.
    if (usable.empty()) {
        box->addItem(QString::fromLatin1(fallback));
    } else {
        for (const std::string &name : usable)
            box->addItem(QString::fromStdString(name));
    }
    // findText gives -1 when the record's codec is not on offer. The first item is then shown, and
    // the next apply() replaces the record's codec with it.
    const int index = box->findText(QString::fromStdString(current), Qt::MatchExactly | Qt::MatchCaseSensitive);
    box->setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace

int SettingsPage::maxKiloBits()
{
    // With a 32-bit int this is 2147483: times 1000 gives 2147483000, which fits, while 2147484
    // times 1000 would overflow.
    return INT_MAX / 1000;
}

SettingsPage::SettingsPage(AvRecorderSettings &settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setWindowTitle(QStringLiteral("Settings"));
    // Substituted through fontconfig where the family is not installed.
    setFont(QFont(QStringLiteral("Microsoft Yahei")));

    auto *videoGroup = new QGroupBox(QStringLiteral("视频"), this);
    // Integer division drops anything below 1 kbit/s: 160500 bit/s would show as 160 and be
    // written back as 160000, even if the user changed nothing.
    m_videoBitrate = spinBox(0, maxKiloBits(), settings.video.bitrate / 1000, videoGroup);
    // The panel's preview interval divides by the frame rate.
    m_fps = spinBox(1, 120, settings.video.fps, videoGroup);
    // A width or height of zero or less counts as unset and shows the 1920x1080 default. Other
    // values are clamped by the box, so a width of 100 shows as 160.
    m_width = spinBox(160, 7680, settings.video.width > 0 ? settings.video.width : 1920, videoGroup);
    m_height = spinBox(120, 4320, settings.video.height > 0 ? settings.video.height : 1080, videoGroup);
    m_videoEncoder = new QComboBox(videoGroup);
    fillEncoders(m_videoEncoder, Encoder<MediaType::VIDEO>::GetUsableEncoders(), "libx264", settings.video.codec);
    auto *videoLayout = new QVBoxLayout(videoGroup);
    videoLayout->addLayout(row(QStringLiteral("比特率(kB):"), kBitrateTip, m_videoBitrate, videoGroup));
    videoLayout->addLayout(
        row(QStringLiteral("帧率:"), QStringLiteral("越高的帧率越流畅, 但越占用硬件资源"), m_fps, videoGroup));
    videoLayout->addLayout(row(QStringLiteral("分辨率-宽:"),
                               QStringLiteral("输出视频宽度，建议与屏幕或窗口比例一致"), m_width, videoGroup));
    videoLayout->addLayout(row(QStringLiteral("分辨率-高:"),
                               QStringLiteral("输出视频高度，建议与屏幕或窗口比例一致"), m_height, videoGroup));
    videoLayout->addLayout(row(QStringLiteral("编码器:"),
                               QStringLiteral("libx264 为软件编码, CPU占用高但兼容性强, 其他为硬件编码, "
                                              "效果与软件编码相反"),
                               m_videoEncoder, videoGroup));

    auto *audioGroup = new QGroupBox(QStringLiteral("音频"), this);
    m_audioBitrate = spinBox(0, maxKiloBits(), settings.audio.bitrate / 1000, audioGroup);
    m_audioEncoder = new QComboBox(audioGroup);
    fillEncoders(m_audioEncoder, Encoder<MediaType::AUDIO>::GetUsableEncoders(), "aac", settings.audio.codec);
    auto *audioLayout = new QVBoxLayout(audioGroup);
    audioLayout->addLayout(row(QStringLiteral("比特率(kB):"), kBitrateTip, m_audioBitrate, audioGroup));
    audioLayout->addLayout(row(QStringLiteral("编码器:"),
                               QStringLiteral("aac 兼容性最好；opus 音质高但需容器/推流支持；mp3 不建议用于flv"),
                               m_audioEncoder, audioGroup));

    auto *outputGroup = new QGroupBox(QStringLiteral("输出"), this);
    m_outputDir = new QLineEdit(QString::fromStdString(settings.outputDir), outputGroup);
    m_choose = new QPushButton(QStringLiteral("选择"), outputGroup);
    // Push buttons in a dialog are auto-default unless told otherwise, and would take the Enter
    // key from the "确定" button when focused.
    m_choose->setAutoDefault(false);
    auto *outputLayout = new QHBoxLayout(outputGroup);
    outputLayout->addWidget(m_outputDir);
    outputLayout->addWidget(m_choose);

    m_defaults = new QPushButton(QStringLiteral("最佳默认"), this);
    m_apply = new QPushButton(QStringLiteral("应用"), this);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    for (QPushButton *b : {m_defaults, m_apply, m_cancel})
        b->setAutoDefault(false);
    // Enter in any field means "确定"; Escape closes like "取消".
    m_ok->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->setAlignment(Qt::AlignRight);
    buttons->addWidget(m_defaults);
    // The stretch takes the spare width, keeping the defaults button apart from the three that
    // apply or close.
    buttons->addStretch();
    buttons->addWidget(m_apply);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(videoGroup);
    layout->addWidget(audioGroup);
    layout->addWidget(outputGroup);
    layout->addLayout(buttons);

    // The buttons act on release, and several handlers read or change the controls created above,
    // so the connections come after all of them exist.
    connect(m_apply, &QPushButton::released, this, &SettingsPage::apply);
    connect(m_ok, &QPushButton::released, this, [this] {
        apply();
        close();
    });
    // Closing skips apply(), so unapplied edits are dropped. Values written by an earlier "应用"
    // stay in the record; nothing is rolled back.
    connect(m_cancel, &QPushButton::released, this, &QDialog::close);
    connect(m_defaults, &QPushButton::released, this, &SettingsPage::bestDefaults);
    connect(m_choose, &QPushButton::released, this, &SettingsPage::chooseDirectory);

    m_videoBitrate->setFocus();
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::apply()
{
    // The spin boxes stop at maxKiloBits(), so the products fit an int.
    m_settings.video.bitrate = m_videoBitrate->value() * 1000;
    m_settings.video.fps = m_fps->value();
    // The item text is the encoder name itself, so it goes into the record without any mapping.
    m_settings.video.codec = m_videoEncoder->currentText().toStdString();
    m_settings.video.width = m_width->value();
    m_settings.video.height = m_height->value();
    m_settings.audio.bitrate = m_audioBitrate->value() * 1000;
    m_settings.audio.codec = m_audioEncoder->currentText().toStdString();
    // The path is stored as typed, encoded as UTF-8.
    m_settings.outputDir = m_outputDir->text().toStdString();
}

void SettingsPage::bestDefaults()
{
    // Only the controls change; the record follows at the next apply.
    if (m_videoEncoder->count() > 0)
        m_videoEncoder->setCurrentIndex(0);
    // Item 0 is the first usable encoder or the fallback, the same choice AvRecorderSettings makes
    // for its default codec.
    if (m_audioEncoder->count() > 0)
        m_audioEncoder->setCurrentIndex(0);
    // These repeat the numbers in AvRecorderSettings::Defaults(), with bit rates in kbit/s: 8000
    // stands for 8000000 and 160 for 160000. Change both places together. The output directory is
    // left as it is.
    m_width->setValue(1920);
    m_height->setValue(1080);
    m_fps->setValue(30);
    m_videoBitrate->setValue(8000);
    m_audioBitrate->setValue(160);
}

void SettingsPage::chooseDirectory()
{
    // Cancelling the chooser returns an empty string, and the field then keeps its text. A chosen
    // directory reaches the record at the next apply().
    const QString dir = QFileDialog::getExistingDirectory(
        this, QStringLiteral("选择输出目录"), QStringLiteral("./"),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (!dir.isEmpty())
        m_outputDir->setText(dir);
}
