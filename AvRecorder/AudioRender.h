#pragma once

#include <QLabel>

// The level bar of one audio input: the amplitudes the panel feeds it are
// placed on a 60 dB scale (0.001 and below empty, 1.0 full) and the bar
// rises at once but falls by at most 0.015 per feed. Painted as a green part
// (the level) and a grey rest on the upper half of the widget. GUI thread only.
class AudioRender : public QLabel
{
    Q_OBJECT
public:
    explicit AudioRender(QWidget *parent = nullptr);
    ~AudioRender() override;

    // Moves the level towards |amplitude|'s place on the scale. Does not
    // repaint: the caller calls update().
    void setLevel(float amplitude);
    // 1 is a full bar; nothing limits it to 0..1 (louder input overshoots).
    float level() const { return m_level; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    float m_level = 0.0f;
};
