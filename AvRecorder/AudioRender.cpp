#include "AvRecorder/AudioRender.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {
// The bar falls at most this much per feed (about 2.7 s from full to empty
// at the panel's 40 ms feed).
constexpr float kMaxFall = 0.015f;
}

AudioRender::AudioRender(QWidget *parent)
    : QLabel(parent)
{
}

AudioRender::~AudioRender() = default;

void AudioRender::setLevel(float amplitude)
{
    const float a = std::fabs(amplitude);
    const float target = a > 0.001f ? (20.0f * std::log10(a) + 60.0f) / 60.0f : 0.0f;
    m_level += std::max(target - m_level, -kMaxFall);
}

void AudioRender::paintEvent(QPaintEvent *)
{
    // The label's own text is not painted. Both lines lie on the top edge
    // with a pen as wide as the widget is high, so the visible bar is the
    // upper half; the grey line, drawn last, covers the green one's cap.
    const int w = width();
    const int h = height();
    const int split = int(w * m_level);
    QPainter painter(this);
    QPen pen(QBrush(Qt::green, Qt::SolidPattern), h, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.drawLine(0, 0, split, 0);
    pen.setColor(Qt::gray);
    painter.setPen(pen);
    painter.drawLine(split, 0, w, 0);
}
