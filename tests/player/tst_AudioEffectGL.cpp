/*
 * Checks how a block of 16-bit samples becomes 128 bar heights and how the window that draws them
 * shows, hides and paints. The height tests call BarHelper::barHeights directly and need no
 * window. The window tests each build their own AudioEffectGL, so they share no state, and those
 * that show it wait for its exposure before they send a key, close it or read its pixels.
 */
#include "player/AudioEffectGL.h"
#include "tests/player/GlTestMain.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstring>

namespace {

AudioData block(const QVector<int16_t> &samples)
{
    // The length counts bytes, two for each sample: 50 samples give 100. The copy is not bounded
    // here, so callers keep to the record's size; the largest block used is 4096 samples, or 8192
    // bytes.
    AudioData d;
    d.length = uint16_t(samples.size() * 2);
    std::memcpy(d.data, samples.constData(), size_t(samples.size()) * 2);
    return d;
}

} // namespace

class tst_AudioEffectGL : public QObject
{
    Q_OBJECT
private slots:
    void bars_data();
    void bars();
    void fullBlockIsHalvedTo128();
    void windowSetUp();
    void escapeHidesWithoutSignal();
    void closeHidesAndSignals();
    void paintsBackgroundAndBars();
};

void tst_AudioEffectGL::bars_data()
{
    QTest::addColumn<AudioData>("data");
    QTest::addColumn<int>("height");
    // Only the leading bars are compared one by one; the count of non-zero bars covers the rest.
    QTest::addColumn<QVector<int>>("expectedHead");
    QTest::addColumn<int>("nonZeroBars");

    QTest::newRow("empty") << AudioData() << 200 << QVector<int>() << 0;

    // 50 samples, 25 taken (first channel), shifted so the lowest is 0.
    QVector<int16_t> fifty(50);
    // Even places hold the first channel, -1000, -800 and so on up to 3800. The odd ones hold 7,
    // which would spoil the expected heights if the second channel were read.
    for (int i = 0; i < 50; ++i)
        fifty[i] = int16_t(i % 2 == 0 ? -1000 + i * 100 : 7);
    QVector<int> head;
    for (int i = 0; i < 25; ++i)
        head << int(qint64(65535) * (200 * i) / 65535);
    // At height 65535 a bar equals its shifted sample: 0, 200, up to 4800. The first is 0, so 24
    // of the 25 are non-zero, and the other 103 bars stay empty.
    QTest::newRow("100 bytes") << block(fifty) << 65535 << head << 24;

    QTest::newRow("all -100 shift to zero") << block(QVector<int16_t>(300, -100)) << 280 << QVector<int>{0, 0, 0} << 0;
    QTest::newRow("all 100 not shifted") << block(QVector<int16_t>(300, 100)) << 65535
                                         << QVector<int>{100, 100} << 128;
    // 280 * 30000 / 65535 is 128.17, cut to 128; that it equals the number of bars is chance.
    QTest::newRow("height scales") << block(QVector<int16_t>(300, 30000)) << 280
                                   << QVector<int>{280 * 30000 / 65535} << 128;
}

void tst_AudioEffectGL::bars()
{
    QFETCH(AudioData, data);
    QFETCH(int, height);
    QFETCH(QVector<int>, expectedHead);
    QFETCH(int, nonZeroBars);
    const QVector<int> bars = BarHelper::barHeights(data, height);
    // An empty block gives no bars at all, not 128 zeros, so the size check below does not apply.
    if (data.length == 0) {
        QVERIFY(bars.isEmpty());
        return;
    }
    QCOMPARE(bars.size(), 128);
    QCOMPARE(bars.mid(0, expectedHead.size()), expectedHead);
    QCOMPARE(int(std::count_if(bars.begin(), bars.end(), [](int v) { return v > 0; })), nonZeroBars);
}

void tst_AudioEffectGL::fullBlockIsHalvedTo128()
{
    // 4096 samples, 2048 taken: halved while 256 or more, to 1024, 512, 256
    // and finally 128.
    QVector<int16_t> samples(4096);
    for (int i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(i / 2);  // first-channel value k at sample 2k
    // The lowest value is 0, so nothing is shifted. Averaging while halving would give about 16k +
    // 7 instead of 16k, so the exact values show that single samples are kept.
    const QVector<int> bars = BarHelper::barHeights(block(samples), 65535);
    QCOMPARE(bars.size(), 128);
    // After four halvings value k comes from taken index 16k.
    for (int k = 0; k < 128; ++k)
        QCOMPARE(bars[k], 16 * k);
}

void tst_AudioEffectGL::windowSetUp()
{
    QWidget owner;
    // Given a parent on purpose: a plain child widget would fail isWindow().
    AudioEffectGL window(&owner);
    QVERIFY(window.isWindow());
    QVERIFY(window.windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(window.windowTitle(), QStringLiteral("Audio visualization"));
    QCOMPARE(window.minimumSize(), QSize(480, 280));
    QVERIFY(window.isHidden());
    QCOMPARE(window.audioData().length, uint16_t(0));
}

void tst_AudioEffectGL::escapeHidesWithoutSignal()
{
    AudioEffectGL window;
    // Attached before show(), so a signal from any later step is counted.
    QSignalSpy hidden(&window, &AudioEffectGL::hiden);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(window.isHidden());
    QCOMPARE(hidden.count(), 0);
}

void tst_AudioEffectGL::closeHidesAndSignals()
{
    AudioEffectGL window;
    QSignalSpy hidden(&window, &AudioEffectGL::hiden);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.close();
    QVERIFY(window.isHidden());
    QCOMPARE(hidden.count(), 1);
    // The signal's first argument is false when the window goes.
    QCOMPARE(hidden.first().first().toBool(), false);
}

void tst_AudioEffectGL::paintsBackgroundAndBars()
{
    AudioEffectGL window;
    // A width of 510 holds exactly 128 bars and 127 gaps of 2 px: 256 + 254.
    window.resize(510, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Loud samples: every bar at full height.
    window.setAudioData(block(QVector<int16_t>(400, 32767)));
    QImage image;
    (void)QTest::qWaitFor([&] {
        image = window.grabFramebuffer();
        return !image.isNull();
    }, 5000);
    QVERIFY(!image.isNull());
    // Bars are (510-254)/128 = 2 px wide with 2 px gaps from x = 0, about
    // half the height (32767 of 65535); above them the background shows.
    const int H = image.height();
    // With H at 300 the bars are 149 high and end near row 151, so rows 10 and 140 both lie above
    // them.
    QCOMPARE(image.pixelColor(3, 10).rgb(), QColor(64, 32, 64).rgb());
    QCOMPARE(image.pixelColor(image.width() - 3, H / 2 - 10).rgb(), QColor(64, 32, 64).rgb());
    // Low in the bars the gradient is white (between the pen's outlines).
    int white = 0;
    for (int x = 0; x < image.width(); ++x)
        white += image.pixelColor(x, H - 5).lightness() > 200;
    // More than an eighth of the columns must be white: at 510 wide that is 64 or more, one for
    // every two bars, which leaves room for the outlines.
    QVERIFY2(white > image.width() / 8, qPrintable(QString::number(white)));
}

LC_GL_TEST_MAIN(tst_AudioEffectGL)
#include "tst_AudioEffectGL.moc"
