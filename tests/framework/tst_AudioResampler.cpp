/*
 * Checks AudioResampler's conversion of rate, sample format and channel layout, and its refusal of
 * unsuitable input. After init(), convert() takes one frame at a time and may keep back samples
 * for its filter; drain() is called until it returns null to fetch them. The tests therefore judge
 * the sample count over the whole run and not per frame.
 */
#include "framework/codec/AudioResampler.h"

#include "framework/LogCapture.h"
#include "framework/MediaCheck.h"

#include <QTest>

using av::codec::AudioResampler;

class tst_AudioResampler : public QObject {
    Q_OBJECT

private slots:
    // Rates, formats and layouts change; pts counts input samples and is
    // carried over to the output rate; the held-back tail comes out at the end.
    void converts_data()
    {
        QTest::addColumn<int>("inRate");
        QTest::addColumn<int>("outRate");
        QTest::addColumn<int>("inChannels");
        QTest::addColumn<int>("outChannels");
        QTest::addColumn<int>("chunk");
        QTest::newRow("48k to 44.1k") << 48000 << 44100 << 2 << 2 << 1000;
        QTest::newRow("44.1k to 48k mono to stereo") << 44100 << 48000 << 1 << 2 << 1000;
        QTest::newRow("same rate, stereo to mono") << 48000 << 48000 << 2 << 1 << 1000;
        // Inputs shorter than the filter delay: empty results, not failures.
        QTest::newRow("48k to 44.1k, 2-sample inputs") << 48000 << 44100 << 2 << 2 << 2;
    }
    void converts()
    {
        QFETCH(int, inRate);
        QFETCH(int, outRate);
        QFETCH(int, inChannels);
        QFETCH(int, outChannels);
        QFETCH(int, chunk);
        AVChannelLayout in{};
        AVChannelLayout out{};
        av_channel_layout_default(&in, inChannels);
        av_channel_layout_default(&out, outChannels);
        AudioResampler resampler;
        QVERIFY(resampler.init(in, AV_SAMPLE_FMT_S16, inRate, out, AV_SAMPLE_FMT_FLTP, outRate));
        // Room for a 1024-sample input, rounded up: from 48000 to 44100 Hz this is 940.8, so 941.
        QCOMPARE(resampler.defaultOutSamples(), int(av_rescale_rnd(1024, outRate, inRate, AV_ROUND_UP)));

        int64_t produced = 0;
        const int chunks = 20;
        for (int i = 0; i < chunks; ++i) {
            av::AVFramePtr frame = mediacheck::toneFrame(AV_SAMPLE_FMT_S16, inRate, inChannels, chunk, i * chunk, 440);
            av::AVFramePtr converted = resampler.convert(frame.get());
            // A call that gives no samples yet still returns a frame; null is kept for failures.
            QVERIFY(converted);
            QCOMPARE(converted->format, int(AV_SAMPLE_FMT_FLTP));
            QCOMPARE(converted->sample_rate, outRate);
            QCOMPARE(converted->ch_layout.nb_channels, outChannels);
            // The time follows the input position, not the samples delivered so far. The second
            // chunk of 1000 at 48 kHz starts at 918.75 output samples, rounded to 919.
            QCOMPARE(converted->pts, av_rescale_q(int64_t(i) * chunk, AVRational{1, inRate}, AVRational{1, outRate}));
            produced += converted->nb_samples;
        }
        for (av::AVFramePtr tail = resampler.drain(); tail; tail = resampler.drain())
            produced += tail->nb_samples;
        // 20 chunks of 1000 samples from 48000 to 44100 Hz make 18375. Two samples of difference
        // are allowed for rounding and the filter's ends.
        const int64_t expected = av_rescale(int64_t(chunk) * chunks, outRate, inRate);
        QVERIFY2(std::abs(produced - expected) <= 2, qPrintable(QString("%1 vs %2").arg(produced).arg(expected)));
    }

    // Goes through the refusals in turn: no init, no frame, the wrong channel count and no
    // samples. Each returns null.
    void refusesWhatItWasNotSetUpFor()
    {
        LogCapture log;
        AudioResampler resampler;
        av::AVFramePtr frame = mediacheck::toneFrame(AV_SAMPLE_FMT_S16, 48000, 2, 100, 0, 440);
        QVERIFY(!resampler.convert(frame.get()));
        QVERIFY(log.contains("AudioResampler not initialized"));

        AVChannelLayout stereo{};
        av_channel_layout_default(&stereo, 2);
        QVERIFY(resampler.init(stereo, AV_SAMPLE_FMT_S16, 48000, stereo, AV_SAMPLE_FMT_FLTP, 44100));
        QVERIFY(!resampler.convert(nullptr));
        QVERIFY(log.contains("Source frame is null"));
        // Six channels given to a stereo set-up would be read past its planes.
        av::AVFramePtr wide = mediacheck::toneFrame(AV_SAMPLE_FMT_S16, 48000, 6, 100, 0, 440);
        QVERIFY(!resampler.convert(wide.get()));
        QVERIFY(!resampler.acceptsInput(AV_SAMPLE_FMT_S16, 48000, wide->ch_layout));
        QVERIFY(resampler.acceptsInput(AV_SAMPLE_FMT_S16, 48000, stereo));
        // This frame matches the stereo set-up, so the sample count is the one thing left to
        // refuse.
        frame->nb_samples = 0;
        QVERIFY(!resampler.convert(frame.get()));
        QVERIFY(log.contains("Invalid source frame samples: 0"));
    }
};

// The tests need no window system, so a plain core application is enough.
QTEST_GUILESS_MAIN(tst_AudioResampler)
#include "tst_AudioResampler.moc"
