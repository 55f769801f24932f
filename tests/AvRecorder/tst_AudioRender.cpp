/*
 * Checks the level bar first as numbers, then as pixels. Data rows feed amplitudes to setLevel(),
 * and the tests compare either level(), a position on a 60 dB scale, or the colours of a grabbed
 * image. Each row builds its own bar because level() depends on earlier calls: a rise shows at
 * once, a drop is spread over several calls.
 */
#include "AvRecorder/AudioRender.h"

#include <QImage>
#include <QtTest>

class tst_AudioRender : public QObject
{
    Q_OBJECT
private slots:
    void targets_data();
    void targets();
    void fallsSlowlyRisesAtOnce();
    void paintedSplit_data();
    void paintedSplit();
};

void tst_AudioRender::targets_data()
{
    QTest::addColumn<float>("amplitude");
    QTest::addColumn<float>("level");
    // The expected level is 1 + dB / 60: 0.1 is -20 dB, so 1 - 20/60 = 2/3. The sign is ignored.
    // The scale stops at 0 below but is open above: 10 is +20 dB and gives 4/3.
    QTest::newRow("0 dB") << 1.0f << 1.0f;
    QTest::newRow("-20 dB") << 0.1f << 2.0f / 3.0f;
    QTest::newRow("-40 dB") << 0.01f << 1.0f / 3.0f;
    QTest::newRow("below -60 dB") << 0.0005f << 0.0f;
    QTest::newRow("silence") << 0.0f << 0.0f;
    QTest::newRow("negative") << -0.1f << 2.0f / 3.0f;
    QTest::newRow("overshoot") << 10.0f << 4.0f / 3.0f;
}

void tst_AudioRender::targets()
{
    QFETCH(float, amplitude);
    QFETCH(float, level);
    AudioRender bar;
    QCOMPARE(bar.level(), 0.0f);
    bar.setLevel(amplitude);
    QVERIFY2(qAbs(bar.level() - level) < 1e-5f, qPrintable(QString::number(bar.level())));
}

void tst_AudioRender::fallsSlowlyRisesAtOnce()
{
    AudioRender bar;
    bar.setLevel(1.0f);
    // The fall is counted in calls, not in time: ten silent calls take the bar from 1 to 1 - 10 *
    // 0.015 = 0.85.
    for (int i = 1; i <= 10; ++i) {
        bar.setLevel(0.0f);
        QVERIFY(qAbs(bar.level() - (1.0f - 0.015f * i)) < 1e-5f);
    }
    bar.setLevel(1.0f);
    QCOMPARE(bar.level(), 1.0f);
}

void tst_AudioRender::paintedSplit_data()
{
    QTest::addColumn<float>("amplitude");
    // The grey line's square cap reaches half the height (7) to the left of
    // the split, over the green line's end.
    QTest::addColumn<int>("greenUpTo");  // first grey column
    QTest::newRow("empty") << 0.0f << 0;
    QTest::newRow("third") << 0.01f << 66 - 7;  // split 200 * 1/3, truncated
    QTest::newRow("full") << 1.0f << 200 - 7;
}

void tst_AudioRender::paintedSplit()
{
    QFETCH(float, amplitude);
    QFETCH(int, greenUpTo);
    AudioRender bar;
    bar.resize(200, 14);
    bar.setLevel(amplitude);
    const QImage image = bar.grab().toImage();
    const int y = 2;  // the upper half carries the bar
    for (int x = 0; x < 200; ++x) {
        // For "third" this skips columns 58 to 60 around 59; for "empty" only columns 0 and 1, so
        // grey is checked from 2 on.
        if (qAbs(x - greenUpTo) <= 1)
            continue;  // antialiasing may blend the edge
        const QColor expected = x < greenUpTo ? QColor(Qt::green) : QColor(Qt::gray);
        QVERIFY2(image.pixelColor(x, y) == expected,
                 qPrintable(QStringLiteral("x=%1: %2").arg(x).arg(image.pixelColor(x, y).name())));
    }
    // The lower half is not painted by the bar.
    QVERIFY(image.pixelColor(100, 12) != QColor(Qt::green));
    QVERIFY(image.pixelColor(100, 12) != QColor(Qt::gray));
}

QTEST_MAIN(tst_AudioRender)
#include "tst_AudioRender.moc"
