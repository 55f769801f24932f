#pragma once

#include <QMutex>
#include <QWidget>

#include <functional>

class QTimer;

// A stereo level meter: two horizontal bars (left above right) filled to the
// level, with the part above OverloadLevel drawn as overload and a mark at
// the held peak. A peak is held for peakHoldMs, then falls to the level.
//
// Threads: the level setters may run on any thread; levels and peaks are
// guarded by m_levelMutex and repaints are posted to the GUI thread. Painting
// and the peak timer run on the GUI thread.
class AudioLevelWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double leftLevel READ leftLevel WRITE setLeftLevel)
    Q_PROPERTY(double rightLevel READ rightLevel WRITE setRightLevel)
public:
    // Wall-clock milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    static constexpr double OverloadLevel = 0.9;
    static constexpr int DefaultPeakHoldMs = 1000;
    static constexpr int PeakCheckIntervalMs = 50;

    // Colours of the recorder's dark look.
    static const QColor BarColor;       // #444444
    static const QColor BorderColor;    // #666666
    static const QColor FillColor;      // #34c759
    static const QColor PeakColor;      // #ff9500
    static const QColor OverloadColor;  // #ff3b30

    explicit AudioLevelWidget(QWidget *parent = nullptr);

    double leftLevel() const;
    double rightLevel() const;
    double leftPeak() const;
    double rightPeak() const;
    // Levels are clamped to 0.0..1.0; a level above the held peak becomes the
    // new peak.
    void setLeftLevel(double level);
    void setRightLevel(double level);

    int peakHoldMs() const;
    void setPeakHoldMs(int ms);
    // The time source of the peak hold; tests pass their own.
    void setClock(Clock clock);

    // The bar of one side (0 left, 1 right) in a widget of the given size.
    static QRect barRect(const QSize &size, int side);

    QSize sizeHint() const override;

private slots:
    void updatePeaks();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setLevel(double level, double &stored, double &peak, qint64 &peakTime);
    void requestRepaint();

    // Guarded by m_levelMutex.
    mutable QMutex m_levelMutex;
    double m_leftLevel = 0.0;
    double m_rightLevel = 0.0;
    double m_leftPeak = 0.0;
    double m_rightPeak = 0.0;
    qint64 m_leftPeakTime = 0;
    qint64 m_rightPeakTime = 0;
    int m_peakHoldMs = DefaultPeakHoldMs;
    Clock m_clock;

    QTimer *m_peakTimer = nullptr;  // GUI thread
};
