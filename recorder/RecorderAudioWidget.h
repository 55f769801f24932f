#pragma once

#include <QMutex>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

// The recorder's sound input row: the input device (the sound server's
// capture sources), a mute button, a volume slider with its percentage and a
// settings button. Reports changes through signals; acts on nothing itself.
//
// Threads: built and shown on the GUI thread. The handlers change volume,
// mute state and device fields under m_widgetMutex and may be driven from
// another thread; the displays are refreshed through queued calls on the GUI
// thread. volumeChanged and mutedChanged are emitted with the mutex held, so
// a receiver connected directly must not call back into this widget.
class RecorderAudioWidget : public QWidget
{
    Q_OBJECT
public:
    explicit RecorderAudioWidget(QWidget *parent = nullptr);

    double volume() const;
    bool muted() const;
    QString currentDevice() const;       // as the list shows it
    QString currentSourceName() const;   // the sound server's name of it, empty without one

    // Lists the sound server's sources again, keeping the current one when it
    // is still there. Without a server the list is empty and says why.
    void reloadDevices();

    // Show the current mute state on the mute button / the current volume on
    // the slider and its label (called queued by name).
    Q_INVOKABLE void updateMuteButton();
    Q_INVOKABLE void updateVolumeDisplay();

signals:
    void volumeChanged(double volume);
    void mutedChanged(bool muted);
    void deviceChanged(QString device);
    void audioSettingsRequested();

private slots:
    void onVolumeSliderChanged(int value);
    void onMuteButtonClicked();
    void onDeviceComboChanged(QString device);
    void onSettingsButtonClicked();
    void updateVolumeAnimation();

private:
    void updateDeviceTooltip();

    // Guarded by m_widgetMutex.
    mutable QMutex m_widgetMutex;
    double m_currentVolume = 1.0;
    bool m_isMuted = false;
    QString m_currentDevice;
    int m_deviceSampleRate = 0;
    int m_deviceChannels = 0;
    int m_deviceBitDepth = 0;

    // GUI thread.
    bool m_updatingFromSlider = false;
    QLabel *m_deviceInfoWidget = nullptr;
    QComboBox *m_deviceCombo = nullptr;
    QPushButton *m_muteButton = nullptr;
    QSlider *m_volumeSlider = nullptr;
    QLabel *m_volumeLabel = nullptr;
    QPushButton *m_settingsButton = nullptr;
};
