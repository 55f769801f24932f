/*
 * Draws a block of 16-bit audio as a row of bars over a plain background. paint() has barHeights()
 * reduce the samples to kBars pixel heights, then draws them upwards from the bottom edge.
 */
#include "player/BarHelper.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cstring>

BarHelper::BarHelper()
    : m_background(QColor(64, 32, 64))
{
    // Runs from white at y 200 up to green at y 0; below 200 the bars stay white.
    QLinearGradient gradient(QPointF(50, 200), QPointF(50, 0));
    gradient.setColorAt(0.0, Qt::white);
    gradient.setColorAt(1.0, QColor(166, 206, 57));
    m_bar = QBrush(gradient);
}

BarHelper::~BarHelper() = default;

QVector<int> BarHelper::barHeights(const AudioData &data, int height)
{
    // The first channel of interleaved stereo: every second sample.
    const int length = std::min<int>(data.length, AudioData::kCapacity);
    const int samples = length / 2;
    QVector<int> values;
    values.reserve(samples / 2 + 1);
    for (int i = 0; i < samples; i += 2) {
        int16_t s;
        std::memcpy(&s, data.data + size_t(i) * 2, sizeof(s));
        values.append(s);
    }
    if (values.isEmpty())
        return QVector<int>();

    // Shifts the lowest sample to zero, so values span at most 0 to 65535.
    const int smallest = *std::min_element(values.begin(), values.end());
    if (smallest < 0) {
        for (int &v : values)
            v -= smallest;
    }
    if (values.size() < kBars) {
        values.resize(kBars);  // zero-filled
    } else {
        // Keeps every second value per pass, 2048 becoming 1024 and so on, until fewer than two
        // per bar remain; the resize then cuts off the tail.
        while (values.size() >= 2 * kBars) {
            QVector<int> halved;
            halved.reserve((values.size() + 1) / 2);
            for (int i = 0; i < values.size(); i += 2)
                halved.append(values[i]);
            values.swap(halved);
        }
        values.resize(kBars);
    }
    if (height > 0) {
        // At height 280, a value of 32768 gives 140. The 64-bit product keeps large heights from
        // overflowing.
        for (int &v : values)
            v = int(qint64(height) * std::min(v, 65535) / 65535);
    }
    return values;
}

void BarHelper::paint(QPainter *painter, const QRect &rect, const AudioData &data)
{
    const int W = rect.width();
    const int H = rect.height();
    painter->fillRect(rect, m_background);
    painter->save();
    painter->setBrush(m_bar);
    const QVector<int> bars = barHeights(data, H);
    // Sets 254 pixels aside for the 2-pixel gaps; the width must exceed that, which
    // AudioEffectGL's minimum of 480 ensures.
    const double f = (W - 254) / double(kBars);
    for (int i = 0; i < bars.size(); ++i)
        painter->drawRect(QRectF(i * (f + 2), H - bars[i], f, bars[i]));
    painter->restore();
}
