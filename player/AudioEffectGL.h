#pragma once

#include "player/AudioData.h"
#include "player/BarHelper.h"

#include <QOpenGLWidget>

// A small stay-on-top window that draws the latest played audio block as
// bars. GUI thread only: blocks arrive through queued signals.
class AudioEffectGL : public QOpenGLWidget
{
    Q_OBJECT
public:
    explicit AudioEffectGL(QWidget *parent = nullptr);
    ~AudioEffectGL() override;

    const AudioData &audioData() const { return m_data; }

public slots:
    void setAudioData(const AudioData &data);

signals:
    void hiden(bool bSend = false);

protected:
    void paintEvent(QPaintEvent *event) override;
    void paintGL() override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    BarHelper m_helper;
    AudioData m_data;
};
