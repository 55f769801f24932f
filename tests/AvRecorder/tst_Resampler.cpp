/*
 * Feeds one second of a tone to a Resampler in three pieces and checks when it converts and what
 * comes out. Input collects in FromQueue until a 20 ms frame is full; the converted samples then
 * land in ToQueue, from which the test pops 1024-sample frames.
 */
#include "AvRecorder/encoder/Resampler.h"

#include "AvRecorder/ToneAnalysis.h"

#include <QtTest>

#include <cmath>
#include <vector>

class tst_Resampler : public QObject {
    Q_OBJECT
private slots:
    void cutsInputInto20msFrames_data();
    void cutsInputInto20msFrames();
};

void tst_Resampler::cutsInputInto20msFrames_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("frameSamples");
    // 20 ms of input is rate / 50 samples: 48000 / 50 = 960 and 44100 / 50 = 882.
    QTest::newRow("48000 Hz") << 48000 << 960;
    QTest::newRow("44100 Hz") << 44100 << 882;
}

void tst_Resampler::cutsInputInto20msFrames()
{
    QFETCH(int, rate);
    QFETCH(int, frameSamples);
    Resampler resampler;
    QVERIFY(resampler.Open(1, rate, AV_SAMPLE_FMT_S16, 1, 48000, AV_SAMPLE_FMT_FLTP, 1024));

    // One second of a 1 kHz tone at half scale.
    std::vector<int16_t> tone(static_cast<size_t>(rate));
    for (int i = 0; i < rate; ++i)
        tone[i] = int16_t(std::lround(16384.0 * std::sin(2.0 * M_PI * 1000.0 * i / rate)));
    const auto *bytes = reinterpret_cast<const uint8_t *>(tone.data());

    // Nothing is converted until a whole 20 ms frame is there.
    QVERIFY(resampler.Convert(bytes, 2 * (frameSamples - 1)));
    QCOMPARE(resampler.ToQueue().WritePosition(), 0);
    QCOMPARE(resampler.ToQueue().Size(), 1);
    QVERIFY(resampler.Convert(bytes + 2 * (frameSamples - 1), 2));
    QCOMPARE(resampler.FromQueue().WritePosition(), 0);
    QVERIFY(resampler.ToQueue().WritePosition() > 0);

    QVERIFY(resampler.Convert(bytes + 2 * frameSamples, 2 * (rate - frameSamples)));
    std::vector<float> out;
    while (AVFrame *frame = resampler.ToQueue().Pop()) {
        QCOMPARE(frame->nb_samples, 1024);
        QCOMPARE(frame->sample_rate, 48000);
        const auto *samples = reinterpret_cast<const float *>(frame->data[0]);
        out.insert(out.end(), samples, samples + frame->nb_samples);
        // Popped frames belong to the caller.
        av_frame_free(&frame);
    }
    // About a second at 48000 Hz, still the same tone.
    QVERIFY(out.size() >= 46 * 1024);
    const std::vector<float> window = ToneAnalysis::tail(out, 24000);
    QVERIFY(qAbs(ToneAnalysis::strongestFrequency(window, 48000, 900, 1100) - 1000.0) <= 5.0);
    // 16384 of 32768 is an amplitude of 0.5 in float samples.
    QVERIFY(qAbs(ToneAnalysis::amplitude(window, 48000, 1000) - 0.5) < 0.02);
}

QTEST_APPLESS_MAIN(tst_Resampler)
#include "tst_Resampler.moc"
