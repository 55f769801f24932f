/*
 * Draws a two-channel level meter with held peaks. Each new level is cut to range and stored under
 * m_levelMutex, raises the peak when it is higher, and posts a repaint. A timer lets peaks that
 * have outlived their hold fall back to the current level. Painting copies the values under the
 * mutex and draws from that copy, so a thread that feeds levels does not wait for the drawing.
 */
#include "recorder/AudioLevelWidget.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

const QColor AudioLevelWidget::BarColor(0x44, 0x44, 0x44);
const QColor AudioLevelWidget::BorderColor(0x66, 0x66, 0x66);
const QColor AudioLevelWidget::FillColor(0x34, 0xc7, 0x59);
const QColor AudioLevelWidget::PeakColor(0xff, 0x95, 0x00);
const QColor AudioLevelWidget::OverloadColor(0xff, 0x3b, 0x30);

AudioLevelWidget::AudioLevelWidget(QWidget *parent)
    : QWidget(parent)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    setMinimumSize(60, 16);
    m_peakTimer = new QTimer(this);
    m_peakTimer->setInterval(PeakCheckIntervalMs);
    connect(m_peakTimer, &QTimer::timeout, this, &AudioLevelWidget::updatePeaks);
    m_peakTimer->start();
}

QSize AudioLevelWidget::sizeHint() const
{
    return QSize(200, 24);
}

double AudioLevelWidget::leftLevel() const
{
    QMutexLocker lock(&m_levelMutex);
    return m_leftLevel;
}

double AudioLevelWidget::rightLevel() const
{
    QMutexLocker lock(&m_levelMutex);
    return m_rightLevel;
}

double AudioLevelWidget::leftPeak() const
{
    QMutexLocker lock(&m_levelMutex);
    return m_leftPeak;
}

double AudioLevelWidget::rightPeak() const
{
    QMutexLocker lock(&m_levelMutex);
    return m_rightPeak;
}

int AudioLevelWidget::peakHoldMs() const
{
    QMutexLocker lock(&m_levelMutex);
    return m_peakHoldMs;
}

void AudioLevelWidget::setPeakHoldMs(int ms)
{
    QMutexLocker lock(&m_levelMutex);
    m_peakHoldMs = std::max(0, ms);
}

void AudioLevelWidget::setClock(Clock clock)
{
    // The clock is called with this mutex held, so it must not call the widget's getters or
    // setters: the mutex is not recursive and the thread would block itself.
    QMutexLocker lock(&m_levelMutex);
    m_clock = std::move(clock);
}

void AudioLevelWidget::setLeftLevel(double level)
{
    setLevel(level, m_leftLevel, m_leftPeak, m_leftPeakTime);
}

void AudioLevelWidget::setRightLevel(double level)
{
    setLevel(level, m_rightLevel, m_rightPeak, m_rightPeakTime);
}

void AudioLevelWidget::setLevel(double level, double &stored, double &peak, qint64 &peakTime)
{
    {
        QMutexLocker lock(&m_levelMutex);
        // NaN counts as silence.
        stored = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
        // Only a strictly higher level restarts the hold; an equal one leaves peakTime as it was.
        if (stored > peak) {
            peak = stored;
            peakTime = m_clock();
        }
    }
    requestRepaint();
}

void AudioLevelWidget::requestRepaint()
{
    QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

void AudioLevelWidget::updatePeaks()
{
    bool changed = false;
    {
        QMutexLocker lock(&m_levelMutex);
        const qint64 now = m_clock();
        auto decay = [&](double level, double &peak, qint64 &peakTime) {
            // A time of 0 means that no peak was set yet. With a hold of 1000 ms, a peak set at
            // 5000 still stands at 6000 and falls at the first tick after that.
            if (peakTime > 0 && now - peakTime > m_peakHoldMs) {
                changed = changed || peak != level;
                peak = level;
                // The lowered peak gets a full hold of its own, even if the level sinks further
                // meanwhile.
                peakTime = now;
            }
        };
        decay(m_leftLevel, m_leftPeak, m_leftPeakTime);
        decay(m_rightLevel, m_rightPeak, m_rightPeakTime);
    }
    if (changed)
        update();
}

QRect AudioLevelWidget::barRect(const QSize &size, int side)
{
    const int gap = 2;
    // A height of 24 gives bars of 11 rows, at 0 and at 13. The lower bar is placed from the
    // bottom edge, so an odd spare row widens the gap.
    const int h = std::max(1, (size.height() - gap) / 2);
    return QRect(0, side == 0 ? 0 : size.height() - h, size.width(), h);
}

void AudioLevelWidget::paintEvent(QPaintEvent *)
{
    double levels[2];
    double peaks[2];
    {
        QMutexLocker lock(&m_levelMutex);
        levels[0] = m_leftLevel;
        levels[1] = m_rightLevel;
        peaks[0] = m_leftPeak;
        peaks[1] = m_rightPeak;
    }
    QPainter painter(this);
    for (int side = 0; side < 2; ++side) {
        const QRect bar = barRect(size(), side);
        painter.fillRect(bar, BarColor);
        const QRect inner = bar.adjusted(1, 1, -1, -1);
        if (inner.width() > 0 && inner.height() > 0) {
            const int fill = int(std::lround(levels[side] * inner.width()));
            // For an inner width of 198 the overload part starts at 178; a level of 0.95 fills 188
            // pixels, 178 green and 10 in the overload colour.
            const int overloadStart = int(std::lround(OverloadLevel * inner.width()));
            const int green = std::min(fill, overloadStart);
            if (green > 0)
                painter.fillRect(QRect(inner.left(), inner.top(), green, inner.height()), FillColor);
            if (fill > overloadStart)
                painter.fillRect(QRect(inner.left() + overloadStart, inner.top(), fill - overloadStart, inner.height()),
                                 OverloadColor);
            if (peaks[side] > 0.0) {
                // The mark is two pixels wide: a peak of 1.0 puts it on the last two inner pixels,
                // and the max below keeps a tiny peak from landing on the left border.
                const int x = inner.left() + std::min(inner.width() - 2, int(std::lround(peaks[side] * inner.width())) - 1);
                painter.fillRect(QRect(std::max(inner.left(), x), inner.top(), 2, inner.height()), PeakColor);
            }
        }
        painter.setPen(BorderColor);
        painter.drawRect(bar.adjusted(0, 0, -1, -1));
    }
}
