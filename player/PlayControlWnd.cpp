/*
 * Builds the control bar and turns slider positions and check box state into the numbers its
 * signals carry. User input comes in through the connections made at the end of the constructor
 * and goes out as signals; the code here does not act on the playback itself. The owner sends
 * state back through setTotalTime, update_play_time, setPaused and resetSpeed. The order matters
 * for the first two: update_play_time clamps to the duration that setTotalTime stored.
 */
#include "player/PlayControlWnd.h"

#include "player/ClickableSlider.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The slider counts thousandths of the duration, however long the media is. seekRequested carries
// the maximum along, so a receiver need not know this number.
constexpr int kProgressMax = 1000;
constexpr int kSpeedMin = 1;
constexpr int kSpeedMax = 7;
constexpr int kSpeedNormal = 3;  // 1.00x
} // namespace

PlayControlWnd::PlayControlWnd(QWidget *parent)
    : QWidget(parent)
{
    m_playButton = new QPushButton(tr("Play"), this);
    m_playButton->setObjectName(QStringLiteral("playButton"));
    m_stopButton = new QPushButton(tr("Stop"), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_progressSlider = new ClickableSlider(Qt::Horizontal, this);
    m_progressSlider->setObjectName(QStringLiteral("progressSlider"));
    m_progressSlider->setRange(0, kProgressMax);
    m_progressSlider->setSingleStep(kProgressMax / 100);
    m_progressSlider->setPageStep(kProgressMax / 20);
    m_progressSlider->setAccessibleName(tr("Position"));
    m_timeLabel = new QLabel(timeText(0), this);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    m_speedSlider = new QSlider(Qt::Horizontal, this);
    m_speedSlider->setObjectName(QStringLiteral("speedSlider"));
    m_speedSlider->setRange(kSpeedMin, kSpeedMax);
    m_speedSlider->setPageStep(1);
    m_speedSlider->setValue(kSpeedNormal);
    m_speedSlider->setFixedWidth(100);
    m_speedSlider->setAccessibleName(tr("Speed"));
    m_speedLabel = new QLabel(this);
    m_speedLabel->setObjectName(QStringLiteral("speedLabel"));
    m_muteBox = new QCheckBox(tr("Mute"), this);
    m_muteBox->setObjectName(QStringLiteral("muteBox"));
    m_volumeLabel = new QLabel(tr("Volume"), this);
    m_volumeLabel->setObjectName(QStringLiteral("volumeLabel"));
    m_volumeSlider = new QSlider(Qt::Horizontal, this);
    m_volumeSlider->setObjectName(QStringLiteral("volumeSlider"));
    m_volumeSlider->setRange(0, 100);
    m_volumeSlider->setSingleStep(5);
    m_volumeSlider->setPageStep(10);
    m_volumeSlider->setValue(100);
    m_volumeSlider->setFixedWidth(100);
    m_volumeSlider->setAccessibleName(tr("Volume"));
    m_volumeLabel->setBuddy(m_volumeSlider);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(m_progressSlider, 1);
    progressRow->addWidget(m_timeLabel);
    layout->addLayout(progressRow);
    auto *controls = new QHBoxLayout;
    controls->addWidget(m_playButton);
    controls->addWidget(m_stopButton);
    controls->addStretch(1);
    controls->addWidget(m_speedSlider);
    controls->addWidget(m_speedLabel);
    controls->addSpacing(12);
    controls->addWidget(m_muteBox);
    controls->addWidget(m_volumeLabel);
    controls->addWidget(m_volumeSlider);
    layout->addLayout(controls);

    // Each call puts its second widget right after its first, so the pairs must be made in this
    // order to form one chain.
    setTabOrder(m_playButton, m_stopButton);
    setTabOrder(m_stopButton, m_progressSlider);
    setTabOrder(m_progressSlider, m_speedSlider);
    setTabOrder(m_speedSlider, m_muteBox);
    setTabOrder(m_muteBox, m_volumeSlider);

    // The slider got its value before anything was connected, so the speed label is still empty
    // and has to be filled by hand.
    speed_changed(m_speedSlider->value());
    connect(m_playButton, &QPushButton::clicked, this, &PlayControlWnd::playPauseClicked);
    connect(m_stopButton, &QPushButton::clicked, this, &PlayControlWnd::stopClicked);
    // Seeking hangs on onClick, not on valueChanged: update_play_time moves this slider too, and
    // each of those moves would otherwise ask for a seek.
    connect(m_progressSlider, &ClickableSlider::onClick, this,
            [this](int value) { emit seekRequested(value, m_progressSlider->maximum()); });
    connect(m_speedSlider, &QSlider::valueChanged, this, [this](int value) {
        speed_changed(value);
        emit speedFactorChanged(speedFactor());
    });
    connect(m_muteBox, &QCheckBox::toggled, this, [this](bool on) { volume_muted(on ? 1 : 0); });
    connect(m_volumeSlider, &QSlider::valueChanged, this, [this] { emit volumeChanged(volume()); });
}

// Splits seconds by whole division: 3725 gives h = 1, m = 62 - 60 = 2 and s = 5, so "01:02:05".
// Expects c >= 0; update_play_time clamps before calling.
QString PlayControlWnd::timeText(qint64 c)
{
    const qint64 h = c / 3600;
    const qint64 m = c / 60 - h * 60;
    const qint64 s = c % 60;
    auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(two(h), two(m), two(s));
    return QStringLiteral("%1:%2").arg(two(m), two(s));
}

// Only stores the parts. The label and the slider follow at the next update_play_time.
void PlayControlWnd::setTotalTime(qint64 hours, qint64 minutes, qint64 seconds)
{
    m_hours = hours;
    m_minutes = minutes;
    m_seconds = seconds;
}

void PlayControlWnd::update_play_time(qint64 seconds)
{
    const qint64 total = totalSeconds();
    // Limits the time to 0..total. With a total of 0 the label therefore stays at "00:00",
    // whatever time comes in.
    const qint64 c = static_cast<qint64>(std::min<double>(total, std::max<double>(seconds, 0)));
    m_timeLabel->setText(timeText(c));
    // Scales to the slider's range: 50 s of 200 s gives 1000 * 50 / 200 = 250. The test for total
    // > 0 keeps a live stream from dividing by zero.
    const int position =
        total > 0 ? static_cast<int>(double(m_progressSlider->maximum()) * std::min(total, c) / total) : 0;
    m_progressSlider->setValue(position);
}

// The button names what a click will do, not the present state, hence "Play" while paused.
void PlayControlWnd::setPaused(bool paused)
{
    m_playButton->setText(paused ? tr("Play") : tr("Pause"));
}

bool PlayControlWnd::isMuted() const
{
    return m_muteBox->isChecked();
}

// Reached from the check box and, as a public slot, from outside; both ways leave the box, slider
// and label in step.
void PlayControlWnd::volume_muted(int mute)
{
    m_volumeSlider->setEnabled(mute == 0);
    m_volumeLabel->setEnabled(mute == 0);
    {
        // Without the blocker a call from outside would toggle the box, come back here through
        // toggled and report the volume twice.
        const QSignalBlocker block(m_muteBox);
        m_muteBox->setChecked(mute != 0);
    }
    // Must follow setChecked, since volume() reads the box.
    emit volumeChanged(volume());
}

void PlayControlWnd::resetSpeed()
{
    // Keeps valueChanged from reporting a new factor. That also skips the label update wired to
    // it, so speed_changed is called directly.
    const QSignalBlocker block(m_speedSlider);
    m_speedSlider->setValue(kSpeedNormal);
    speed_changed(kSpeedNormal);
}

// Writes the label only; it neither moves the slider nor emits. On the slider's range 1..7 the
// remainder by 8 changes nothing: 7 gives 6 * 0.25 + 0.5 = "2.00x".
void PlayControlWnd::speed_changed(int speed)
{
    const double factor = ((speed % (m_speedSlider->maximum() + 1)) - 1) * 0.25 + 0.5;
    m_speedLabel->setText(QString::number(factor, 'f', 2) + QLatin1Char('x'));
}

// Must use the same steps as speed_changed, or the label and the reported factor would differ.
// Position 3 gives 2 * 0.25 + 0.5 = 1.0.
double PlayControlWnd::speedFactor() const
{
    return (m_speedSlider->value() - 1) * 0.25 + 0.5;
}

float PlayControlWnd::volume() const
{
    return isMuted() ? 0.0f : m_volumeSlider->value() / 100.0f;
}
