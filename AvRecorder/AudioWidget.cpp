/*
 * Turns the mute box and the volume spin box into one factor: either control reports it through
 * SetVolumeScale, and volumeScale() works out the same value from the widgets on request. The spin
 * box is disabled while muted, so the user cannot send a non-zero factor past the mute.
 */
#include "AvRecorder/AudioWidget.h"

#include "AvRecorder/AudioRender.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>

AudioWidget::AudioWidget(QWidget *parent)
    : QWidget(parent)
    , m_name(new QLabel(this))
    , m_render(new AudioRender(this))
    , m_mute(new QCheckBox(QStringLiteral("静音"), this))
    , m_volume(new QDoubleSpinBox(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_name);
    m_render->setMaximumHeight(14);
    m_render->setMinimumWidth(60);
    m_render->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(m_render, 1);
    layout->addWidget(m_mute);
    auto *volumeLabel = new QLabel(QStringLiteral("调幅:"), this);
    volumeLabel->setBuddy(m_volume);
    layout->addWidget(volumeLabel);
    // Maximum, step and decimals stay Qt's (99.99, 1.0, 2).
    m_volume->setMinimum(0);
    m_volume->setValue(1);
    m_volume->setFixedHeight(18);
    m_volume->setMaximumWidth(48);
    layout->addWidget(m_volume);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // Unmuting sends the spin box's value again, so a factor of 0.5 set before muting comes back
    // as 0.5. Connected before the setChecked() below, because that call relies on this handler to
    // disable the spin box.
    connect(m_mute, &QCheckBox::stateChanged, this, [this](int state) {
        if (state == Qt::Checked) {
            emit SetVolumeScale(0.0f);
            m_volume->setEnabled(false);
        } else {
            m_volume->setEnabled(true);
            emit SetVolumeScale(float(m_volume->value()));
        }
    });
    connect(m_volume, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this](double value) { emit SetVolumeScale(float(value)); });
    // Built muted: this emits 0 before anybody is connected.
    m_mute->setChecked(true);
}

AudioWidget::~AudioWidget() = default;

float AudioWidget::volumeScale() const
{
    return m_mute->isChecked() ? 0.0f : float(m_volume->value());
}
