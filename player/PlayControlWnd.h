#pragma once

#include <QWidget>

class ClickableSlider;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

// The standalone player's control bar: play/pause and stop, the progress
// slider with the play time, the speed slider, mute and volume. It only
// shows and reports; its owner drives the playback. GUI thread only.
class PlayControlWnd : public QWidget
{
    Q_OBJECT
public:
    explicit PlayControlWnd(QWidget *parent = nullptr);

    // "mm:ss", or "hh:mm:ss" from one hour on; every number two digits at least.
    static QString timeText(qint64 seconds);

    // The media's duration; 0 when it has none (a live stream).
    void setTotalTime(qint64 hours, qint64 minutes, qint64 seconds);
    qint64 totalSeconds() const { return (m_hours * 60 + m_minutes) * 60 + m_seconds; }
    void update_play_time(qint64 seconds);
    // Text of the play button: whether the playback is paused now.
    void setPaused(bool paused);
    bool isMuted() const;
    // Back to normal speed without reporting it: each playback starts so.
    void resetSpeed();
    // Speed factor of the speed slider's position (0.5 to 2.0 on 1..7).
    double speedFactor() const;
    // Volume as the bar asks for it: 0 while muted, else the slider / 100.
    float volume() const;

    QPushButton *playButton() const { return m_playButton; }
    QPushButton *stopButton() const { return m_stopButton; }
    ClickableSlider *progressSlider() const { return m_progressSlider; }
    QLabel *timeLabel() const { return m_timeLabel; }
    QSlider *speedSlider() const { return m_speedSlider; }
    QLabel *speedLabel() const { return m_speedLabel; }
    QCheckBox *muteBox() const { return m_muteBox; }
    QSlider *volumeSlider() const { return m_volumeSlider; }
    QLabel *volumeLabel() const { return m_volumeLabel; }

public slots:
    void volume_muted(int mute);
    void speed_changed(int speed);

signals:
    void playPauseClicked();
    void stopClicked();
    // The user put the progress slider at value of maximum.
    void seekRequested(int value, int maximum);
    void speedFactorChanged(double factor);
    void volumeChanged(float volume);

private:
    QPushButton *m_playButton = nullptr;
    QPushButton *m_stopButton = nullptr;
    ClickableSlider *m_progressSlider = nullptr;
    QLabel *m_timeLabel = nullptr;
    QSlider *m_speedSlider = nullptr;
    QLabel *m_speedLabel = nullptr;
    QCheckBox *m_muteBox = nullptr;
    QSlider *m_volumeSlider = nullptr;
    QLabel *m_volumeLabel = nullptr;
    qint64 m_hours = 0;
    qint64 m_minutes = 0;
    qint64 m_seconds = 0;
};
