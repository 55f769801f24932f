/*
 * Runs the audio encoder against the installed FFmpeg codecs and checks which ones open, how
 * samples are cut into packets, and what is refused. Each test that encodes builds an output
 * context, opens an encoder for it, pushes frames and drains packets in between, then ends the
 * stream with a flush. Messages are judged from two places: the Qt log caught since the last
 * clearLog(), and text captured from stdout.
 */
#include "AvRecorder/basic/AvPointers.h"
#include "AvRecorder/encoder/AudioEncoder.h"
#include "CapturedStdout.h"
#include "SyntheticMedia.h"
#include "common/CaughtLog.h"

#include <QtTest>

namespace {
// No file is opened; the name is merely stored. The context supplies the container's default codec
// and its header needs. It is null when the format is unknown.
avrecorder::FormatContextPtr outputContext(const char *format)
{
    AVFormatContext *context = nullptr;
    avformat_alloc_output_context2(&context, nullptr, format, "unused");
    return avrecorder::FormatContextPtr(context);
}

QStringList names(const std::vector<std::string> &list)
{
    QStringList out;
    for (const std::string &name : list)
        out << QString::fromStdString(name);
    return out;
}

// Collects every packet the encoder has ready: their time stamps and the
// samples they cover.
struct Packets {
    QVector<int64_t> pts;
    int64_t samples = 0;
    void drain(AbstractEncoder &encoder)
    {
        // A null packet ends the loop, either because the encoder wants more input or because the
        // stream is over. Draining after each push keeps the encoder from filling up, and repeated
        // calls add to the same totals.
        while (AVPacket *packet = encoder.Encode()) {
            pts << packet->pts;
            samples += packet->duration;
        }
    }
};
} // namespace

// The presenter's audio encoder against FFmpeg's real encoders.
class tst_AudioEncoder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void usableEncoders();
    void openChoosesCodec_data();
    void openChoosesCodec();
    void recutsToCodecFrameSize_data();
    void recutsToCodecFrameSize();
    void flushAndRefusedPushes();
};

void tst_AudioEncoder::initTestCase()
{
    // Installed once for the whole program, so log lines can be read back through caughtLog().
    qInstallMessageHandler(catchLog);
}

void tst_AudioEncoder::init()
{
    // QtTest calls this before each test function and each data row, so no row sees another's
    // messages.
    clearLog();
}

void tst_AudioEncoder::usableEncoders()
{
    // Debian's FFmpeg: no libfdk_aac, and the native "opus" encoder is
    // experimental and refuses to open.
    const std::vector<std::string> &usable = Encoder<MediaType::AUDIO>::GetUsableEncoders();
    // The order counts too, not just the contents.
    QCOMPARE(names(usable), QStringList({"aac", "libopus", "libmp3lame"}));
    const QStringList log = caughtLog();
    QVERIFY(log.contains("AudioEncoder: Finding usable encoders..."));
    QVERIFY(log.contains("AudioEncoder: Testing encoder: libfdk_aac"));
    QVERIFY(log.contains("AudioEncoder: Encoder libfdk_aac failed to open"));
    QVERIFY(log.contains("AudioEncoder: Encoder opus failed to open"));
    QVERIFY(log.contains("AudioEncoder: Encoder libmp3lame is usable"));
    QVERIFY(log.contains("AudioEncoder: Found 3 usable encoders"));

    // Kept for the life of the process: no second probe.
    clearLog();
    // Comparing addresses shows that the same list object is returned, which an equal but rebuilt
    // list would not satisfy.
    QCOMPARE(&Encoder<MediaType::AUDIO>::GetUsableEncoders(), &usable);
    QVERIFY(caughtLog().isEmpty());
}

void tst_AudioEncoder::openChoosesCodec_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("codec");
    QTest::newRow("no name, MP4 default") << QByteArray("mp4") << "" << true << "aac";
    QTest::newRow("no name, FLV default") << QByteArray("flv") << "" << true << "libmp3lame";
    QTest::newRow("libopus") << QByteArray("mp4") << "libopus" << true << "libopus";
    // A name that cannot be used falls back to the container's default, while the next row's codec
    // is found but fails to open, and that failure is reported rather than replaced.
    QTest::newRow("unknown name, default") << QByteArray("mp4") << "libfdk_aac" << true << "aac";
    QTest::newRow("experimental opus") << QByteArray("mp4") << "opus" << false << "";
}

void tst_AudioEncoder::openChoosesCodec()
{
    QFETCH(QByteArray, format);
    QFETCH(QString, name);
    QFETCH(bool, opens);
    QFETCH(QString, codec);
    auto context = outputContext(format.constData());
    QVERIFY(context);
    Encoder<MediaType::AUDIO> encoder;
    // Whatever was opened before on the same object does not matter.
    QVERIFY(encoder.Open(AudioEncoderSettings{96000, "libmp3lame"}, context.get()));
    clearLog();

    QCOMPARE(encoder.Open(AudioEncoderSettings{128000, name.toStdString()}, context.get()), opens);
    QCOMPARE(encoder.IsOpened(), opens);
    const QStringList log = caughtLog();
    // The expected text has quotes around the name, and an empty name is logged as <auto>.
    QCOMPARE(log.first(), QStringLiteral("AudioEncoder::Open: Initializing audio encoder with bitrate 128000 , name: %1")
                              .arg(name.isEmpty() ? QStringLiteral("\"<auto>\"") : '"' + name + '"'));
    if (!opens) {
        QVERIFY(log.at(1).startsWith("AudioEncoder::Open failed: Cannot open audio codec. Error:"));
        QVERIFY(log.at(2).startsWith("Codec name: opus ID:"));
        QVERIFY(log.at(3).startsWith("Sample rate: 48000 Channels:"));
        // After a failed open there is no codec context to look at.
        return;
    }
    QCOMPARE(log.last(), QStringLiteral("AudioEncoder::Open: Audio encoder opened successfully"));
    const AVCodecContext *ctx = encoder.GetCtx();
    QCOMPARE(QString(ctx->codec->name), codec);
    QCOMPARE(ctx->sample_rate, 48000);
    QCOMPARE(ctx->ch_layout.nb_channels, 1);
    QCOMPARE(ctx->bit_rate, int64_t(128000));
    QVERIFY(ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER); // both containers want global headers
}

void tst_AudioEncoder::recutsToCodecFrameSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("frameSize");
    QTest::newRow("aac") << "aac" << 1024;
    QTest::newRow("libopus") << "libopus" << 960;
    QTest::newRow("libmp3lame") << "libmp3lame" << 1152;
}

void tst_AudioEncoder::recutsToCodecFrameSize()
{
    QFETCH(QString, name);
    QFETCH(int, frameSize);
    auto context = outputContext("mp4");
    Encoder<MediaType::AUDIO> encoder;
    QVERIFY(encoder.Open(AudioEncoderSettings{128000, name.toStdString()}, context.get()));
    QCOMPARE(encoder.GetCtx()->frame_size, frameSize);
    // One tick is one sample, so time stamps and durations below can be compared directly with
    // sample counts.
    QCOMPARE(av_cmp_q(encoder.GetCtx()->time_base, AVRational{1, 48000}), 0);

    // The mixer's frames: 1024 samples each, time stamps in samples.
    const int frames = 20;
    Packets packets;
    for (int i = 0; i < frames; ++i) {
        auto sound = synthetic::tone(int64_t(i) * 1024);
        // No codec frame is complete after every push: 1152-sample frames need a second
        // 1024-sample block before the first can go out.
        QVERIFY(encoder.PushFrame(sound.frame, false, int64_t(i) * 1024));
        packets.drain(encoder);
    }
    // The flush sends out the incomplete rest and the packets the codec still holds back.
    QVERIFY(encoder.PushFrame(nullptr, true, int64_t(frames) * 1024));
    packets.drain(encoder);

    // One codec frame after another, and every sample came out.
    QVERIFY(packets.pts.size() >= frames * 1024 / frameSize);
    for (int k = 1; k < packets.pts.size(); ++k)
        QCOMPARE(packets.pts[k] - packets.pts[k - 1], int64_t(frameSize));
    // ...and nothing was padded on the way (a 1024-sample frame handed to a
    // 1152-sample codec would be filled up with silence).
    QVERIFY2(packets.samples >= frames * 1024 && packets.samples <= frames * 1024 + 2 * frameSize,
             qPrintable(QString::number(packets.samples)));
}

void tst_AudioEncoder::flushAndRefusedPushes()
{
    auto context = outputContext("mp4");
    Encoder<MediaType::AUDIO> encoder;
    QVERIFY(encoder.Open(AudioEncoderSettings{128000, "aac"}, context.get()));
    auto sound = synthetic::tone(0);
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    Frame<MediaType::AUDIO> twoChannels(AV_SAMPLE_FMT_FLTP, &stereo, 48000, 1024);

    // Results are stored and checked after take(), because QtTest reports to stdout as well and
    // its text must not mix with the captured output.
    CapturedStdout stdoutText;
    const bool nullPushed = encoder.PushFrame(nullptr, false, 0);
    const AVPacket *early = encoder.Encode(); // wants more input: null, silently
    const QString quiet = stdoutText.take();
    QVERIFY(!nullPushed);
    QVERIFY(!early);
    QCOMPARE(quiet, QString());

    CapturedStdout refusedText;
    // The encoder was opened for one channel, so FFmpeg refuses the stereo frame with EINVAL. The
    // mono push further down shows that a refusal leaves the encoder usable.
    const bool stereoPushed = encoder.PushFrame(twoChannels.frame, false, 0);
    const QString refused = refusedText.take();
    QVERIFY(!stereoPushed);
    QVERIFY2(refused.contains(QStringLiteral("func:Encoder<0>::PushFrame] avcodec_send_frame failed: %1\n")
                                  .arg(AVERROR(EINVAL))),
             qPrintable(refused));

    QVERIFY(encoder.PushFrame(sound.frame, false, 0));
    // A flush ends the stream whatever frame it is handed.
    QVERIFY(encoder.PushFrame(sound.frame, true, 1024));
    Packets packets;
    packets.drain(encoder);
    // The sound pushed before the flush must come out in full, though the codec held it back until
    // then.
    QVERIFY(packets.samples >= 1024);

    CapturedStdout endedText;
    // Once flushed, the codec takes no more input and answers with AVERROR_EOF.
    const bool afterEnd = encoder.PushFrame(sound.frame, false, 2048);
    const QString ended = endedText.take();
    QVERIFY(!afterEnd);
    // The start and the end are compared separately, so the line number in the middle may change
    // freely.
    QVERIFY2(ended.startsWith(QStringLiteral("[AvRecorder/encoder/audio_encoder, line:")), qPrintable(ended));
    QVERIFY2(ended.endsWith(QStringLiteral(", func:Encoder<0>::PushFrame] avcodec_send_frame failed: %1\n")
                                .arg(AVERROR_EOF)),
             qPrintable(ended));
}

// Runs on QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_AudioEncoder)
#include "tst_AudioEncoder.moc"
