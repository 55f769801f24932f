/*
 * Exercises encoder lookup, parameter checks, pixel format conversion and full encodes against the
 * linked FFmpeg libraries. Cases start from one valid parameter set and change what they are
 * about, so a failure points at that change. A full encode runs open, encode for each picture,
 * drain, then mux, and the finished file is probed for codec, size, length and colour. Many checks
 * read the captured log, so the exact message texts are part of the behaviour pinned here.
 */
#include "framework/codec/VideoEncoder.h"
#include "framework/muxer/FileMuxer.h"
#include "framework/muxer/MuxerFormat.h"

#include "framework/ErrorCode.h"
#include "framework/LogCapture.h"
#include "framework/MediaCheck.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

using namespace av::codec;
using av::AVFramePtr;

// Lets AVPixelFormat travel in a QVariant, which the "input" column of encodesToFile and its
// QFETCH need.
Q_DECLARE_METATYPE(AVPixelFormat)

namespace {

// A valid baseline for the tests to alter. The size and rate reappear as literals elsewhere, for
// instance in the expected "320x240 @ 30fps" message and in the duration check, so change them
// together.
VideoEncoderParams smallParams(const std::string& name = "libx264")
{
    VideoEncoderParams p;
    p.codecName = name;
    p.width = 320;
    p.height = 240;
    p.fps = 30;
    p.gopSize = 10;
    p.bitRate = 800000;
    p.preset = "ultrafast";
    p.hardwareAcceleration = true;
    return p;
}

// Encodes `frames` pictures of one colour and writes them with the file
// muxer; returns 0 or the first failing result.
int encodeToFile(VideoEncoder& encoder, const VideoEncoderParams& params, AVPixelFormat input, int frames,
                 const std::string& path, const std::string& container)
{
    // The encoder has to be open before the stream is described, because its codec parameters are
    // copied into the stream description below.
    int result = encoder.open(params);
    if (result != 0)
        return result;
    av::muxer::FileMuxerParams mp;
    mp.outputPath = path;
    mp.outputFormat = container;
    av::muxer::StreamInfo stream;
    stream.index = 0;
    stream.mediaType = AVMEDIA_TYPE_VIDEO;
    stream.codecId = AV_CODEC_ID_H264;
    stream.width = params.width;
    stream.height = params.height;
    stream.frameRate = AVRational{params.fps, 1};
    // One tick is one frame, so picture i can carry the timestamp i. At 30 fps, 45 pictures span
    // 45/30 = 1.5 seconds, the duration encodesToFile looks for.
    stream.timeBase = AVRational{1, params.fps};
    stream.codecParameters = encoder.codecParameters();
    mp.streams.push_back(stream);
    av::muxer::FileMuxer muxer;
    // The short circuit keeps start() from running after a failed initialize(), and result holds
    // whichever of the two failed.
    if ((result = muxer.initialize(mp)) != 0 || (result = muxer.start()) != 0)
        return result;
    // The same vector goes through each encode call and the drain, and writing begins only
    // afterwards. The count of 45 frames in encodesToFile depends on packets from earlier calls
    // staying in it.
    PacketVector packets;
    for (int i = 0; i < frames; ++i) {
        AVFramePtr frame = mediacheck::solidPicture(input, params.width, params.height, 200, 40, 60, i);
        if ((result = encoder.encode(frame, packets)) != 0)
            return result;
    }
    // An encoder may hold pictures back, so without the drain the last ones could be missing from
    // the file.
    if ((result = encoder.drainPackets(packets)) != 0)
        return result;
    for (const auto& packet : packets) {
        if ((result = muxer.writePacket(packet)) != 0)
            return result;
    }
    // The result of closing is passed on too, so a file that cannot be finished counts as a
    // failure.
    return muxer.close();
}

} // namespace

class tst_VideoEncoder : public QObject {
    Q_OBJECT

private slots:
    void discoveryPrefersTableOrder()
    {
        const auto available = VideoEncoder::findAvailableEncoders();
        // libx264 is a hard requirement of this suite: a build without it fails here instead of
        // skipping.
        QVERIFY(std::find(available.begin(), available.end(), "libx264") != available.end());
        // The choice over what this build offers.
        QCOMPARE(VideoEncoder::findBestEncoder(), VideoEncoder::findBestEncoder(available));
        QVERIFY(isCodecAvailable("libx264", false, av::MediaType::Video));
        // An existing name is not enough; the media type must match as well.
        QVERIFY(!isCodecAvailable("libx264", false, av::MediaType::Audio));
        QVERIFY(!isCodecAvailable("no_such_encoder", false, av::MediaType::Video));
        // FFmpeg uses h264 as a decoder name and libx264 as an encoder name, hence the different
        // second argument.
        QVERIFY(isCodecAvailable("h264", true, av::MediaType::Video));
    }

    // The choice itself, over lists no build need offer: table order wins
    // over list order, and with nothing available there is no encoder.
    void bestEncoder_data()
    {
        QTest::addColumn<QStringList>("available");
        QTest::addColumn<QString>("best");
        // Having no encoder is reported as an empty name, not as an error.
        QTest::newRow("none available") << QStringList() << "";
        QTest::newRow("software only") << QStringList{"libx265", "libx264"} << "libx264";
        // h264_nvenc wins from the last place in the list, ahead of both libx264 and h264_vaapi.
        QTest::newRow("hardware listed last") << QStringList{"libx264", "h264_vaapi", "h264_nvenc"} << "h264_nvenc";
        // With no preferred name in the list, its first entry is expected, here mpeg4.
        QTest::newRow("no known candidate") << QStringList{"mpeg4", "mjpeg"} << "mpeg4";
    }
    void bestEncoder()
    {
        QFETCH(QStringList, available);
        QFETCH(QString, best);
        std::vector<std::string> names;
        for (const QString& name : available)
            names.push_back(name.toStdString());
        QCOMPARE(QString::fromStdString(VideoEncoder::findBestEncoder(names)), best);
    }

    void validateParams_data()
    {
        // The number selects the case in the switch of validateParams, so rows and cases must be
        // kept in step.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("message");
        QTest::newRow("media type") << 0 << "参数媒体类型不是视频";
        QTest::newRow("width") << 1 << "视频尺寸无效";
        QTest::newRow("fps") << 2 << "帧率无效";
        QTest::newRow("bit rate") << 3 << "比特率无效";
        QTest::newRow("name") << 4 << "编码器名称为空";
    }
    void validateParams()
    {
        QFETCH(int, field);
        QFETCH(QString, message);
        // Everything but one field stays valid, so the expected message can only be due to that
        // field.
        VideoEncoderParams p = smallParams();
        switch (field) {
        case 0: p.mediaType = 1; break;
        case 1: p.width = 0; break;
        case 2: p.fps = 0; break;
        case 3: p.bitRate = 0; break;
        case 4: p.codecName.clear(); break;
        }
        LogCapture log;
        VideoEncoder encoder;
        QCOMPARE(encoder.open(p), int(av::InvalidParameter));
        QVERIFY(log.contains(message.toStdString()));
        // Bad parameters leave the encoder untouched in Initial, whereas a failed codec lookup
        // ends in Closed, as unknownEncoder shows.
        QCOMPARE(encoder.state(), CodecState::Initial);
    }

    void unknownEncoder()
    {
        LogCapture log;
        VideoEncoder encoder;
        QCOMPARE(encoder.open(smallParams("no_such_encoder")), int(av::CodecNotFound));
        QVERIFY(log.contains("未找到编码器: no_such_encoder"));
        QCOMPARE(encoder.state(), CodecState::Closed);
        // aac exists in FFmpeg but encodes audio, so the error is InvalidParameter, not
        // CodecNotFound. The call also shows that open() can be tried again on an encoder left in
        // Closed.
        QCOMPARE(encoder.open(smallParams("aac")), int(av::InvalidParameter));
        QVERIFY(log.contains("编码器类型不是视频"));
    }

    // The build lists hardware encoders this machine cannot open: each one
    // that fails hands over to the next, ending at libx264.
    void hardwareFallsBackToLibx264()
    {
        const auto available = VideoEncoder::findAvailableEncoders();
        // With libx264 at the front there is no hardware candidate to fall back from, so the case
        // has nothing to test.
        if (available.front() == "libx264")
            QSKIP("no hardware encoder in this FFmpeg build");
        LogCapture log;
        VideoEncoder encoder;
        // open() reports success even if the requested encoder failed and another took over; only
        // currentEncoderName() tells which one is in use.
        QCOMPARE(encoder.open(smallParams(available.front())), 0);
        QCOMPARE(encoder.state(), CodecState::Ready);
        const std::string opened = encoder.currentEncoderName();
        if (opened == available.front())
            QSKIP("the hardware encoder opened on this machine");
        QCOMPARE(opened, std::string("libx264"));
        QVERIFY(log.contains("硬件加速设置失败，回退到软件编码"));
        // Matched by prefix because the rest of the line is the reason for the failure, which
        // varies. A count of exactly one shows that the failed encoder is not tried twice.
        QVERIFY(log.countPrefix("编码器 " + available.front() + " 无法打开，尝试下一个候选编码器: ") == 1);
        QVERIFY(log.contains("视频编码器已打开: libx264 (320x240 @ 30fps)"));
        // These options are expected only if NVENC was tried. The preset logged is medium although
        // smallParams asks for ultrafast.
        if (available.front() == "h264_nvenc") {
            QCOMPARE(log.countPrefix("Set preset=medium: "), 1);
            QCOMPARE(log.countPrefix("Set surfaces=16: "), 1);
        }

        // Opening again closes first.
        log.clear();
        QCOMPARE(encoder.open(smallParams()), 0);
        QVERIFY(log.contains("编码器已打开，先关闭再重新打开"));
    }

    void stateAndBadFrames()
    {
        VideoEncoder encoder;
        PacketVector packets;
        AVFramePtr frame = mediacheck::solidPicture(AV_PIX_FMT_YUV420P, 320, 240, 0, 0, 0, 0);
        // Before open() both calls are refused by state, even though the frame itself is good; the
        // same frame is accepted further down.
        QCOMPARE(encoder.encode(frame, packets), int(av::InvalidState));
        QCOMPARE(encoder.drainPackets(packets), int(av::InvalidState));

        LogCapture log;
        QCOMPARE(encoder.open(smallParams()), 0);
        // Only the size differs from the encoder's settings, as the pixel format already matches.
        // Such a frame is rejected, not scaled.
        AVFramePtr wrongSize = mediacheck::solidPicture(AV_PIX_FMT_YUV420P, 160, 120, 0, 0, 0, 0);
        QCOMPARE(encoder.encode(wrongSize, packets), int(av::ConversionFailed));
        QVERIFY(log.contains("帧格式转换失败"));
        // One bad frame is counted as failed but does not stop the encoder: the state is Encoding
        // and the next good frame goes through.
        QCOMPARE(encoder.state(), CodecState::Encoding);
        QCOMPARE(encoder.getStatistics().framesFailed, uint64_t(1));

        QCOMPARE(encoder.encode(frame, packets), 0);
        QCOMPARE(encoder.drainPackets(packets), 0);
        QVERIFY(!packets.empty());
        QCOMPARE(encoder.state(), CodecState::Ready);
        // Already drained: a further drain request is refused by FFmpeg.
        QVERIFY(encoder.encode(nullptr, packets) < 0);
    }

    void converterIsReused()
    {
        LogCapture log;
        VideoEncoder encoder;
        QCOMPARE(encoder.open(smallParams()), 0);
        PacketVector packets;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(encoder.encode(mediacheck::solidPicture(AV_PIX_FMT_BGRA, 320, 240, 1, 2, 3, i), packets), 0);
        // The numbers are FFmpeg's enum values, where YUV420P is 0. One creation for three frames
        // shows the reuse, while the advice below is logged for each frame.
        QCOMPARE(log.count("创建新的像素格式转换器: " + std::to_string(AV_PIX_FMT_BGRA) + " -> 0"), 1);
        QCOMPARE(log.count("检测到格式转换需求，建议优化数据流避免不必要的转换"), 3);
        QCOMPARE(encoder.getStatistics().framesProcessed, uint64_t(3));
    }

    // The converter's reused target frame takes each input's properties
    // afresh: side data and metadata do not pile up from frame to frame.
    void converterKeepsPropertiesOfOneFrame()
    {
        PixelFormatConverter converter(AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P);
        for (int i = 0; i < 3; ++i) {
            AVFramePtr frame = mediacheck::solidPicture(AV_PIX_FMT_BGRA, 64, 48, 1, 2, 3, i);
            QVERIFY(av_frame_new_side_data(frame.get(), AV_FRAME_DATA_A53_CC, 8));
            // The value changes with each pass, so an entry left over from the previous frame
            // would be noticed.
            av_dict_set(&frame->metadata, "frame", std::to_string(i).c_str(), 0);
            AVFramePtr converted = converter.convert(frame.get());
            QVERIFY(converted);
            QCOMPARE(converted->format, int(AV_PIX_FMT_YUV420P));
            QCOMPARE(converted->pts, int64_t(i));
            // If side data were appended to the reused frame without clearing it, this count would
            // be 2 on the second pass and 3 on the third.
            QCOMPARE(converted->nb_side_data, 1);
            QCOMPARE(av_dict_count(converted->metadata), 1);
            QCOMPARE(QByteArray(av_dict_get(converted->metadata, "frame", nullptr, 0)->value),
                     QByteArray::number(i));
        }
    }

    // Pictures in several formats, converted where needed, written to a
    // file: right codec, size, frame count, duration and colour.
    void encodesToFile_data()
    {
        QTest::addColumn<AVPixelFormat>("input");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("container");
        QTest::newRow("yuv420p mp4") << AV_PIX_FMT_YUV420P << int(AV_PIX_FMT_YUV420P) << "mp4";
        QTest::newRow("bgra mp4") << AV_PIX_FMT_BGRA << int(AV_PIX_FMT_YUV420P) << "mp4";
        QTest::newRow("rgb24 mkv") << AV_PIX_FMT_RGB24 << int(AV_PIX_FMT_YUV420P) << "mkv";
        QTest::newRow("nv12 mkv") << AV_PIX_FMT_NV12 << int(AV_PIX_FMT_YUV420P) << "mkv";
        QTest::newRow("yuv420p into nv12") << AV_PIX_FMT_YUV420P << int(AV_PIX_FMT_NV12) << "mp4";
    }
    void encodesToFile()
    {
        QFETCH(AVPixelFormat, input);
        QFETCH(int, target);
        QFETCH(QString, container);
        QTemporaryDir dir;
        const QString path = dir.filePath("out." + container);
        VideoEncoderParams params = smallParams();
        params.pixelFormat = target;
        // Some containers keep the codec headers outside the packets. The encoder must know this
        // when it opens, so the flag is set before encodeToFile.
        params.globalHeader = av::muxer::formatWantsGlobalHeader(container.toStdString());
        VideoEncoder encoder;
        QCOMPARE(encodeToFile(encoder, params, input, 45, path.toStdString(), container.toStdString()), 0);

        const QJsonObject probed = mediacheck::probe(path);
        const QJsonObject video = mediacheck::streamOf(probed, "video");
        QCOMPARE(video.value("codec_name").toString(), QString("h264"));
        QCOMPARE(video.value("width").toInt(), 320);
        QCOMPARE(video.value("height").toInt(), 240);
        // The probe reports this count as a JSON string, so toInt() on the value itself would give
        // 0.
        QCOMPARE(video.value("nb_read_frames").toString().toInt(), 45);
        // NV12 and YUV420P are both 4:2:0 to H.264.
        QCOMPARE(video.value("pix_fmt").toString(), QString("yuv420p"));
        const double duration = mediacheck::number(probed.value("format").toObject(), "duration");
        // Allows one frame, 1/30 s, either way around 1.5 s, plus a little for floating-point
        // rounding.
        QVERIFY2(std::abs(duration - 1.5) <= 1.0 / 30 + 1e-6, qPrintable(QString::number(duration)));
        const std::vector<int> colour = mediacheck::firstFrameColour(path);
        QCOMPARE(colour.size(), size_t(3));
        // Conversion to YUV and lossy encoding shift the colour slightly, so each channel may
        // differ by up to 11: red may be 189 to 211 for the 200 that was drawn.
        QVERIFY2(std::abs(colour[0] - 200) < 12 && std::abs(colour[1] - 40) < 12 && std::abs(colour[2] - 60) < 12,
                 qPrintable(QString("%1 %2 %3").arg(colour[0]).arg(colour[1]).arg(colour[2])));
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_VideoEncoder)
#include "tst_VideoEncoder.moc"
