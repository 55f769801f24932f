/*
 * Checks a two-channel level meter: how it clamps levels, how long it holds a peak, its Qt
 * properties and the pixels it paints. Tests that depend on time install a lambda as the widget's
 * clock and move a local variable, so a hold of a second passes without waiting. Peaks are derived
 * from earlier levels, which makes the order of the setter calls part of each case.
 */
#include "recorder/AudioLevelWidget.h"

#include <QtTest>

#include <cmath>
#include <limits>

class tst_AudioLevelWidget : public QObject
{
    Q_OBJECT
private slots:
    void clamping_data();
    void clamping();
    void peaksAndDecay_data();
    void peaksAndDecay();
    void properties();
    void paintedSplit_data();
    void paintedSplit();
};

void tst_AudioLevelWidget::clamping_data()
{
    QTest::addColumn<double>("input");
    QTest::addColumn<double>("stored");
    QTest::newRow("above") << 1.7 << 1.0;
    QTest::newRow("below") << -0.2 << 0.0;
    QTest::newRow("inside") << 0.42 << 0.42;
    // NaN fails every ordered comparison, so it needs its own row; it must end up as silence.
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 0.0;
}

void tst_AudioLevelWidget::clamping()
{
    QFETCH(double, input);
    QFETCH(double, stored);
    AudioLevelWidget w;
    w.setLeftLevel(input);
    w.setRightLevel(input);
    QCOMPARE(w.leftLevel(), stored);
    QCOMPARE(w.rightLevel(), stored);
    QCOMPARE(w.leftPeak(), stored);
}

// One step: at time t (ms after the start) set a level on the left (or run
// the peak check), then expect the held peak.
struct Step
{
    qint64 t;
    double level;  // < 0: run updatePeaks instead
    double peak;
};
// Lets QTest store the list in a QVariant, so it has to stand after Step is complete and before
// the first column of this type.
Q_DECLARE_METATYPE(QList<Step>)

void tst_AudioLevelWidget::peaksAndDecay_data()
{
    QTest::addColumn<QList<Step>>("steps");
    // The hold is 1000 ms.
    QTest::newRow("rise becomes peak") << QList<Step>{{0, 0.3, 0.3}, {10, 0.6, 0.6}, {20, 0.4, 0.6}};
    // The limit is inclusive: exactly 1000 ms after the peak it still holds, and the next row
    // drops it at 1001 ms.
    QTest::newRow("held within hold time") << QList<Step>{{0, 0.8, 0.8}, {100, 0.2, 0.8}, {1000, -1, 0.8}};
    QTest::newRow("falls after hold time") << QList<Step>{{0, 0.8, 0.8}, {100, 0.2, 0.8}, {1001, -1, 0.2}};
    // The fall at 1200 ms lands on the current level 0.5 and starts a fresh hold, so 2200 ms still
    // shows 0.5 and 2201 ms falls to 0.1.
    QTest::newRow("new hold starts at the fall")
        << QList<Step>{{0, 0.8, 0.8}, {500, 0.5, 0.8}, {1200, -1, 0.5}, {1300, 0.1, 0.5}, {2200, -1, 0.5},
                       {2201, -1, 0.1}};
    // At 1500 ms the first peak would have expired, but the hold counts from 900 ms, so 0.9 lasts
    // until 1901 ms.
    QTest::newRow("louder during hold restarts it")
        << QList<Step>{{0, 0.5, 0.5}, {900, 0.9, 0.9}, {1100, 0.1, 0.9}, {1500, -1, 0.9}, {1901, -1, 0.1}};
    QTest::newRow("no peak yet") << QList<Step>{{5000, -1, 0.0}};
}

void tst_AudioLevelWidget::peaksAndDecay()
{
    QFETCH(QList<Step>, steps);
    AudioLevelWidget w;
    w.setPeakHoldMs(1000);
    const qint64 start = 1'700'000'000'000;
    qint64 now = start;
    // The lambda reads `now` by reference, so each assignment in the loop moves the widget's time.
    w.setClock([&now] { return now; });
    for (const Step &s : steps) {
        now = start + s.t;
        if (s.level < 0)
            QVERIFY(QMetaObject::invokeMethod(&w, "updatePeaks"));
        else
            w.setLeftLevel(s.level);
        // qFuzzyCompare is relative and useless against zero, which one row expects, hence the 1.0
        // added to both sides.
        QVERIFY2(qFuzzyCompare(1.0 + w.leftPeak(), 1.0 + s.peak),
                 qPrintable(QStringLiteral("at %1 ms: peak %2, expected %3").arg(s.t).arg(w.leftPeak()).arg(s.peak)));
    }
    QCOMPARE(w.rightPeak(), 0.0);  // the other side is untouched
}

void tst_AudioLevelWidget::properties()
{
    AudioLevelWidget w;
    QVERIFY(w.setProperty("leftLevel", 0.25));
    // 2.0 comes back as 1.0, so a property write is clamped like the setter.
    QVERIFY(w.setProperty("rightLevel", 2.0));
    QCOMPARE(w.property("leftLevel").toDouble(), 0.25);
    QCOMPARE(w.property("rightLevel").toDouble(), 1.0);
}

void tst_AudioLevelWidget::paintedSplit_data()
{
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::newRow("half and quiet") << 0.5 << 0.1;
    QTest::newRow("overload left") << 0.97 << 0.6;
}

void tst_AudioLevelWidget::paintedSplit()
{
    QFETCH(double, left);
    QFETCH(double, right);
    AudioLevelWidget w;
    w.resize(202, 30);
    qint64 now = 1'700'000'000'000;
    // A clock that stands still keeps the 0.8 peaks held however long the grab takes.
    w.setClock([&now] { return now; });
    // Peaks at 0.8 on both sides, then lower or higher levels.
    w.setLeftLevel(0.8);
    w.setRightLevel(0.8);
    w.setLeftLevel(left);
    w.setRightLevel(right);
    const QImage image = w.grab().toImage();
    const double levels[2] = {left, right};
    for (int side = 0; side < 2; ++side) {
        const QRect bar = AudioLevelWidget::barRect(w.size(), side);
        // Leaves out the one-pixel border, so fractions count across the fill area alone.
        const QRect inner = bar.adjusted(1, 1, -1, -1);
        const int y = bar.center().y();
        auto colourAt = [&](double fraction) {
            return image.pixelColor(inner.left() + int(fraction * inner.width()), y);
        };
        const double level = levels[side];
        // A level of 0.97 lifts the peak above 0.8; the lower ones leave it there.
        const double peak = std::max(level, 0.8);
        QCOMPARE(colourAt(0.02), AudioLevelWidget::FillColor);
        // The cap keeps the sample out of the overload zone: 0.97 is probed at 0.87, 0.5 at 0.47.
        QCOMPARE(colourAt(std::min(level, 0.9) - 0.03), AudioLevelWidget::FillColor);
        if (level > 0.9)
            QCOMPARE(colourAt(level - 0.02), AudioLevelWidget::OverloadColor);
        // The gap is probed at its middle, for example 0.65 for level 0.5; at 0.97 level and peak
        // coincide and there is no gap.
        if (peak - level > 0.05)
            QCOMPARE(colourAt((level + peak) / 2), AudioLevelWidget::BarColor);
        QCOMPARE(colourAt(peak - 0.004), AudioLevelWidget::PeakColor);
        if (peak < 0.95)
            QCOMPARE(colourAt(0.98), AudioLevelWidget::BarColor);
        QCOMPARE(image.pixelColor(bar.left(), y), AudioLevelWidget::BorderColor);
    }
}

#include "tests/recorder/RecorderUiTestMain.h"
LC_RECORDER_UI_TEST_MAIN(tst_AudioLevelWidget)
#include "tst_AudioLevelWidget.moc"
