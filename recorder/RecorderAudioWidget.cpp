/*
 * Builds the row of sound input controls and mirrors volume, mute state and chosen device in
 * fields behind a mutex. User changes run the handlers, which store the new value under the lock
 * and emit a signal. reloadDevices refills the list with the combo box's signals blocked and then
 * calls the device handler itself if the choice changed. The update methods go the other way: they
 * copy a field out under the lock, release it and only then touch the controls.
 */
#include "recorder/RecorderAudioWidget.h"

#include "platform/AudioSourceList.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutexLocker>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace {

// Item data of the device list besides the shown text.
enum DeviceRole {
    SourceNameRole = Qt::UserRole,
    SampleRateRole,
    ChannelsRole,
    BitDepthRole,
};

} // namespace

RecorderAudioWidget::RecorderAudioWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    m_deviceInfoWidget = new QLabel(QStringLiteral("音频设备:"), this);
    m_deviceInfoWidget->setObjectName(QStringLiteral("deviceInfo"));
    m_deviceCombo = new QComboBox(this);
    m_deviceCombo->setObjectName(QStringLiteral("deviceCombo"));
    m_deviceCombo->setMinimumWidth(160);
    m_deviceInfoWidget->setBuddy(m_deviceCombo);

    m_muteButton = new QPushButton(this);
    m_muteButton->setObjectName(QStringLiteral("muteButton"));
    m_muteButton->setCheckable(true);

    m_volumeSlider = new QSlider(Qt::Horizontal, this);
    m_volumeSlider->setObjectName(QStringLiteral("volumeSlider"));
    m_volumeSlider->setRange(0, 100);
    m_volumeSlider->setSingleStep(1);
    m_volumeSlider->setPageStep(10);
    // Set before the signals are connected, so this does not run onVolumeSliderChanged; 100
    // matches the initial m_currentVolume of 1.0.
    m_volumeSlider->setValue(100);
    m_volumeSlider->setAccessibleName(QStringLiteral("音量"));
    m_volumeLabel = new QLabel(QStringLiteral("100%"), this);
    m_volumeLabel->setObjectName(QStringLiteral("volumeLabel"));
    m_volumeLabel->setMinimumWidth(40);

    m_settingsButton = new QPushButton(QStringLiteral("设置"), this);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));

    layout->addWidget(m_deviceInfoWidget);
    layout->addWidget(m_deviceCombo, 1);
    layout->addWidget(m_muteButton);
    layout->addWidget(m_volumeSlider, 1);
    layout->addWidget(m_volumeLabel);
    layout->addWidget(m_settingsButton);

    // Clicking the mute button toggles it; the handler decides the state.
    connect(m_muteButton, &QPushButton::clicked, this, &RecorderAudioWidget::onMuteButtonClicked);
    connect(m_volumeSlider, &QSlider::valueChanged, this, &RecorderAudioWidget::onVolumeSliderChanged);
    connect(m_deviceCombo, &QComboBox::currentTextChanged, this, &RecorderAudioWidget::onDeviceComboChanged);
    connect(m_settingsButton, &QPushButton::clicked, this, &RecorderAudioWidget::onSettingsButtonClicked);

    // Both need the controls built above. The mute button has no text until updateMuteButton gives
    // it one.
    updateMuteButton();
    reloadDevices();
}

double RecorderAudioWidget::volume() const
{
    QMutexLocker lock(&m_widgetMutex);
    return m_currentVolume;
}

bool RecorderAudioWidget::muted() const
{
    QMutexLocker lock(&m_widgetMutex);
    return m_isMuted;
}

QString RecorderAudioWidget::currentDevice() const
{
    QMutexLocker lock(&m_widgetMutex);
    return m_currentDevice;
}

QString RecorderAudioWidget::currentSourceName() const
{
    // Unlike the other getters this reads the combo box, not a guarded field, so it belongs on the
    // GUI thread. Without a current item the data is an invalid QVariant, which converts to an
    // empty string.
    return m_deviceCombo->currentData(SourceNameRole).toString();
}

void RecorderAudioWidget::reloadDevices()
{
    const AudioSourceList::Result list = AudioSourceList::query();
    // Read before clear() below drops the items together with their data.
    const QString keep = m_deviceCombo->currentData(SourceNameRole).toString();
    {
        // The refill is no choice of the user's: the one change that counts
        // is reported below.
        const QSignalBlocker blocker(m_deviceCombo);
        m_deviceCombo->clear();
        for (const AudioSourceList::Source &source : list.sources) {
            m_deviceCombo->addItem(source.description);
            const int i = m_deviceCombo->count() - 1;
            m_deviceCombo->setItemData(i, source.name, SourceNameRole);
            m_deviceCombo->setItemData(i, source.sampleRate, SampleRateRole);
            m_deviceCombo->setItemData(i, source.channels, ChannelsRole);
            m_deviceCombo->setItemData(i, source.bitsPerSample, BitDepthRole);
        }
        // The source is found again by the server's name, not by the shown description. If it is
        // gone, the server's default is taken, then the first entry, and -1 for an empty list.
        int index = m_deviceCombo->findData(keep, SourceNameRole);
        if (index < 0)
            index = m_deviceCombo->findData(list.defaultSource, SourceNameRole);
        m_deviceCombo->setCurrentIndex(index >= 0 ? index : (m_deviceCombo->count() > 0 ? 0 : -1));
    }
    m_deviceCombo->setPlaceholderText(QStringLiteral("无音频设备"));
    m_deviceCombo->setToolTip(list.ok() ? QString() : QStringLiteral("无音频设备: %1").arg(list.error));
    // The blocked signals reported nothing, so a changed text is passed on by hand. An empty list
    // is passed on even if the text was empty before, which sets the format fields to 0 and renews
    // the tooltip.
    if (m_deviceCombo->currentText() != currentDevice() || m_deviceCombo->count() == 0)
        onDeviceComboChanged(m_deviceCombo->currentText());
}

void RecorderAudioWidget::onVolumeSliderChanged(int value)
{
    m_updatingFromSlider = true;
    const double v = std::clamp(value / 100.0, 0.0, 1.0);
    {
        QMutexLocker lock(&m_widgetMutex);
        // Neighbouring slider positions are 0.01 apart, so each real step passes this threshold,
        // while an unchanged value emits nothing.
        if (std::fabs(m_currentVolume - v) >= 0.001) {
            m_currentVolume = v;
            if (!m_updatingFromSlider)
                QMetaObject::invokeMethod(this, "updateVolumeDisplay", Qt::QueuedConnection);
            emit volumeChanged(v);
        }
    }
    if (m_volumeLabel)
        m_volumeLabel->setText(QStringLiteral("%1%").arg(value));
    m_updatingFromSlider = false;
}

void RecorderAudioWidget::onMuteButtonClicked()
{
    QMutexLocker lock(&m_widgetMutex);
    m_isMuted = !m_isMuted;
    // Queued because updateMuteButton locks m_widgetMutex itself: called directly from here it
    // would deadlock, as the mutex is not recursive.
    QMetaObject::invokeMethod(this, "updateMuteButton", Qt::QueuedConnection);
    emit mutedChanged(m_isMuted);
}

void RecorderAudioWidget::onDeviceComboChanged(QString device)
{
    {
        QMutexLocker lock(&m_widgetMutex);
        m_currentDevice = device;
        // The format the server keeps the chosen source in.
        const int index = m_deviceCombo->findText(device, Qt::MatchExactly);
        // A text that is not in the list, such as the empty one, leaves all three format fields at
        // 0.
        m_deviceSampleRate = index >= 0 ? m_deviceCombo->itemData(index, SampleRateRole).toInt() : 0;
        m_deviceChannels = index >= 0 ? m_deviceCombo->itemData(index, ChannelsRole).toInt() : 0;
        m_deviceBitDepth = index >= 0 ? m_deviceCombo->itemData(index, BitDepthRole).toInt() : 0;
    }
    // Outside the locked block, since updateDeviceTooltip takes the same mutex. deviceChanged is
    // emitted unlocked too, so its receivers may call currentDevice().
    updateDeviceTooltip();
    emit deviceChanged(device);
}

void RecorderAudioWidget::onSettingsButtonClicked()
{
    emit audioSettingsRequested();
}

void RecorderAudioWidget::updateVolumeAnimation()
{
}

void RecorderAudioWidget::updateDeviceTooltip()
{
    QString text;
    {
        QMutexLocker lock(&m_widgetMutex);
        text = m_currentDevice.isEmpty() ? QStringLiteral("无音频设备")
                                         : QStringLiteral("%1 | %2Hz %3ch %4bit")
                                               .arg(m_currentDevice)
                                               .arg(m_deviceSampleRate)
                                               .arg(m_deviceChannels)
                                               .arg(m_deviceBitDepth);
    }
    if (m_deviceInfoWidget)
        m_deviceInfoWidget->setToolTip(text);
}

void RecorderAudioWidget::updateMuteButton()
{
    bool isMuted;
    {
        QMutexLocker lock(&m_widgetMutex);
        isMuted = m_isMuted;
    }
    // setChecked can emit toggled but not clicked, so this does not run onMuteButtonClicked again.
    m_muteButton->setChecked(isMuted);
    m_muteButton->setText(isMuted ? QStringLiteral("取消静音") : QStringLiteral("静音"));
}

void RecorderAudioWidget::updateVolumeDisplay()
{
    double volume;
    {
        QMutexLocker lock(&m_widgetMutex);
        volume = m_currentVolume;
    }
    // Rounded, not truncated: 0.29 * 100.0 comes out just below 29 in floating point, and a plain
    // cast would show 28.
    const int value = int(std::lround(volume * 100.0));
    {
        // With signals blocked, setValue does not come back through onVolumeSliderChanged, which
        // is why the label is written separately below.
        const QSignalBlocker blocker(m_volumeSlider);
        m_volumeSlider->setValue(value);
    }
    if (m_volumeLabel)
        m_volumeLabel->setText(QStringLiteral("%1%").arg(value));
}
