#pragma once

#include "player/AudioData.h"

#include <QWidget>

#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

class AudioEffectGL;
class OpenGLVideoWidget;
class PlayerController;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

// The room page's embedded player: the picture with a row of controls under
// it, and the playback controller that drives it.
class PlayWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PlayWidget(QWidget *parent = nullptr);
    ~PlayWidget() override;

    // Starts url, or switches to it; the controller ignores a request made
    // while it is still starting.
    void play(const QString &url);

    PlayerController *controller() const { return m_controller.get(); }
    OpenGLVideoWidget *videoWidget() const { return m_videoWidget; }
    AudioEffectGL *visualizationWindow() const { return m_audioEffect; }
    QPushButton *playButton() const { return m_playButton; }
    QComboBox *speedBox() const { return m_speedBox; }
    QSlider *volumeSlider() const { return m_volumeSlider; }

private slots:
    void onPlayPauseClicked();
    void onSpeedChanged(int index);
    void onVolumeChanged(int value);
    void onProgressChanged(int value);

private:
    // Runs on the video play thread: touches only m_videoWidget, which is
    // set before the controller exists and deleted after it.
    void onFrameReady(AVFrame *frame);

    OpenGLVideoWidget *m_videoWidget = nullptr;
    QSlider *m_progressSlider = nullptr;
    QLabel *m_timeLabel = nullptr;
    QPushButton *m_playButton = nullptr;
    QComboBox *m_speedBox = nullptr;
    QSlider *m_volumeSlider = nullptr;
    QLabel *m_volumeLabel = nullptr;
    AudioEffectGL *m_audioEffect = nullptr;
    std::unique_ptr<PlayerController> m_controller;
};
