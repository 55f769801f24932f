#pragma once

#include "player/AudioData.h"

#include <QBrush>
#include <QVector>

class QPainter;
class QRect;

// Paints one audio block as 128 vertical bars, one sample level each (no
// frequency analysis).
class BarHelper
{
public:
    static constexpr int kBars = 128;

    BarHelper();
    virtual ~BarHelper();

    void paint(QPainter *painter, const QRect &rect, const AudioData &data);

    // The 128 bar heights for a widget of the given height.
    static QVector<int> barHeights(const AudioData &data, int height);

private:
    QBrush m_background;
    QBrush m_bar;
};
