/*
 * Runs the video Encoder against FFmpeg's own encoders and decodes the result to see whether the
 * right picture went in. A test opens an Encoder with settings and an output context, pushes
 * frames, drains packets after each push, and ends the stream to get the delayed ones. decodeAll
 * then turns the packets back into pictures and reports their number, size and centre colour.
 * Failures are judged by the messages too: Qt log lines are collected by catchLog, and errors
 * printed to stdout by CapturedStdout.
 */
#include "AvRecorder/basic/AvPointers.h"
#include "AvRecorder/basic/FfmpegConverter.h"
#include "AvRecorder/encoder/VideoEncoder.h"
#include "CapturedStdout.h"
#include "SyntheticMedia.h"
#include "common/CaughtLog.h"

#include <QtTest>

namespace {
// Only allocates a context for the named container format; no file is opened, so the file name
// doesn't matter. The returned pointer owns the context and is null if the allocation failed.
avrecorder::FormatContextPtr outputContext(const char *format)
{
    AVFormatContext *context = nullptr;
    avformat_alloc_output_context2(&context, nullptr, format, "unused");
    return avrecorder::FormatContextPtr(context);
}

VideoEncoderSettings settingsFor(const QString &codec, int width = 320, int height = 240)
{
    VideoEncoderSettings settings;
    settings.bitrate = 1000000;
    settings.width = width;
    settings.height = height;
    settings.fps = 30;
    settings.codec = codec.toStdString();
    return settings;
}

// A red picture in the capture formats other than NV12 (full-range RGB).
Frame<MediaType::VIDEO> redRgb(AVPixelFormat format, int width, int height)
{
    Frame<MediaType::VIDEO> picture(format, width, height);
    // BGR24 has 3 bytes a pixel, BGR0 has 4 with the last one unused. Blue, green and red sit at
    // the same offsets in both, so one loop fills either format.
    const int bytes = format == AV_PIX_FMT_BGR24 ? 3 : 4;
    for (int y = 0; y < height; ++y) {
        // Rows are linesize bytes apart, which can be more than width * bytes because of
        // alignment.
        uint8_t *row = picture.frame->data[0] + y * picture.frame->linesize[0];
        for (int x = 0; x < width; ++x) {
            row[bytes * x] = 0;       // blue
            row[bytes * x + 1] = 0;   // green
            row[bytes * x + 2] = 255; // red
        }
    }
    return picture;
}

// Decodes what the encoder produced and returns the centre pixel of the
// last picture as RGB (through the panel's own BT.709 converter), with its
// size and the number of pictures.
struct Rgb {
    // -1 marks that no picture was decoded. It can't pass for the expected red: the distance in r
    // is then 256, far above the limit of 40.
    int r = -1, g = -1, b = -1;
    QString name() const { return QStringLiteral("(%1, %2, %3)").arg(r).arg(g).arg(b); }
};
struct Decoded {
    int pictures = 0;
    int width = 0;
    int height = 0;
    Rgb centre;
};

// Decodes with the codec the encoder used and needs the encoder's context only for its id and
// extradata. If the decoder doesn't open, the result has 0 pictures, which fails the caller's
// count.
Decoded decodeAll(const QVector<QByteArray> &packets, const AVCodecContext *encoderCtx)
{
    Decoded result;
    const AVCodec *codec = avcodec_find_decoder(encoderCtx->codec_id);
    avrecorder::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    // With global headers the stream's parameters are in the extradata and not in the packets, so
    // the decoder needs a copy before it is opened. FFmpeg requires the zeroed padding behind it,
    // and the decoder's context frees the buffer.
    if (encoderCtx->extradata_size > 0) {
        decoder->extradata = static_cast<uint8_t *>(av_mallocz(size_t(encoderCtx->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(decoder->extradata, encoderCtx->extradata, size_t(encoderCtx->extradata_size));
        decoder->extradata_size = encoderCtx->extradata_size;
    }
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return result;
    avrecorder::PacketPtr packet(av_packet_alloc());
    avrecorder::FramePtr frame(av_frame_alloc());
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            ++result.pictures;
            result.width = frame->width;
            result.height = frame->height;
            FfmpegConverter toRgb(static_cast<AVPixelFormat>(frame->format), AV_PIX_FMT_RGB24);
            if (toRgb.SetSize(frame->width, frame->height)) {
                const AVFrame *rgb = toRgb.Trans(frame.get());
                // For 320 x 240 this is row 120, column 160, so 3 * 160 = 480 bytes into that row.
                const uint8_t *p = rgb->data[0] + (rgb->height / 2) * rgb->linesize[0] + 3 * (rgb->width / 2);
                result.centre = Rgb{p[0], p[1], p[2]};
            }
        }
    };
    for (const QByteArray &data : packets) {
        // av_new_packet allocates a padded buffer of its own, which the QByteArray doesn't offer.
        // It is released after each send, so the packet can be used again.
        av_new_packet(packet.get(), data.size());
        memcpy(packet->data, data.constData(), size_t(data.size()));
        avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        receive();
    }
    // A null packet tells the decoder that the input has ended; it then gives out the pictures it
    // still holds.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return result;
}

// Takes packets until Encode returns null. The bytes are copied, and the packet itself is left to
// the encoder.
void drain(AbstractEncoder &encoder, QVector<QByteArray> &packets)
{
    while (AVPacket *packet = encoder.Encode())
        packets << QByteArray(reinterpret_cast<const char *>(packet->data), packet->size);
}

// The tolerance covers losses from compression and from the way through YUV and back.
bool near(const Rgb &a, const Rgb &b)
{
    return qAbs(a.r - b.r) < 40 && qAbs(a.g - b.g) < 40 && qAbs(a.b - b.b) < 40;
}

// In the order the encoder search tries them; usableEncoders() compares that order.
const QStringList kHardwareRows{"h264_nvenc", "h264_qsv", "h264_amf", "h264_videotoolbox", "h264_vaapi"};
} // namespace

// The presenter's video encoder against FFmpeg's real encoders; this machine
// has no GPU, so every hardware row fails at its device.
class tst_VideoEncoder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void usableEncoders();
    void hardwareRowFailsAtItsDevice_data();
    void hardwareRowFailsAtItsDevice();
    void picturesReachTheCodecInItsFormat_data();
    void picturesReachTheCodecInItsFormat();
    void flushAndRefusedPushes();
};

void tst_VideoEncoder::initTestCase()
{
    qInstallMessageHandler(catchLog);
}

void tst_VideoEncoder::init()
{
    // caughtLog() then holds only lines from the current data row, which the exact comparisons
    // below depend on.
    clearLog();
}

void tst_VideoEncoder::usableEncoders()
{
    CapturedStdout stdoutText;
    const std::vector<std::string> &usable = Encoder<MediaType::VIDEO>::GetUsableEncoders();
    // Taken before the checks, since a failing check may itself print to stdout.
    const QString printed = stdoutText.take();
    QStringList found;
    for (const std::string &name : usable)
        found << QString::fromStdString(name);
    QCOMPARE(found, QStringList({"libx264", "libx265", "libaom-av1"}));

    const QStringList log = caughtLog();
    QCOMPARE(log.first(), QStringLiteral("VideoEncoder: Finding usable encoders..."));
    QStringList tried;
    for (const QString &line : log) {
        if (line.startsWith("VideoEncoder: Testing encoder: "))
            tried << line.mid(int(strlen("VideoEncoder: Testing encoder: ")));
    }
    // Hardware encoders come first, then the software ones; those that fail are tried and logged
    // as well.
    QCOMPARE(tried, kHardwareRows + QStringList({"libx264", "libx265", "libaom-av1"}));
    for (const QString &name : kHardwareRows)
        QVERIFY2(log.contains(QStringLiteral("VideoEncoder: Encoder %1 failed to open").arg(name)), qPrintable(name));
    QVERIFY(log.contains("VideoEncoder: Encoder libaom-av1 is usable"));
    QCOMPARE(log.last(), QStringLiteral("VideoEncoder: Found 3 usable encoders"));
    // One device error for each hardware row, and none from the software encoders.
    QCOMPARE(printed.count(QStringLiteral("func:Encoder<1>::_Init] av_hwdevice_ctx_create failed\n\n")),
             kHardwareRows.size());
}

void tst_VideoEncoder::hardwareRowFailsAtItsDevice_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : kHardwareRows)
        QTest::newRow(qPrintable(name)) << name;
}

void tst_VideoEncoder::hardwareRowFailsAtItsDevice()
{
    QFETCH(QString, name);
    auto context = outputContext("flv");
    Encoder<MediaType::VIDEO> encoder;
    CapturedStdout stdoutText;
    const bool opened = encoder.Open(settingsFor(name, 1920, 1080), context.get());
    const QString printed = stdoutText.take();
    QVERIFY(!opened);
    // Known even though Open failed.
    QVERIFY(encoder.IsHardware());
    // The anchors make this the whole output: one device error and nothing after it. Only the line
    // number may vary.
    QVERIFY2(QRegularExpression(QStringLiteral(
                                    R"(^\[AvRecorder/encoder/video_encoder, line:\d+, func:Encoder<1>::_Init\] av_hwdevice_ctx_create failed\n\n$)"))
                 .match(printed)
                 .hasMatch(),
             qPrintable(printed));
    QCOMPARE(caughtLog(),
             QStringList({QStringLiteral("VideoEncoder::Open: Initializing video encoder with codec \"%1\" resolution "
                                         "1920 x 1080 fps 30 bitrate 1000000")
                              .arg(name),
                          "VideoEncoder::Open failed: Encoder initialization failed"}));
}

void tst_VideoEncoder::picturesReachTheCodecInItsFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("codecFormat");
    QTest::addColumn<int>("pictureFormat");
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<QSize>("captureSize");  // the settings' size
    const QSize same(320, 240);
    QTest::newRow("libx264 takes NV12 as it comes") << "libx264" << int(AV_PIX_FMT_NV12) << int(AV_PIX_FMT_NV12) << same << same;
    QTest::newRow("libx265 gets YUV420P") << "libx265" << int(AV_PIX_FMT_YUV420P) << int(AV_PIX_FMT_NV12) << same << same;
    QTest::newRow("libaom-av1 gets YUV420P") << "libaom-av1" << int(AV_PIX_FMT_YUV420P) << int(AV_PIX_FMT_NV12) << same << same;
    QTest::newRow("MPEG-4, outside the table, its own") << "mpeg4" << int(AV_PIX_FMT_YUV420P) << int(AV_PIX_FMT_NV12) << same << same;
    QTest::newRow("x264 RGB, outside the table, its own") << "libx264rgb" << int(AV_PIX_FMT_BGR0) << int(AV_PIX_FMT_NV12) << same << same;
    QTest::newRow("BGR0 capture converted") << "libx264" << int(AV_PIX_FMT_NV12) << int(AV_PIX_FMT_BGR0) << same << same;
    // The 200 x 100 picture has to be scaled to the encoder's 320 x 240.
    QTest::newRow("BGR24 window of another size") << "libx265" << int(AV_PIX_FMT_YUV420P) << int(AV_PIX_FMT_BGR24)
                                                  << QSize(200, 100) << same;
    // An odd capture opens at the even size below it and gives that part.
    const QSize odd(321, 241);
    QTest::newRow("odd NV12 capture") << "libx264" << int(AV_PIX_FMT_NV12) << int(AV_PIX_FMT_NV12) << odd << odd;
    QTest::newRow("odd BGR24 window") << "libx264" << int(AV_PIX_FMT_NV12) << int(AV_PIX_FMT_BGR24) << odd << odd;
}

void tst_VideoEncoder::picturesReachTheCodecInItsFormat()
{
    QFETCH(QString, name);
    QFETCH(int, codecFormat);
    QFETCH(int, pictureFormat);
    QFETCH(QSize, pictureSize);
    QFETCH(QSize, captureSize);
    auto context = outputContext("mp4");
    Encoder<MediaType::VIDEO> encoder;
    QVERIFY(encoder.Open(settingsFor(name, captureSize.width(), captureSize.height()), context.get()));
    // Holds for the odd rows as well: 321 x 241 becomes 320 x 240.
    QCOMPARE(QSize(encoder.GetCtx()->width, encoder.GetCtx()->height), QSize(320, 240));
    QVERIFY(!encoder.IsHardware());
    QCOMPARE(int(encoder.PixelFormat()), codecFormat);
    QCOMPARE(int(encoder.GetCtx()->pix_fmt), codecFormat);
    // A key frame comes at least every 5 pictures, and without B-frames no picture has to wait for
    // a later one.
    QCOMPARE(encoder.GetCtx()->gop_size, 5);
    QCOMPARE(encoder.GetCtx()->max_b_frames, 0);

    Frame<MediaType::VIDEO> picture = pictureFormat == AV_PIX_FMT_NV12
        ? synthetic::nv12Picture(pictureSize.width(), pictureSize.height(), synthetic::kRed)
        : redRgb(static_cast<AVPixelFormat>(pictureFormat), pictureSize.width(), pictureSize.height());
    const int frames = 10;
    QVector<QByteArray> packets;
    for (int i = 0; i < frames; ++i) {
        QVERIFY(encoder.PushFrame(picture.frame, false, i));
        drain(encoder, packets);
    }
    // The end flag makes a null frame valid. Encoders may hold pictures back, so without this
    // flush and the second drain some of the 10 could be missing.
    QVERIFY(encoder.PushFrame(nullptr, true, frames));
    drain(encoder, packets);

    const Decoded decoded = decodeAll(packets, encoder.GetCtx());
    QCOMPARE(decoded.pictures, frames);
    QCOMPARE(QSize(decoded.width, decoded.height), QSize(320, 240));
    // Red shows swapped channels or mixed-up chroma planes at once, as either would turn it into
    // another colour.
    QVERIFY2(near(decoded.centre, Rgb{255, 0, 0}), qPrintable(decoded.centre.name()));
}

void tst_VideoEncoder::flushAndRefusedPushes()
{
    auto context = outputContext("mp4");
    auto picture = synthetic::nv12Picture(320, 240, synthetic::kBlue);
    Encoder<MediaType::VIDEO> closed;
    QVERIFY(!closed.PushFrame(picture.frame, false, 0)); // never opened

    Encoder<MediaType::VIDEO> encoder;
    QVERIFY(encoder.Open(settingsFor("libx264"), context.get()));
    CapturedStdout quietText;
    // Without the end flag a null frame is refused, and nothing may be printed about it. Encode
    // then has no packet to give.
    const bool nullPushed = encoder.PushFrame(nullptr, false, 0);
    const AVPacket *early = encoder.Encode();
    const QString quiet = quietText.take();
    QVERIFY(!nullPushed);
    QVERIFY(!early);
    QCOMPARE(quiet, QString());

    QVERIFY(encoder.PushFrame(picture.frame, false, 0));
    QVERIFY(encoder.PushFrame(picture.frame, true, 1)); // end of stream, the frame is ignored
    QVector<QByteArray> packets;
    drain(encoder, packets);
    // Only the first picture was encoded: the one pushed together with the end flag adds no
    // packet.
    QCOMPARE(packets.size(), 1);

    CapturedStdout endedText;
    // After the end of the stream the codec accepts no more frames. avcodec_send_frame returns
    // AVERROR_EOF, and PushFrame prints that code and returns false.
    const bool afterEnd = encoder.PushFrame(picture.frame, false, 2);
    const QString ended = endedText.take();
    QVERIFY(!afterEnd);
    QVERIFY2(ended.endsWith(QStringLiteral(", func:Encoder<1>::PushFrame] avcodec_send_frame failed: %1\n")
                                .arg(AVERROR_EOF)),
             qPrintable(ended));
}

QTEST_GUILESS_MAIN(tst_VideoEncoder)
#include "tst_VideoEncoder.moc"
