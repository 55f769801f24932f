/*
 * Runs AudioCapturer against a PulseAudio test server and checks how its parameters turn into a
 * device, a stream and delivered frames. Table-driven tests cover validation, the mapping from
 * names and indexes to a source, and the fallback chain, where a scripted opener decides which
 * attempts succeed. Live tests play a tone, capture it and collect results in the frame callback,
 * in the order initialize, set frameCallback, start, wait, stop. Frames arrive while the test
 * function is polling, so the collectors carry a mutex.
 */
#include "framework/LogCapture.h"
#include "framework/ToneSource.h"

#include "framework/ErrorCode.h"
#include "framework/capture/AudioCapturer.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/time.h>
}

#include <QElapsedTimer>
#include <QtTest>

#include <pthread.h>

#include <mutex>
#include <vector>

using av::capture::AudioCaptureParams;
using av::capture::AudioCapturer;
using av::capture::CapturerState;
using av::capture::CapturerType;

// Lets addColumn and QFETCH carry whole parameter sets through QVariant. The macro specialises a
// global template, so it has to stay outside the namespace below.
Q_DECLARE_METATYPE(AudioCaptureParams)

namespace {

// Sets the source name and leaves the rest at the defaults, so a test that uses it depends on the
// default rate, channels and format.
AudioCaptureParams microphone(const std::string& name)
{
    AudioCaptureParams params;
    params.deviceName = name;
    return params;
}

// System sound is looked up by systemDeviceName, not deviceName, and needs the capturer type
// switched as well. An empty name asks for the monitor of the default sink.
AudioCaptureParams systemSound(const std::string& name)
{
    AudioCaptureParams params;
    params.capturerType = static_cast<int>(CapturerType::SystemAudio);
    params.systemDeviceName = name;
    return params;
}

// Keeps the properties of the latest frame plus a running count and peak. The starting values of
// -1 and 0 cannot be mistaken for the formats, rates and layouts the tests expect, so a run
// without frames fails its comparisons.
struct Seen {
    std::mutex mutex;
    int frames = 0;
    int format = -1;
    int rate = 0;
    int channels = 0;
    int order = -1;
    uint64_t mask = 0;
    int64_t lastPtsUs = 0;
    int peak = 0;

    // Called from the capturer's frame callback while the test function polls count(), hence the
    // lock around the whole update.
    void take(const av::AVFramePtr& frame)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++frames;
        format = frame->format;
        rate = frame->sample_rate;
        channels = frame->ch_layout.nb_channels;
        order = frame->ch_layout.order;
        // The mask in the layout union has a meaning for native order; for an unspecified layout 0
        // is stored instead of whatever the union holds.
        mask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
        // Microseconds are the unit of av_gettime(), so the stamp can be compared with the wall
        // clock directly. A pts of 1500 in a time base of 1/1000 becomes 1500000.
        lastPtsUs = av_rescale_q(frame->pts, frame->time_base, AVRational{1, 1000000});
        // The peak is tracked for packed s16 alone; frames in another format leave it at its last
        // value, so a test that asks for float must not wait on it.
        if (frame->format == AV_SAMPLE_FMT_S16) {
            const auto* samples = reinterpret_cast<const int16_t*>(frame->data[0]);
            // Packed samples of all channels lie interleaved in plane 0, so the loop covers
            // nb_samples times channels values: 1024 stereo samples are 2048 values.
            for (int i = 0; i < frame->nb_samples * channels; ++i)
                peak = std::max(peak, std::abs(int(samples[i])));
        }
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
};

} // namespace

// The audio capturer against the test sound server (PulseAudio with null
// sinks), and its fallback order through an opener that fails on purpose.
class tst_AudioCapturer : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this first and skips the test functions if it fails, so a missing server gives
    // one clear message instead of a series of timeouts.
    void initTestCase() { QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the test sound server"); }

    // Each refused row breaks a single field, so the logged message can be tied to that field. The
    // accepted rows are the defaults and the largest accepted values.
    void validation_data()
    {
        QTest::addColumn<AudioCaptureParams>("params");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("message");
        AudioCaptureParams p;
        QTest::newRow("defaults") << p << true << QString();
        p.volume = 2.0f;
        p.bufferSize = 8192;
        p.sampleRate = 192000;
        QTest::newRow("upper bounds") << p << true << QString();
        // Back to the defaults, so that the upper-bound values of the previous row do not leak
        // into this one.
        p = AudioCaptureParams();
        p.volume = 2.01f;
        QTest::newRow("volume 2.01") << p << false << "音量值无效";
        p = AudioCaptureParams();
        p.bufferSize = 8193;
        QTest::newRow("buffer 8193") << p << false << "缓冲区大小无效";
        // The previous parameters are reused: the buffer size is their one changed field, and it
        // now falls below the range instead of above it.
        p.bufferSize = 0;
        QTest::newRow("buffer 0") << p << false << "缓冲区大小无效";
        p = AudioCaptureParams();
        p.channels = 9;
        QTest::newRow("9 channels") << p << false << "声道数无效";
        p = AudioCaptureParams();
        p.sampleRate = 0;
        QTest::newRow("rate 0") << p << false << "采样率无效";
    }

    // Asks validateParams first and then initialize with the same parameters: both must refuse,
    // the first with a logged reason and the second with InvalidParameter.
    void validation()
    {
        QFETCH(AudioCaptureParams, params);
        QFETCH(bool, valid);
        QFETCH(QString, message);
        LogCapture log;
        AudioCapturer capturer;
        QCOMPARE(capturer.validateParams(params), valid);
        if (!valid) {
            QVERIFY(log.contains(message.toStdString()));
            QCOMPARE(capturer.initialize(params), int(av::InvalidParameter));
            // A refused initialize still leaves the new parameters in place.
            QCOMPARE(capturer.getParams().bufferSize, params.bufferSize);
        }
    }

    // A name goes through as it is unless it is a catalogue label, which the sound server would
    // not know and which therefore maps to the default source or monitor.
    void deviceUrl_data()
    {
        QTest::addColumn<AudioCaptureParams>("params");
        QTest::addColumn<QString>("url");
        QTest::newRow("named source") << microphone("alsa_input.usb-mic") << "alsa_input.usb-mic";
        QTest::newRow("catalogue name") << microphone("默认音频设备") << "default";
        AudioCaptureParams p;
        p.deviceIndex = 1;
        // These rows set no name, so the index decides. Index 1 means the default source, while 2
        // and -1 are passed on as plain text.
        QTest::newRow("index 1") << p << "default";
        p.deviceIndex = 2;
        QTest::newRow("index 2") << p << "2";
        p.deviceIndex = -1;
        QTest::newRow("index -1") << p << "-1";
        QTest::newRow("system sound") << systemSound("") << "@DEFAULT_MONITOR@";
        QTest::newRow("system sound, catalogue name") << systemSound("默认系统音频") << "@DEFAULT_MONITOR@";
        QTest::newRow("system sound, named") << systemSound("ci_null.monitor") << "ci_null.monitor";
    }

    // describeInput only works out format, url and options, so the mapping can be checked without
    // opening a device.
    void deviceUrl()
    {
        QFETCH(AudioCaptureParams, params);
        QFETCH(QString, url);
        const av::capture::DeviceInput input = AudioCapturer::describeInput(params);
        QCOMPARE(QString::fromStdString(input.format), QString("pulse"));
        QCOMPARE(QString::fromStdString(input.url), url);
        // The options are checked by position: rate, channels, then the fragment size, which
        // bufferSizeReachesTheDevice looks at. The rows set no rate or channel count, so 44100 and
        // 2 are the defaults.
        QCOMPARE(input.options.size(), size_t(3));
        QCOMPARE(QString::fromStdString(input.options[0].first + "=" + input.options[0].second),
                 QString("sample_rate=44100"));
        QCOMPARE(QString::fromStdString(input.options[1].first + "=" + input.options[1].second),
                 QString("channels=2"));
    }

    // The fallback chain: named source, "default", source 0, ALSA's default
    // device; only a missing device (EIO, ENOENT) moves on. A success opens
    // the real default source so that the rest of initialize runs.
    void fallbackOrder_data()
    {
        QTest::addColumn<QList<int>>("results"); // per attempt; 0 = open
        QTest::addColumn<QStringList>("attempts");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("message");
        const QString named = "pulse:nosuch";
        QTest::newRow("named source opens") << QList<int>{0} << QStringList{named} << 0 << QString();
        // The url that was asked for fails with EIO, so a second attempt goes to "default" and its
        // success ends the chain.
        QTest::newRow("default after EIO") << QList<int>{AVERROR(EIO), 0} << QStringList{named, "pulse:default"} << 0
                                           << "成功打开默认音频设备";
        QTest::newRow("source 0 after ENOENT") << QList<int>{AVERROR(ENOENT), AVERROR(EIO), 0}
                                               << QStringList{named, "pulse:default", "pulse:0"} << 0
                                               << "成功打开音频设备索引0";
        QTest::newRow("ALSA last") << QList<int>{AVERROR(EIO), AVERROR(EIO), AVERROR(EIO), 0}
                                   << QStringList{named, "pulse:default", "pulse:0", "alsa:default"} << 0
                                   << "成功打开WASAPI默认音频设备";
        // When the ALSA attempt fails with an error of its own, that error is the result: EACCES
        // here, not the EIO of the three attempts before it.
        QTest::newRow("all fail") << QList<int>{AVERROR(EIO), AVERROR(EIO), AVERROR(EIO), AVERROR(EACCES)}
                                  << QStringList{named, "pulse:default", "pulse:0", "alsa:default"} << AVERROR(EACCES)
                                  << "所有音频设备打开尝试都失败: ";
        // The attempt on source 0 fails with EPERM and ALSA is still tried. A missing ALSA demuxer
        // does not replace the earlier error, so the result is the EPERM of the third attempt.
        QTest::newRow("no ALSA input") << QList<int>{AVERROR(EIO), AVERROR(EIO), AVERROR(EPERM), AVERROR_DEMUXER_NOT_FOUND}
                                       << QStringList{named, "pulse:default", "pulse:0", "alsa:default"}
                                       << AVERROR(EPERM) << "WASAPI不可用，所有音频设备打开尝试都失败: ";
        // EINVAL does not say that the device is missing, so no other device is tried and the code
        // comes back unchanged.
        QTest::newRow("other error stops") << QList<int>{AVERROR(EINVAL)} << QStringList{named} << AVERROR(EINVAL)
                                           << "打开音频输入设备失败: ";
    }

    // Replays one scripted row: the opener notes each attempt and answers with the row's code, and
    // afterwards the order of attempts, the result, the log and the state are compared.
    void fallbackOrder()
    {
        QFETCH(QList<int>, results);
        QFETCH(QStringList, attempts);
        QFETCH(int, expected);
        QFETCH(QString, message);
        LogCapture log;
        AudioCapturer capturer;
        QStringList tried;
        capturer.setInputOpener([&](const std::string& format, const std::string& url, AVDictionary** options,
                                    AVFormatContext** out) {
            tried << QString::fromStdString(format + ":" + url);
            // The attempt was appended just before, so size() - 1 is its own index: the second
            // attempt reads results[1]. An attempt beyond the script gets EIO and shows up as an
            // extra entry in the list.
            const int result = results.value(tried.size() - 1, AVERROR(EIO));
            if (result != 0)
                return result;
            // Success needs a real format context, so the server's default source is opened
            // whatever url was asked for. The capturer's options are handed on with it.
            return AudioCapturer::openInputDevice("pulse", "default", options, out);
        });
        QCOMPARE(capturer.initialize(microphone("nosuch")), expected);
        QCOMPARE(tried, attempts);
        // The prefix must occur exactly once, so a message repeated for several attempts fails as
        // well.
        if (!message.isEmpty())
            QVERIFY2(log.countPrefix(message.toStdString()) == 1, qPrintable(message));
        QCOMPARE(capturer.state(), expected == 0 ? CapturerState::Initialized : CapturerState::Idle);
    }

    // The real server: an unknown source falls back to the default one.
    void unknownSourceFallsBackToDefault()
    {
        LogCapture log(av::utils::INFO);
        AudioCapturer capturer;
        QCOMPARE(capturer.initialize(microphone("no-such-source")), 0);
        QVERIFY(log.contains("尝试使用默认音频设备"));
        QVERIFY(log.contains("成功打开默认音频设备"));
    }

    // A tone played into a sink of our own, captured from its monitor:
    // packed s16 stereo at 44100 Hz with a native stereo layout (the server
    // leaves it unspecified), stamped with wall-clock capture times.
    void capturesTheTone()
    {
        // The tone source brings its own sink, so other sound on the server does not mix into the
        // capture.
        ToneSource tone(1000.0);
        QVERIFY(tone.ready());
        AudioCapturer capturer;
        QCOMPARE(capturer.initialize(microphone(tone.source())), 0);
        Seen seen;
        capturer.frameCallback = [&](const av::AVFramePtr& frame) { seen.take(frame); };
        QCOMPARE(capturer.start(), 0);
        // Frames alone would also come from a silent source, so the peak has to pass 1000 of the
        // 32768 possible before the sound counts as captured.
        QTRY_VERIFY_WITH_TIMEOUT(seen.count() >= 20 && seen.peak > 1000, 20000);
        QCOMPARE(capturer.stop(), 0);
        // Taken after stop(), which makes it an upper limit for the capture time of the last
        // frame. The lower limit allows ten seconds of delay.
        const int64_t now = av_gettime();
        QCOMPARE(seen.format, int(AV_SAMPLE_FMT_S16));
        QCOMPARE(seen.rate, 44100);
        QCOMPARE(seen.channels, 2);
        QCOMPARE(seen.order, int(AV_CHANNEL_ORDER_NATIVE));
        QCOMPARE(seen.mask, uint64_t(AV_CH_LAYOUT_STEREO));
        QVERIFY2(seen.lastPtsUs <= now && seen.lastPtsUs > now - 10 * 1000000LL, "capture time on the wall clock");
        QCOMPARE(capturer.getStatistics().bytesCaptured, uint64_t(0)); // sound has no picture height
    }

    // Asked for another rate, format and channel count than the source's:
    // the delivered frames have what was asked.
    void convertsToTheRequestedFormat()
    {
        ToneSource tone(1000.0);
        QVERIFY(tone.ready());
        AudioCapturer capturer;
        AudioCaptureParams params = microphone(tone.source());
        params.sampleRate = 48000;
        params.channels = 1;
        params.sampleFormat = AV_SAMPLE_FMT_FLTP;
        QCOMPARE(capturer.initialize(params), 0);
        Seen seen;
        capturer.frameCallback = [&](const av::AVFramePtr& frame) { seen.take(frame); };
        QCOMPARE(capturer.start(), 0);
        // The frames are planar float here, for which Seen keeps no peak, so the wait goes by the
        // frame count alone.
        QTRY_VERIFY_WITH_TIMEOUT(seen.count() >= 5, 20000);
        capturer.stop();
        QCOMPARE(seen.format, int(AV_SAMPLE_FMT_FLTP));
        QCOMPARE(seen.rate, 48000);
        QCOMPARE(seen.channels, 1);
    }

    // A capture thread that cannot be made: 27 with the audio capturer's
    // own text, and the capturer stays ready to start once threads can be
    // made again.
    void threadStartFailure()
    {
        LogCapture log;
        AudioCapturer capturer;
        QCOMPARE(capturer.initialize(AudioCaptureParams()), 0);
        pthread_attr_t previous;
        QCOMPARE(pthread_getattr_default_np(&previous), 0);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t(1) << 46); // no address space holds such a stack
        QCOMPARE(pthread_setattr_default_np(&huge), 0);
        const int result = capturer.start();
        // The default attributes belong to the whole process. They are restored before the first
        // check on the result, because a failing QCOMPARE leaves the function at once and later
        // threads would inherit the huge stack size.
        pthread_setattr_default_np(&previous);
        pthread_attr_destroy(&huge);
        pthread_attr_destroy(&previous);
        QCOMPARE(result, int(av::ThreadError));
        QCOMPARE(log.countPrefix("启动音频采集线程失败: "), 1);
        QCOMPARE(capturer.state(), CapturerState::Initialized);
        // No second initialize comes in between: the failed start must have left the opened device
        // usable.
        QCOMPARE(capturer.start(), 0);
        QCOMPARE(capturer.stop(), 0);
    }

    // The buffer size reaches the sound server as the stream's fragment
    // (milliseconds of the asked format): the source then delivers its sound
    // in blocks that long, several packets arriving together.
    void bufferSizeReachesTheDevice()
    {
        AudioCaptureParams params;
        params.bufferSize = 1000;
        const av::capture::DeviceInput input = AudioCapturer::describeInput(params);
        QCOMPARE(input.options.size(), size_t(3));
        // One second of the default format in bytes: 44100 samples times 2 channels times 2 bytes
        // is 176400 for a buffer size of 1000 ms.
        QCOMPARE(QString::fromStdString(input.options[2].first + "=" + input.options[2].second),
                 QString("fragment_size=%1").arg(44100 * 2 * 2));

        ToneSource tone(1000.0);
        QVERIFY(tone.ready());
        AudioCapturer capturer;
        params.deviceName = tone.source();
        QCOMPARE(capturer.initialize(params), 0);
        std::mutex mutex;
        std::vector<qint64> arrivals;
        QElapsedTimer clock;
        clock.start();
        // The arrival time is all this test needs, so the frame itself is ignored. The lock pairs
        // with the one in longestGap, which reads the list during capture.
        capturer.frameCallback = [&](const av::AVFramePtr&) {
            std::lock_guard<std::mutex> lock(mutex);
            arrivals.push_back(clock.elapsed());
        };
        QCOMPARE(capturer.start(), 0);
        // Compares neighbouring arrivals, so the wait for the first frame is not counted, and
        // fewer than two arrivals give 0. Arrivals at 50, 55 and 1050 ms give 995, which passes
        // the limit of 600.
        const auto longestGap = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            qint64 longest = 0;
            for (size_t i = 1; i < arrivals.size(); ++i)
                longest = std::max(longest, arrivals[i] - arrivals[i - 1]);
            return longest;
        };
        // Between two blocks nothing arrives for most of a block.
        QTRY_VERIFY_WITH_TIMEOUT(longestGap() >= 600, 20000);
        QCOMPARE(capturer.stop(), 0);
    }

    // The list follows the capturer type in the current parameters: microphones for a capturer
    // that was never initialized, system sound after initialize, and still system sound after
    // close, which keeps the parameters.
    void catalogue()
    {
        AudioCapturer microphoneCapturer;
        QCOMPARE(microphoneCapturer.getAvailableDevices(),
                 (std::vector<std::string>{"Microphone (High Definition Audio Device)", "默认音频设备"}));
        AudioCapturer system;
        QCOMPARE(system.initialize(systemSound("")), 0);
        QCOMPARE(system.getAvailableDevices(), std::vector<std::string>{"默认系统音频"});
        QCOMPARE(system.close(), 0);
        QCOMPARE(system.getAvailableDevices(), std::vector<std::string>{"默认系统音频"});
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_AudioCapturer)
#include "tst_AudioCapturer.moc"
