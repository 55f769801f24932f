#pragma once

#include <QWidget>

class AudioRender;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;

// One row per audio input of the presenter panel: the input's name, its
// level bar, a mute box "静音" and a volume factor "调幅:". The row reports
// the factor the user chose through SetVolumeScale (0 while muted). It is
// built muted. The panel reaches the children directly: it names the row,
// feeds the bar and enables or disables the whole row. GUI thread only.
class AudioWidget : public QWidget
{
    Q_OBJECT
public:
    explicit AudioWidget(QWidget *parent = nullptr);
    ~AudioWidget() override;

    QLabel *nameLabel() const { return m_name; }
    AudioRender *render() const { return m_render; }
    QCheckBox *muteBox() const { return m_mute; }
    QDoubleSpinBox *volumeBox() const { return m_volume; }
    // What SetVolumeScale last said: 0 while muted, else the factor.
    float volumeScale() const;

signals:
    void SetVolumeScale(float scale);

private:
    QLabel *m_name = nullptr;
    AudioRender *m_render = nullptr;
    QCheckBox *m_mute = nullptr;
    QDoubleSpinBox *m_volume = nullptr;
};
