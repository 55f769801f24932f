/*
 * Lays out the picture with its play, speed and volume controls and ties them in both directions
 * to a PlayerController. User input goes through the slots to the controller; the controller's
 * signals come back to set the button text, the volume slider, the speed box and the
 * visualization. Frames take a path of their own, from the emitting thread straight into the video
 * widget as cloned references. The controller is therefore made after the widgets and destroyed
 * before them.
 */
#include "player/PlayWidget.h"

#include "player/AudioEffectGL.h"
#include "player/OpenGLVideoWidget.h"
#include "player/PlayerController.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

PlayWidget::PlayWidget(QWidget *parent)
    : QWidget(parent)
{
    m_videoWidget = new OpenGLVideoWidget(this);
    m_progressSlider = new QSlider(Qt::Horizontal, this);
    m_timeLabel = new QLabel(QStringLiteral("00:00/00:00"), this);
    m_playButton = new QPushButton(QStringLiteral("播放"), this);
    m_speedBox = new QComboBox(this);
    m_speedBox->addItems({QStringLiteral("0.5x"), QStringLiteral("1.0x"), QStringLiteral("1.5x"),
                          QStringLiteral("2.0x")});
    m_speedBox->setCurrentIndex(1);
    m_volumeSlider = new QSlider(Qt::Horizontal, this);
    m_volumeSlider->setRange(0, 100);
    // Set before valueChanged is connected below, so this starting value does not reach the
    // controller.
    m_volumeSlider->setValue(0);
    m_volumeLabel = new QLabel(QStringLiteral("音量"), this);
    m_audioEffect = new AudioEffectGL(this);
    m_audioEffect->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_videoWidget, 5);
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(m_progressSlider, 8);
    progressRow->addWidget(m_timeLabel, 2);
    layout->addLayout(progressRow);
    auto *controls = new QHBoxLayout;
    controls->addWidget(m_playButton, 0);
    controls->addWidget(new QLabel(QStringLiteral("倍速:"), this), 0);
    controls->addWidget(m_speedBox, 0);
    controls->addWidget(m_volumeLabel, 0);
    controls->addWidget(m_volumeSlider, 0);
    layout->addLayout(controls);

    connect(m_playButton, &QPushButton::clicked, this, &PlayWidget::onPlayPauseClicked);
    connect(m_speedBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PlayWidget::onSpeedChanged);
    connect(m_volumeSlider, &QSlider::valueChanged, this, &PlayWidget::onVolumeChanged);

    m_controller = std::make_unique<PlayerController>();
    PlayerController *c = m_controller.get();
    // A direct connection runs the lambda on the emitting thread, so the lent frame is cloned
    // before the emit returns; a queued call could find it already released.
    connect(c, &PlayerController::frameReady, this, [this](AVFrame *frame) { onFrameReady(frame); },
            Qt::DirectConnection);
    connect(c, &PlayerController::audioData, this, [this](const AudioData &data) {
        if (m_audioEffect)
            m_audioEffect->setAudioData(data);
    });
    connect(c, &PlayerController::videoStopped, this,
            [this] { m_videoWidget->showEndTip(QStringLiteral("播放结束啦~")); });
    // A moved slider emits valueChanged, so the volume also goes back through onVolumeChanged: 0.5
    // sets 50, which returns as 0.5. Setting an unchanged value emits nothing, which ends the
    // round trip.
    connect(c, &PlayerController::updatePlayControlVolume, this,
            [this] { m_volumeSlider->setValue(int(m_controller->volume() * 100)); });
    // Every stream starts at normal speed; the box says so again.
    connect(c, &PlayerController::startToPlaySignal, this, [this] {
        // Without the blocker, going back from 2.0x would run onSpeedChanged and send the
        // controller a speed the user did not choose.
        const QSignalBlocker block(m_speedBox);
        m_speedBox->setCurrentIndex(1);
    });
    connect(c, &PlayerController::updatePlayControlStatus, this, [this] {
        m_playButton->setText(m_controller->isPaused() ? QStringLiteral("播放") : QStringLiteral("暂停"));
    });
}

PlayWidget::~PlayWidget()
{
    // The controller first: once it is gone no frame or sample block can
    // reach the widgets below.
    m_controller.reset();
    // A deleted child leaves its parent's child list, so the QWidget destructor does not delete
    // these two a second time.
    delete m_audioEffect;
    m_audioEffect = nullptr;
    delete m_videoWidget;
    m_videoWidget = nullptr;
}

void PlayWidget::play(const QString &url)
{
    if (m_controller)
        m_controller->startPlay(url);
}

void PlayWidget::onFrameReady(AVFrame *frame)
{
    // The controller's frame is lent; the widget gets a reference of its own.
    AVFrame *copy = av_frame_clone(frame);
    // Null when the clone cannot be allocated; that one frame is dropped.
    if (!copy)
        return;
    if (m_videoWidget && copy->data[0] && copy->width > 0 && copy->height > 0)
        m_videoWidget->Render(copy);  // takes the copy
    else
        av_frame_free(&copy);
}

void PlayWidget::onPlayPauseClicked()
{
    if (m_controller)
        m_controller->togglePause();
}

void PlayWidget::onSpeedChanged(int index)
{
    // The cases follow the order in which the constructor fills the box; index 1, and -1 for no
    // selection, keep 1.0.
    double speed = 1.0;
    switch (index) {
    case 0: speed = 0.5; break;
    case 2: speed = 1.5; break;
    case 3: speed = 2.0; break;
    default: break;
    }
    if (m_controller)
        m_controller->setSpeed(speed);
}

void PlayWidget::onVolumeChanged(int value)
{
    // The float divisor matters: 75 gives 0.75, where an integer division would give 0.
    if (m_controller)
        m_controller->setVolume(value / 100.0f);
}

void PlayWidget::onProgressChanged(int)
{
}
