#include "AvRecorder/capturer/audio/WASAPILoopbackCapturer.h"

#include "AvRecorder/ToneAnalysis.h"
#include "common/CaughtLog.h"
#include "common/PulseServer.h"
#include "common/TestHelpers.h"

#include <QTemporaryDir>
#include <QtTest>

// Captures from a private PulseAudio server: a 1 kHz tone plays into "mic"
// (the default source is its monitor), a 1.5 kHz tone into "spk" (the
// default output, recorded through its monitor by the loopback).
class tst_WASAPILoopbackCapturer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void initAsksFor48kMono16Bit_data();
    void initAsksFor48kMono16Bit();
    void capturesTheDefaultSourceOrTheOutput_data();
    void capturesTheDefaultSourceOrTheOutput();
    void readGivesWholeBlocksOnly();
    void secondStartIsRefused();
    void missingServerOrSourceFailsInit_data();
    void missingServerOrSourceFailsInit();
    void lostServerOrSourceReconnects_data();
    void lostServerOrSourceReconnects();

private:
    bool startTones();
    // Reads until the last quarter second holds the tone at `hz`; returns
    // that quarter second (empty when the deadline passed).
    std::vector<float> captureTone(WASAPILoopbackCapturer &capturer, double hz);
    bool logHas(const QString &line) const { return caughtLog().contains(line); }

    PulseServer m_server;
};

namespace {
constexpr double MicHz = 1000.0;
constexpr double SpeakerHz = 1500.0;
constexpr double Amplitude = 0.5;
constexpr int Rate = 48000;

// Points this process at another server for a while.
class ServerOverride {
public:
    explicit ServerOverride(const QByteArray &address) : m_saved(qgetenv("PULSE_SERVER"))
    {
        qputenv("PULSE_SERVER", address);
    }
    ~ServerOverride() { qputenv("PULSE_SERVER", m_saved); }

private:
    QByteArray m_saved;
};
} // namespace

bool tst_WASAPILoopbackCapturer::startTones()
{
    return m_server.playTone(QStringLiteral("mic"), MicHz, Amplitude)
        && m_server.playTone(QStringLiteral("spk"), SpeakerHz, Amplitude);
}

void tst_WASAPILoopbackCapturer::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY(startTones());
    qInstallMessageHandler(catchLog);
}

void tst_WASAPILoopbackCapturer::init()
{
    clearLog();
}

std::vector<float> tst_WASAPILoopbackCapturer::captureTone(WASAPILoopbackCapturer &capturer, double hz)
{
    std::vector<float> samples;
    std::vector<uint8_t> buffer(8192);
    const bool heard = TestHelpers::waitFor(
        [&] {
            int n;
            while ((n = capturer.Read(buffer.data(), int(buffer.size()))) > 0) {
                const std::vector<float> more = ToneAnalysis::fromS16(buffer.data(), n);
                samples.insert(samples.end(), more.begin(), more.end());
            }
            return samples.size() >= Rate / 4
                && ToneAnalysis::amplitude(ToneAnalysis::tail(samples, Rate / 4), Rate, hz) > 0.8 * Amplitude;
        },
        20000);
    return heard ? ToneAnalysis::tail(samples, Rate / 4) : std::vector<float>();
}

void tst_WASAPILoopbackCapturer::initAsksFor48kMono16Bit_data()
{
    QTest::addColumn<int>("deviceType");
    QTest::newRow("microphone") << 0;
    QTest::newRow("loopback") << 1;
    QTest::newRow("unknown type is the microphone") << 7;
}

void tst_WASAPILoopbackCapturer::initAsksFor48kMono16Bit()
{
    QFETCH(int, deviceType);
    WASAPILoopbackCapturer capturer;
    QVERIFY(capturer.Init(deviceType));
    const AudioFormat &format = capturer.GetFormat();
    QCOMPARE(format.sampleRate, 48000);
    QCOMPARE(int(format.channels), 1);
    QCOMPARE(int(format.bitsPerSample), 16);
    QCOMPARE(int(format.blockAlign), 2);
    QCOMPARE(format.avgBytesPerSec, 96000);
    QCOMPARE(format.SampleFormat(), AV_SAMPLE_FMT_S16);
    QVERIFY(logHas(QStringLiteral("Audio client initialized successfully")));
    QVERIFY(logHas(QStringLiteral("WASAPI Loopback Capturer initialized successfully")));
    QVERIFY(!logHas(QStringLiteral("Keeping 32t float format for mixer processing")));
}

void tst_WASAPILoopbackCapturer::capturesTheDefaultSourceOrTheOutput_data()
{
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<double>("hz");
    QTest::addColumn<double>("otherHz");
    QTest::newRow("microphone hears mic") << 0 << MicHz << SpeakerHz;
    QTest::newRow("loopback hears the output") << 1 << SpeakerHz << MicHz;
}

void tst_WASAPILoopbackCapturer::capturesTheDefaultSourceOrTheOutput()
{
    QFETCH(int, deviceType);
    QFETCH(double, hz);
    QFETCH(double, otherHz);
    WASAPILoopbackCapturer capturer;
    QVERIFY(capturer.Init(deviceType));
    QVERIFY(capturer.Start());
    const std::vector<float> window = captureTone(capturer, hz);
    QVERIFY2(!window.empty(), "the tone never arrived");
    QVERIFY(qAbs(ToneAnalysis::strongestFrequency(window, Rate, 900, 1600) - hz) <= 5.0);
    QVERIFY(qAbs(ToneAnalysis::amplitude(window, Rate, hz) - Amplitude) < 0.05);
    QVERIFY(ToneAnalysis::amplitude(window, Rate, otherHz) < 0.01);
    QVERIFY(logHas(QStringLiteral("WASAPI Loopback capture started successfully")));
    QCOMPARE(logHas(QStringLiteral("Silence player initialized successfully")), deviceType == 1);
    capturer.Stop();
    QTRY_VERIFY(logHas(QStringLiteral("WASAPI Loopback capture stopped")));
}

void tst_WASAPILoopbackCapturer::readGivesWholeBlocksOnly()
{
    WASAPILoopbackCapturer capturer;
    QVERIFY(capturer.Init(0));
    uint8_t buffer[1024];
    QCOMPARE(capturer.Read(buffer, sizeof buffer), 0);  // nothing captured before Start
    QVERIFY(capturer.Start());
    // Sound arrives in 10 ms packets: right after the first sample of one
    // was read, the rest of it waits, yet a one-byte read takes none of it.
    QVERIFY(TestHelpers::waitFor([&] { return capturer.Read(buffer, 2) == 2; }));
    QCOMPARE(capturer.Read(buffer, 1), 0);
    for (int length : { 1023, 1024, 7 }) {
        int n = 0;
        QVERIFY(TestHelpers::waitFor([&] { return (n = capturer.Read(buffer, length)) != 0; }));
        QVERIFY2(n > 0 && n <= length && n % 2 == 0, qPrintable(QString::number(n)));
    }
}

void tst_WASAPILoopbackCapturer::secondStartIsRefused()
{
    WASAPILoopbackCapturer capturer;
    QVERIFY(capturer.Init(1));
    QVERIFY(capturer.Start());
    QVERIFY(!capturer.Start());
    capturer.Stop();
    capturer.Stop();  // nothing to do
    QVERIFY(capturer.Start());  // a stopped capturer starts again
    QVERIFY(!captureTone(capturer, SpeakerHz).empty());
}

void tst_WASAPILoopbackCapturer::missingServerOrSourceFailsInit_data()
{
    QTest::addColumn<bool>("serverRuns");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<QString>("failure");
    QTest::newRow("no server") << false << 0 << "Failed to create MMDeviceEnumerator";
    QTest::newRow("no source") << true << 0 << "Failed to get default audio endpoint";
    QTest::newRow("no output to loop back") << true << 1 << "Failed to get default audio endpoint";
}

void tst_WASAPILoopbackCapturer::missingServerOrSourceFailsInit()
{
    QFETCH(bool, serverRuns);
    QFETCH(int, deviceType);
    QFETCH(QString, failure);
    PulseServer empty(false);
    QTemporaryDir nowhere;
    QByteArray address = "unix:" + nowhere.filePath(QStringLiteral("none")).toUtf8();
    if (serverRuns) {
        const QByteArray mine = qgetenv("PULSE_SERVER");
        QVERIFY(empty.start());
        address = empty.address().toUtf8();
        qputenv("PULSE_SERVER", mine);
    }
    ServerOverride other(address);
    WASAPILoopbackCapturer capturer;
    QVERIFY(!capturer.Init(deviceType));
    QVERIFY(logHas(failure));
    QVERIFY(logHas(QStringLiteral("Failed to initialize WASAPI components")));
    QVERIFY(!capturer.Start());
    uint8_t buffer[64];
    QCOMPARE(capturer.Read(buffer, sizeof buffer), 0);
}

void tst_WASAPILoopbackCapturer::lostServerOrSourceReconnects_data()
{
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<QStringList>("sinksToRemove");  // none: the whole server stops
    QTest::newRow("server stops under the loopback") << 1 << QStringList();
    // (A source that goes while another is left only moves the capture to
    // the new default source, as the server decides.)
    QTest::newRow("every source vanishes under the microphone") << 0 << QStringList { "mic", "spk" };
}

// The server (or every source) goes away under a running capture: the
// capturer says what failed and that sound is missing, keeps what it had
// captured readable, and captures again by itself once the server is back.
void tst_WASAPILoopbackCapturer::lostServerOrSourceReconnects()
{
    QFETCH(int, deviceType);
    QFETCH(QStringList, sinksToRemove);
    const double hz = deviceType == 1 ? SpeakerHz : MicHz;
    WASAPILoopbackCapturer capturer;
    QVERIFY(!capturer.IsCapturing());
    QVERIFY(capturer.Init(deviceType));
    QVERIFY(capturer.Start());
    QVERIFY(capturer.IsCapturing());
    QVERIFY(!captureTone(capturer, hz).empty());

    if (sinksToRemove.isEmpty())
        m_server.stop();
    for (const QString &sink : sinksToRemove)
        QVERIFY(m_server.removeSink(sink));
    QTRY_VERIFY_WITH_TIMEOUT(!capturer.IsCapturing(), 15000);
    QVERIFY(logHas(QStringLiteral("Failed to get next packet size")));
    QVERIFY(logHas(QStringLiteral("Error processing audio data")));
    if (deviceType == 1)
        QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("Failed to get current padding for silence player")), 15000);
    uint8_t buffer[4096];
    while (capturer.Read(buffer, sizeof buffer) > 0) { }  // what was captured before stays readable
    QCOMPARE(capturer.Read(buffer, sizeof buffer), 0);
    QVERIFY(!capturer.Start());  // still running

    // Once the server is back as it was, the same capturer hears it again,
    // and a new one opens.
    m_server.stop();
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY(startTones());
    QTRY_VERIFY_WITH_TIMEOUT(capturer.IsCapturing(), 15000);
    QVERIFY(!captureTone(capturer, hz).empty());
    WASAPILoopbackCapturer another;
    QVERIFY(another.Init(1 - deviceType));
    QVERIFY(another.Start());
    QVERIFY(!captureTone(another, deviceType == 1 ? MicHz : SpeakerHz).empty());
    capturer.Stop();
    QVERIFY(!capturer.IsCapturing());
    QTRY_VERIFY(logHas(QStringLiteral("WASAPI Loopback capture stopped")));
}

QTEST_GUILESS_MAIN(tst_WASAPILoopbackCapturer)
#include "tst_WASAPILoopbackCapturer.moc"
