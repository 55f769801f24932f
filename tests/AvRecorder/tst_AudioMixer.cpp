#include "AvRecorder/encoder/AudioMixer.h"

#include "AvRecorder/ToneAnalysis.h"
#include "AvRecorder/capturer/audio/WASAPILoopbackCapturer.h"
#include "common/PulseServer.h"
#include "common/TestHelpers.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

class tst_AudioMixer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void volumeAndSoftClip_data();
    void volumeAndSoftClip();
    void inputFormatsFollowTheCapturedFormat_data();
    void inputFormatsFollowTheCapturedFormat();
    void inputRunningAheadIsCutBack_data();
    void inputRunningAheadIsCutBack();
    void allInputsLaggingAreCutBack();
    void silentInputIsMixedAsSilenceOnceAnotherIsFarAhead();
    void setUpErrorsChangeNothing();
    void failedSetUpLeavesConvertInert();
    void mixesTheMicrophoneAndTheOutputCapturedTogether_data();
    void mixesTheMicrophoneAndTheOutputCapturedTogether();

private:
    PulseServer m_server;
};

namespace {

constexpr int FrameSize = 1024;

// The panel's mixer: 48000 Hz mono planar float, 1024-sample frames, with
// 48000 Hz mono float inputs unless told otherwise.
std::unique_ptr<AudioMixer> makeMixer(int inputs, int format = AV_SAMPLE_FMT_FLT)
{
    auto mixer = std::make_unique<AudioMixer>();
    for (int i = 0; i < inputs; ++i) {
        if (!mixer->AddAudioInput(uint32_t(i), 48000, 1, av_get_bytes_per_sample(AVSampleFormat(format)) * 8, format))
            return nullptr;
    }
    if (!mixer->AddAudioOutput(48000, 1, 32, AV_SAMPLE_FMT_FLTP) || !mixer->SetOutFrameSize(FrameSize))
        return nullptr;
    return mixer;
}

// Float samples whose values tell which input sample they were: sample n of
// an input is (n + 1) / 100000, below the soft clip for the first 80000.
float code(int n) { return float(n + 1) / 100000.0f; }
int decode(float v) { return int(std::lround(double(v) * 100000.0)) - 1; }

// Feeds `count` samples to one input in one block: coded ones continuing
// where the input's last block ended, or a constant. Returns the first
// sample of the mixed frame when one came out.
struct Feeder {
    explicit Feeder(AudioMixer &m) : mixer(m) { }

    AudioMixer &mixer;
    std::map<uint32_t, int> next;
    bool mixed = false;
    float first = 0;
    std::vector<float> lastFrame;

    bool feed(uint32_t input, int count, bool coded = true, float constant = 0.0f)
    {
        std::vector<float> block(size_t(count), constant);
        if (coded) {
            for (int i = 0; i < count; ++i)
                block[i] = code(next[input]++);
        }
        AVFrame *out = mixer.Convert(input, reinterpret_cast<const uint8_t *>(block.data()), count * 4);
        mixed = out != nullptr;
        if (mixed) {
            const auto *samples = reinterpret_cast<const float *>(out->data[0]);
            lastFrame.assign(samples, samples + out->nb_samples);
            first = samples[0];
        }
        return mixed;
    }
};

int queued(AudioMixer &mixer, uint32_t input)
{
    return mixer.GetInputInfo(input)->resampler->ToQueue().Size();
}

} // namespace

void tst_AudioMixer::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
}

void tst_AudioMixer::volumeAndSoftClip_data()
{
    QTest::addColumn<int>("inputs");
    QTest::addColumn<float>("value");
    QTest::addColumn<float>("volume");
    QTest::addColumn<float>("expected");
    QTest::newRow("full scale") << 1 << 1.0f << 1.0f << 0.86f;
    QTest::newRow("negative full scale") << 1 << -1.0f << 1.0f << -0.86f;
    QTest::newRow("0.8 unchanged") << 1 << 0.8f << 1.0f << 0.8f;
    QTest::newRow("volume before the clip") << 1 << 0.5f << 0.5f << 0.25f;
    QTest::newRow("volume into the clip") << 1 << 1.0f << 2.0f << 1.16f;
    QTest::newRow("two loud inputs add past 1.0") << 2 << 1.0f << 1.0f << 1.72f;
}

void tst_AudioMixer::volumeAndSoftClip()
{
    QFETCH(int, inputs);
    QFETCH(float, value);
    QFETCH(float, volume);
    QFETCH(float, expected);
    auto mixer = makeMixer(inputs);
    QVERIFY(mixer);
    Feeder feeder(*mixer);
    for (int i = 0; i < inputs; ++i) {
        mixer->GetInputInfo(uint32_t(i))->volume = volume;
        feeder.feed(uint32_t(i), 3 * FrameSize, false, value);
    }
    QVERIFY(feeder.mixed);
    QCOMPARE(int(feeder.lastFrame.size()), FrameSize);
    for (float v : feeder.lastFrame)
        QVERIFY2(qAbs(v - expected) < 1e-5f, qPrintable(QString::number(double(v))));
    QVERIFY(qAbs(mixer->GetInputInfo(0)->level - volume * value) < 1e-6f);
}

void tst_AudioMixer::inputFormatsFollowTheCapturedFormat_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QByteArray>("half");  // one sample of +0.5 in that format
    QTest::addColumn<bool>("mixable");
    auto bytes = [](auto v) { return QByteArray(reinterpret_cast<const char *>(&v), sizeof v); };
    QTest::newRow("unsigned 8-bit") << 8 << int(AudioFormat::PcmTag) << bytes(uint8_t(192)) << true;
    QTest::newRow("16-bit") << 16 << int(AudioFormat::PcmTag) << bytes(int16_t(16384)) << true;
    QTest::newRow("32-bit integer") << 32 << int(AudioFormat::PcmTag) << bytes(int32_t(1) << 30) << true;
    QTest::newRow("32-bit float") << 32 << int(AudioFormat::IeeeFloatTag) << bytes(0.5f) << true;
    QTest::newRow("64-bit float") << 64 << int(AudioFormat::IeeeFloatTag) << bytes(0.5) << true;
    QTest::newRow("packed 24-bit has no format") << 24 << int(AudioFormat::PcmTag) << QByteArray(3, '\0') << false;
}

void tst_AudioMixer::inputFormatsFollowTheCapturedFormat()
{
    QFETCH(int, bits);
    QFETCH(int, tag);
    QFETCH(QByteArray, half);
    QFETCH(bool, mixable);
    AudioFormat captured;
    captured.sampleRate = 48000;
    captured.channels = 1;
    captured.bitsPerSample = uint16_t(bits);
    captured.blockAlign = uint16_t(bits / 8);
    captured.formatTag = uint16_t(tag);

    AudioMixer mixer;
    QVERIFY(mixer.AddAudioInput(0, captured.sampleRate, captured.channels, captured.bitsPerSample,
                                captured.SampleFormat()));
    QVERIFY(mixer.AddAudioOutput(48000, 1, 32, AV_SAMPLE_FMT_FLTP));
    QCOMPARE(mixer.SetOutFrameSize(FrameSize), mixable);
    if (!mixable)
        return;
    QByteArray block;
    for (int i = 0; i < 3 * FrameSize; ++i)
        block += half;
    AVFrame *out = mixer.Convert(0, reinterpret_cast<const uint8_t *>(block.constData()), block.size());
    QVERIFY(out);
    const auto *samples = reinterpret_cast<const float *>(out->data[0]);
    QVERIFY2(qAbs(samples[0] - 0.5f) < 1e-3f, qPrintable(QString::number(double(samples[0]))));
    QVERIFY(qAbs(samples[FrameSize - 1] - 0.5f) < 1e-3f);
}

void tst_AudioMixer::inputRunningAheadIsCutBack_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("firstMixed");
    // Input 1 holds 3 frames (2 complete). 12480 samples make 13 for input
    // 0 (12 complete): 10 ahead, kept. 15360 make 16: 13 ahead, so its 13
    // oldest go and the one after them is mixed.
    QTest::newRow("10 frames ahead: kept") << 12480 << 0;
    QTest::newRow("13 frames ahead: cut back") << 15360 << 13 * FrameSize;
}

void tst_AudioMixer::inputRunningAheadIsCutBack()
{
    QFETCH(int, samples);
    QFETCH(int, firstMixed);
    auto mixer = makeMixer(2);
    QVERIFY(mixer);
    Feeder feeder(*mixer);
    QVERIFY(!feeder.feed(1, 3 * FrameSize, false));
    QCOMPARE(queued(*mixer, 1), 3);
    QVERIFY(feeder.feed(0, samples));
    QCOMPARE(decode(feeder.first), firstMixed);
    QCOMPARE(queued(*mixer, 1), 2);
}

void tst_AudioMixer::allInputsLaggingAreCutBack()
{
    auto mixer = makeMixer(2);
    QVERIFY(mixer);
    Feeder feeder(*mixer);
    // Blocks of 9 frames, by turns, so neither input is ever more than 10
    // ahead; each block mixes one frame, so both queues grow.
    QVERIFY(!feeder.feed(1, 2 * FrameSize + 960, false));
    for (int turn = 0; turn < 5; ++turn) {
        const uint32_t input = turn % 2 == 0 ? 0 : 1;
        QVERIFY(feeder.feed(input, 9 * FrameSize, input == 0));
    }
    QCOMPARE(queued(*mixer, 0), 22);
    QCOMPARE(queued(*mixer, 1), 16);
    // Input 1 reaches 25: both hold more than 20, so each loses all but two
    // of the least-filled one's count (22 - 2 = 20 frames), and the newest
    // complete frame of input 0 is mixed.
    QVERIFY(feeder.feed(1, 9 * FrameSize, false));
    QCOMPARE(queued(*mixer, 0), 1);
    QCOMPARE(queued(*mixer, 1), 4);
    const int completeFrames = feeder.next[0] / 960 * 960 / FrameSize;
    QCOMPARE(decode(feeder.first), (completeFrames - 1) * FrameSize);
}

void tst_AudioMixer::silentInputIsMixedAsSilenceOnceAnotherIsFarAhead()
{
    auto mixer = makeMixer(2);
    QVERIFY(mixer);
    Feeder feeder(*mixer);
    // Input 1 delivers nothing: input 0 waits until it is more than 10
    // frames ahead, then is mixed alone, oldest frame first.
    int fed = 0;
    while (!feeder.feed(0, 512)) {
        fed += 512;
        QVERIFY2(fed < 20 * FrameSize, "a silent input stopped the mix");
    }
    QVERIFY(fed >= 11 * FrameSize);
    QCOMPARE(decode(feeder.first), 0);
    QCOMPARE(float(mixer->GetInputInfo(1)->level), 0.0f);
    // It goes on without input 1: a mixed frame for every two blocks.
    int mixes = 0;
    for (int i = 0; i < 20; ++i)
        mixes += feeder.feed(0, 512) ? 1 : 0;
    QVERIFY(mixes >= 9);
    // Input 1 comes back (at a constant 0.25) and is mixed in again.
    auto joined = [&] { return feeder.mixed && mixer->GetInputInfo(1)->level == 0.25f; };
    for (int i = 0; i < 40 && !joined(); ++i) {
        if (!(feeder.feed(0, 512) && joined()))
            feeder.feed(1, 512, false, 0.25f);
    }
    QVERIFY(joined());
    const int n = decode(feeder.lastFrame[0] - 0.25f);
    for (int i = 0; i < FrameSize; ++i)
        QVERIFY(qAbs(feeder.lastFrame[i] - (code(n + i) + 0.25f)) < 1e-5f);
}

void tst_AudioMixer::setUpErrorsChangeNothing()
{
    AudioMixer mixer;
    QVERIFY(mixer.AddAudioInput(0, 48000, 1, 32, AV_SAMPLE_FMT_FLT));
    QVERIFY(!mixer.AddAudioInput(0, 44100, 2, 16, AV_SAMPLE_FMT_S16));  // duplicate index
    QVERIFY(!mixer.AddAudioOutput(48000, 1, 16, AV_SAMPLE_FMT_S16));    // the mix adds floats
    QVERIFY(mixer.AddAudioOutput(48000, 1, 32, AV_SAMPLE_FMT_FLTP));
    QVERIFY(mixer.SetOutFrameSize(FrameSize));
    QVERIFY(!mixer.AddAudioInput(1, 48000, 1, 32, AV_SAMPLE_FMT_FLT));  // after init
    QVERIFY(!mixer.AddAudioOutput(44100, 2, 32, AV_SAMPLE_FMT_FLT));    // after init
    QVERIFY(!mixer.GetInputInfo(1));
    std::vector<float> block(3 * FrameSize, 0.5f);
    const auto *bytes = reinterpret_cast<const uint8_t *>(block.data());
    QVERIFY(!mixer.Convert(7, bytes, int(block.size() * 4)));  // no such input
    // Still the one input and the first output: its samples come out alone.
    AVFrame *out = mixer.Convert(0, bytes, int(block.size() * 4));
    QVERIFY(out);
    QCOMPARE(out->nb_samples, FrameSize);
    QCOMPARE(out->sample_rate, 48000);
    QCOMPARE(reinterpret_cast<const float *>(out->data[0])[0], 0.5f);
}

void tst_AudioMixer::failedSetUpLeavesConvertInert()
{
    AudioMixer mixer;
    QVERIFY(mixer.AddAudioInput(0, 48000, 1, 16, AV_SAMPLE_FMT_S16));
    QVERIFY(mixer.AddAudioInput(1, 0, 1, 16, AV_SAMPLE_FMT_S16));  // no rate: cannot be converted
    QVERIFY(mixer.AddAudioOutput(48000, 1, 32, AV_SAMPLE_FMT_FLTP));
    QVERIFY(!mixer.SetOutFrameSize(FrameSize));
    QVERIFY(!mixer.SetOutFrameSize(FrameSize));  // the same size again is no success either
    std::vector<int16_t> block(3 * FrameSize, 8192);
    const auto *bytes = reinterpret_cast<const uint8_t *>(block.data());
    for (int round = 0; round < 2; ++round) {
        QVERIFY(!mixer.Convert(0, bytes, int(block.size() * 2)));
        QVERIFY(!mixer.Convert(1, bytes, int(block.size() * 2)));
    }
    // Close empties it whatever state it was left in; a new set of inputs
    // may reuse the indices.
    QVERIFY(mixer.Close());
    QVERIFY(mixer.AddAudioInput(1, 48000, 1, 16, AV_SAMPLE_FMT_S16));
    QVERIFY(mixer.SetOutFrameSize(FrameSize));
    AVFrame *out = mixer.Convert(1, bytes, int(block.size() * 2));
    QVERIFY(out);
    QCOMPARE(reinterpret_cast<const float *>(out->data[0])[0], 0.25f);
}

void tst_AudioMixer::mixesTheMicrophoneAndTheOutputCapturedTogether_data()
{
    QTest::addColumn<double>("micAmplitude");      // 1 kHz into "mic" (0: nothing)
    QTest::addColumn<double>("speakerAmplitude");  // into "spk" (0: nothing)
    QTest::addColumn<double>("speakerHz");
    QTest::addColumn<double>("expectedPeak");      // of the mixed sound (0: not checked)
    QTest::newRow("both at once") << 0.4 << 0.3 << 2000.0 << 0.0;
    QTest::newRow("microphone at full scale") << 1.0 << 0.0 << 0.0 << 0.86;
    QTest::newRow("microphone at 0.8") << 0.8 << 0.0 << 0.0 << 0.8;
    QTest::newRow("output at full scale") << 0.0 << 1.0 << 1000.0 << 0.86;
}

void tst_AudioMixer::mixesTheMicrophoneAndTheOutputCapturedTogether()
{
    QFETCH(double, micAmplitude);
    QFETCH(double, speakerAmplitude);
    QFETCH(double, speakerHz);
    QFETCH(double, expectedPeak);
    m_server.stopTones();
    if (micAmplitude > 0)
        QVERIFY(m_server.playTone(QStringLiteral("mic"), 1000, micAmplitude));
    if (speakerAmplitude > 0)
        QVERIFY(m_server.playTone(QStringLiteral("spk"), speakerHz, speakerAmplitude));

    // Both sources at the same time, as the audio pump runs them.
    WASAPILoopbackCapturer capturers[2];
    AudioMixer mixer;
    for (uint32_t i = 0; i < 2; ++i) {
        QVERIFY(capturers[i].Init(int(i)));
        const AudioFormat &f = capturers[i].GetFormat();
        QVERIFY(mixer.AddAudioInput(i, f.sampleRate, f.channels, f.bitsPerSample, f.SampleFormat()));
    }
    QVERIFY(mixer.AddAudioOutput(48000, 1, 32, AV_SAMPLE_FMT_FLTP));
    QVERIFY(mixer.SetOutFrameSize(FrameSize));
    for (auto &capturer : capturers)
        QVERIFY(capturer.Start());

    std::vector<float> mixed;
    auto pump = [&] {
        uint8_t block[1024];
        for (uint32_t i = 0; i < 2; ++i) {
            int n;
            while ((n = capturers[i].Read(block, sizeof block)) > 0) {
                if (AVFrame *frame = mixer.Convert(i, block, n)) {
                    QCOMPARE(frame->nb_samples, FrameSize);
                    const auto *s = reinterpret_cast<const float *>(frame->data[0]);
                    mixed.insert(mixed.end(), s, s + frame->nb_samples);
                }
            }
        }
    };
    const double toneHz = micAmplitude > 0 ? 1000.0 : speakerHz;
    const double toneAmplitude = micAmplitude > 0 ? micAmplitude : speakerAmplitude;
    const size_t window = 24000;  // half a second
    // Wait for the tone, then judge the next half second.
    QVERIFY(TestHelpers::waitFor(
        [&] {
            pump();
            return mixed.size() >= window
                && ToneAnalysis::amplitude(ToneAnalysis::tail(mixed, window), 48000, toneHz) > 0.5 * toneAmplitude;
        },
        20000));
    mixed.clear();
    QVERIFY(TestHelpers::waitFor([&] { pump(); return mixed.size() >= window; }, 20000));
    mixed.resize(window);

    QVERIFY(qAbs(ToneAnalysis::strongestFrequency(mixed, 48000, toneHz - 100, toneHz + 100) - toneHz) <= 5.0);
    if (micAmplitude > 0 && speakerAmplitude > 0) {
        QVERIFY(qAbs(ToneAnalysis::amplitude(mixed, 48000, 1000) - micAmplitude) < 0.03);
        QVERIFY(qAbs(ToneAnalysis::amplitude(mixed, 48000, speakerHz) - speakerAmplitude) < 0.03);
    }
    if (expectedPeak > 0)
        QVERIFY2(qAbs(ToneAnalysis::peak(mixed) - expectedPeak) < 0.01,
                 qPrintable(QString::number(ToneAnalysis::peak(mixed))));
}

QTEST_GUILESS_MAIN(tst_AudioMixer)
#include "tst_AudioMixer.moc"
