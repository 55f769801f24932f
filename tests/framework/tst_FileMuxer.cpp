/*
 * Drives FileMuxer through its whole life with real output and judges the result from outside, by
 * the finished files, the captured log, the state and the statistics. Most cases encode pictures
 * with libx264, describe the stream from the still open encoder, then go through initialize,
 * start, writePacket and stop or close. writePacket only queues; a write thread does the output,
 * so errors of that thread show up later as a state, a callback or a stored code and have to be
 * waited for. The remaining cases use raw PCM, with a full device, a blocked pipe or an occupied
 * file name forcing the failures.
 */
#include "framework/muxer/FileMuxer.h"
#include "framework/muxer/MuxerFormat.h"
#include "framework/codec/AudioEncoder.h"
#include "framework/codec/VideoEncoder.h"

#include "framework/ErrorCode.h"
#include "framework/LogCapture.h"
#include "framework/MediaCheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace av::muxer;
using av::AVFramePtr;
using av::AVPacketPtr;
using av::codec::PacketVector;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;

// The encoder must have been opened, normally by videoPackets, before its parameters are of use
// here, since they bring the codec's extradata that mp4 and mkv need. The index is the caller's
// own number for the stream and need not match its position in the file.
StreamInfo videoStream(av::codec::VideoEncoder& encoder, int index = 0)
{
    StreamInfo s;
    s.index = index;
    s.mediaType = AVMEDIA_TYPE_VIDEO;
    s.codecId = AV_CODEC_ID_H264;
    s.codecName = "libx264";
    s.width = kWidth;
    s.height = kHeight;
    s.frameRate = AVRational{kFps, 1};
    // One tick is one picture, so packet timestamps are plain frame numbers: picture 30 lies at 1
    // second.
    s.timeBase = AVRational{1, kFps};
    s.codecParameters = encoder.codecParameters();
    return s;
}

StreamInfo pcmStream()
{
    StreamInfo s;
    s.index = 0;
    s.mediaType = AVMEDIA_TYPE_AUDIO;
    s.codecId = AV_CODEC_ID_PCM_S16LE;
    s.sampleRate = 48000;
    s.channels = 2;
    s.sampleFormat = AV_SAMPLE_FMT_S16;
    // Filled in field by field: channel order, channel count, the mask of the stereo pair, and no
    // opaque pointer. Two channels of 16 bits make 4 bytes per sample frame, which the PCM tests
    // use to turn payload sizes into durations.
    s.channelLayout = AVChannelLayout{AV_CHANNEL_ORDER_NATIVE, 2, {AV_CH_LAYOUT_STEREO}, nullptr};
    s.timeBase = AVRational{1, 48000};
    return s;
}

// libx264 packets of `frames` pictures (key frame every `gop`), stream 0.
PacketVector videoPackets(av::codec::VideoEncoder& encoder, int frames, int gop, bool globalHeader = true)
{
    // The encoder belongs to the caller and stays open after the drain, because videoStream reads
    // its parameters afterwards. If it cannot be opened, the result is an empty vector.
    av::codec::VideoEncoderParams p;
    p.codecName = "libx264";
    p.width = kWidth;
    p.height = kHeight;
    p.fps = kFps;
    p.gopSize = gop;
    // This preset works without B-frames, so packets come out in display order.
    // segmentsByTimeAndFlush relies on that when it sets pts and dts to the same number.
    p.preset = "ultrafast";
    p.globalHeader = globalHeader;
    PacketVector packets;
    if (encoder.open(p) != 0)
        return packets;
    // The first colour value moves by 7 with each picture and wraps below 255 (picture 36 has 252,
    // picture 37 has 4), so neighbouring pictures differ.
    for (int i = 0; i < frames; ++i)
        encoder.encode(mediacheck::solidPicture(AV_PIX_FMT_YUV420P, kWidth, kHeight, (i * 7) % 255, 90, 30, i),
                       packets);
    // The encoder may still hold pictures after the last encode call; without the drain the packet
    // count could fall short of the frame count.
    encoder.drainPackets(packets);
    return packets;
}

// Sets only path, format and streams. Overwriting, segmentation and flushing keep their defaults
// unless a test changes them before initialize.
FileMuxerParams paramsFor(const QString& path, const QString& format, const std::vector<StreamInfo>& streams)
{
    FileMuxerParams p;
    p.outputPath = path.toStdString();
    p.outputFormat = format.toStdString();
    p.streams = streams;
    return p;
}

} // namespace

class tst_FileMuxer : public QObject {
    Q_OBJECT

private slots:
    void segmentNames_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("expected");
        QTest::newRow("built") << "rec_%03d.mp4" << 1 << "rec_001.mp4";
        QTest::newRow("plain d") << "part%d.mkv" << 12 << "part12.mkv";
        // Without a zero flag the width pads with spaces: 7 in a width of 4 becomes three spaces
        // and the digit.
        QTest::newRow("width without zero") << "p%4d" << 7 << "p   7";
        QTest::newRow("escaped percent") << "100%%_%03d.mp4" << 2 << "100%_002.mp4";
        // Handing such a pattern to printf would make it fetch arguments nobody passed. The
        // formatter must copy these directives as they are and still fill in the %03d that
        // follows.
        QTest::newRow("stray directives stay") << "a%s%n%x_%03d" << 3 << "a%s%n%x_003";
        // The number is used once: the first %d becomes 4 and the second stays in the name as
        // text.
        QTest::newRow("second conversion literal") << "%d_%d" << 4 << "4_%d";
        QTest::newRow("trailing percent") << "x_%02d%" << 5 << "x_05%";
    }
    void segmentNames()
    {
        QFETCH(QString, pattern);
        QFETCH(int, number);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(FileMuxer::formatSegmentName(pattern.toStdString(), number)), expected);
    }

    void initializeRefuses_data()
    {
        // Selects the one parameter that the test slot spoils; the others stay valid, so the
        // expected message can only come from that check.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("message");
        QTest::newRow("type") << 0 << "参数类型不是文件复用器";
        QTest::newRow("segment duration") << 1 << "分段时长不能为负数";
        QTest::newRow("max file size") << 2 << "最大文件大小不能为负数";
        QTest::newRow("flush interval") << 3 << "刷新间隔必须大于0";
    }
    void initializeRefuses()
    {
        QFETCH(int, field);
        QFETCH(QString, message);
        QTemporaryDir dir;
        FileMuxerParams p = paramsFor(dir.filePath("a.mkv"), "mkv", {pcmStream()});
        switch (field) {
        case 0: p.type = 1; break;
        // Zero is accepted, as segmentsBySize shows by using it to leave only the size limit in
        // force; the refusal starts below zero.
        case 1: p.segmentDuration = -1; break;
        case 2: p.maxFileSize = -1; break;
        case 3: p.flushInterval = 0; break;
        }
        LogCapture log;
        FileMuxer muxer;
        QCOMPARE(muxer.initialize(p), int(av::InvalidParameter));
        QVERIFY(log.contains(message.toStdString()));
        // A refused initialize must leave the muxer as it was before the call.
        QCOMPARE(muxer.state(), MuxerState::Idle);
    }

    void initializePreparesPath()
    {
        QTemporaryDir dir;
        LogCapture log;
        FileMuxer muxer;
        const QString path = dir.filePath("out/deeper/a.mkv");
        FileMuxerParams p = paramsFor(path, "mkv", {pcmStream()});
        QCOMPARE(muxer.initialize(p), 0);
        // The missing directories are created by initialize itself, so they exist before start
        // opens the file.
        QVERIFY(QDir(dir.filePath("out/deeper")).exists());
        QVERIFY(log.contains("文件复用器初始化成功: " + path.toStdString()));

        p.outputPath = dir.filePath("noext").toStdString();
        // A second initialize without a close in between is accepted, and a name without an
        // extension brings only a warning, since the format is given separately.
        QCOMPARE(muxer.initialize(p), 0);
        QVERIFY(log.contains("文件没有扩展名，可能导致格式检测问题"));
    }

    void refusalsByState()
    {
        QTemporaryDir dir;
        LogCapture log;
        FileMuxer muxer;
        QCOMPARE(muxer.initialize(paramsFor(dir.filePath("a.mkv"), "mkv", {pcmStream()})), 0);
        AVPacketPtr packet(av_packet_alloc());
        QCOMPARE(muxer.writePacket(packet), int(av::InvalidState));
        QVERIFY(log.contains("复用器未启动，无法写入包"));
        // The muxer is not running here either, yet the answer is InvalidParameter: the null check
        // comes before the state check.
        QCOMPARE(muxer.writePacket(nullptr), int(av::InvalidParameter));
        AVFramePtr frame(av_frame_alloc());
        // Frames are refused for their kind and not for the state; this muxer takes encoded
        // packets only.
        QCOMPARE(muxer.writeFrame(frame), int(av::UnsupportedOperation));
        QCOMPARE(muxer.writeFrame(nullptr), int(av::InvalidParameter));
        QCOMPARE(muxer.start(), 0);
        // Streams can be added only before start; a running muxer refuses them.
        QCOMPARE(muxer.addStream(pcmStream()), int(av::InvalidState));
        QCOMPARE(muxer.pause(), 0);
        QCOMPARE(muxer.writePacket(packet), int(av::InvalidState));
        QCOMPARE(muxer.resume(), 0);
        QCOMPARE(muxer.stop(), 0);
        QCOMPARE(muxer.state(), MuxerState::Stopped);
        // Stopping twice is allowed and reports success, so an owner may call stop without asking
        // for the state first.
        QCOMPARE(muxer.stop(), 0);
        QCOMPARE(muxer.close(), 0);
        QCOMPARE(muxer.state(), MuxerState::Idle);
    }

    void overwriteRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("exists.mkv");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        LogCapture log;
        FileMuxer muxer;
        FileMuxerParams p = paramsFor(path, "mkv", {pcmStream()});
        p.overwrite = false;
        QCOMPARE(muxer.initialize(p), 0);
        // The existing file is noticed at start and not at initialize, which returned 0 above. The
        // muxer then stays Initialized instead of entering the error state.
        QCOMPARE(muxer.start(), int(av::FileExists));
        QVERIFY(log.contains("文件已存在且不允许覆盖: " + path.toStdString()));
        QCOMPARE(muxer.state(), MuxerState::Initialized);
        // Reads the file back to show that the refused start did not truncate it.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
        file.close();
        p.overwrite = true;
        // New parameters take effect through another initialize; changing p alone would not reach
        // the muxer.
        QCOMPARE(muxer.initialize(p), 0);
        QCOMPARE(muxer.start(), 0);
        QCOMPARE(muxer.close(), 0);
    }

    // Everything queued before stop reaches the file, with timestamps moved
    // into the container's own time base.
    void stopWritesEverythingQueued_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("index");
        QTest::newRow("mp4") << "mp4" << 0;
        QTest::newRow("mkv") << "mkv" << 0;
        // The file has just one stream, so the muxer must translate the declared number 3 into the
        // container's own stream number.
        QTest::newRow("mkv, stream declared as 3") << "mkv" << 3;
    }
    void stopWritesEverythingQueued()
    {
        QFETCH(QString, format);
        QFETCH(int, index);
        QTemporaryDir dir;
        const QString path = dir.filePath("all." + format);
        av::codec::VideoEncoder encoder;
        const PacketVector packets = videoPackets(encoder, 60, 30);
        QCOMPARE(packets.size(), size_t(60));
        FileMuxer muxer;
        QCOMPARE(muxer.initialize(paramsFor(path, format, {videoStream(encoder, index)})), 0);
        QCOMPARE(muxer.start(), 0);
        for (const auto& packet : packets) {
            // Has to be the declared index, because the muxer looks the stream up by it; the
            // encoder's packets belong to stream 0.
            packet->stream_index = index;
            QCOMPARE(muxer.writePacket(packet), 0);
        }
        // The statistics are read only after stop, which empties the queue first. Read earlier,
        // the count would depend on how far the write thread had come.
        QCOMPARE(muxer.stop(), 0);
        QCOMPARE(muxer.getStatistics().totalPackets, uint64_t(60));
        // The per-stream count is kept under the declared index, 3 in the last row, and not under
        // the container's number.
        QCOMPARE(muxer.getStatistics().packetsPerStream.at(index), uint64_t(60));
        QCOMPARE(muxer.close(), 0);
        QCOMPARE(mediacheck::videoFrames(path), 60);
        const double duration = mediacheck::number(mediacheck::probe(path).value("format").toObject(), "duration");
        // 60 pictures at 30 fps last 2.0 seconds. One picture of tolerance covers containers that
        // leave out the length of the last one.
        QVERIFY2(std::abs(duration - 2.0) <= 1.0 / kFps + 1e-6, qPrintable(QString::number(duration)));
    }

    // A packet of a stream nobody declared puts the muxer into the error
    // state; close still ends the write thread and finishes the file.
    void undeclaredStreamFailsCleanly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("err.mkv");
        av::codec::VideoEncoder encoder;
        const PacketVector packets = videoPackets(encoder, 10, 10);
        LogCapture log;
        FileMuxer muxer;
        std::atomic<int> reported{0}; // set on the write thread
        muxer.errorCallback = [&](int code, const std::string&) { reported = code; };
        QCOMPARE(muxer.initialize(paramsFor(path, "mkv", {videoStream(encoder)})), 0);
        QCOMPARE(muxer.start(), 0);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(muxer.writePacket(packets[static_cast<size_t>(i)]), 0);
        // A clone shares the data but has its own fields, so changing its stream index leaves
        // packets[5] as it was.
        AVPacketPtr stray(av_packet_clone(packets[5].get()));
        stray->stream_index = 1;
        // Queueing succeeds even for an unknown stream; the index is looked up later, on the write
        // thread.
        QCOMPARE(muxer.writePacket(stray), 0);
        QTRY_COMPARE_WITH_TIMEOUT(muxer.state(), MuxerState::Error, 10000);
        // The state changes first, then the callback runs.
        QTRY_COMPARE_WITH_TIMEOUT(reported.load(), int(av::StreamNotFound), 10000);
        QVERIFY(log.contains("未找到流索引: 1"));
        // Once in the error state the muxer takes no more packets, so the file ends with the five
        // that were queued ahead of the stray one.
        QCOMPARE(muxer.writePacket(packets[6]), int(av::InvalidState));
        QCOMPARE(muxer.close(), 0);
        QCOMPARE(muxer.state(), MuxerState::Idle);
        QCOMPARE(mediacheck::videoFrames(path), 5);
    }

    // A device that takes nothing (/dev/full: every write fails with
    // ENOSPC): close still ends cleanly and reports success as before, but
    // the failure is kept for the owner, whether it came while writing (the
    // error callback and the error state too) or only when the file's last
    // buffered bytes and its trailer went out at close.
    void outputErrorsAreKept_data()
    {
        QTest::addColumn<int>("packets");
        QTest::addColumn<bool>("failsWhileWriting");
        // Two packets are 16 KiB and stay in the I/O buffer, so the device is first touched at
        // close. 80 packets are 640 KiB, overflow the buffer and fail on the write thread.
        QTest::newRow("held until close") << 2 << false;
        QTest::newRow("more than the I/O buffer (256 KiB)") << 80 << true;
    }
    void outputErrorsAreKept()
    {
        QFETCH(int, packets);
        QFETCH(bool, failsWhileWriting);
        LogCapture log;
        FileMuxer muxer;
        std::atomic<int> reported{0}; // set on the write thread
        muxer.errorCallback = [&](int code, const std::string&) { reported = code; };
        QCOMPARE(muxer.initialize(paramsFor("/dev/full", "wav", {pcmStream()})), 0);
        QCOMPARE(muxer.start(), 0);
        QCOMPARE(muxer.outputError(), 0);
        for (int i = 0; i < packets; ++i) {
            AVPacketPtr packet(av_packet_alloc());
            QCOMPARE(av_new_packet(packet.get(), 8192), 0);
            std::memset(packet->data, 0, 8192);
            // 8192 bytes at 4 bytes per sample frame are 2048 samples, so packet i starts at i *
            // 2048.
            packet->pts = packet->dts = i * 2048;
            packet->duration = 2048;
            const int written = muxer.writePacket(packet);
            // Refused only once the write thread has met the full device.
            QVERIFY(written == 0 || (failsWhileWriting && written == int(av::InvalidState)));
        }
        if (failsWhileWriting) {
            QTRY_COMPARE_WITH_TIMEOUT(muxer.state(), MuxerState::Error, 10000);
            // The state changes first, then the callback runs.
            QTRY_COMPARE_WITH_TIMEOUT(reported.load(), AVERROR(ENOSPC), 10000);
        }
        QCOMPARE(muxer.close(), 0);
        // The FFmpeg code is kept as it came, not translated into a framework code, and it can
        // still be read after close has returned 0.
        QCOMPARE(muxer.outputError(), AVERROR(ENOSPC));
        // In this row the failure came only at close, and that path does not call the error
        // callback.
        if (!failsWhileWriting)
            QCOMPARE(reported.load(), 0);
    }

    // After a write failure, reset and start again without close: the old
    // thread ends first and the new file gets only the new packets.
    void restartAfterError()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("again.mkv");
        av::codec::VideoEncoder encoder;
        const PacketVector packets = videoPackets(encoder, 20, 10);
        LogCapture log;
        FileMuxer muxer;
        QCOMPARE(muxer.initialize(paramsFor(path, "mkv", {videoStream(encoder)})), 0);
        QCOMPARE(muxer.start(), 0);
        AVPacketPtr stray(av_packet_clone(packets[0].get()));
        stray->stream_index = 4;
        // One bad packet is enough to bring the muxer into the error state; its file is started
        // anew below.
        QCOMPARE(muxer.writePacket(stray), 0);
        QTRY_COMPARE_WITH_TIMEOUT(muxer.state(), MuxerState::Error, 10000);
        QCOMPARE(muxer.reset(), 0);
        // The stream is declared again after the reset, while the output path is not: the second
        // start writes to the path given at initialize.
        QCOMPARE(muxer.addStream(videoStream(encoder)), 0);
        QCOMPARE(muxer.start(), 0);
        for (const auto& packet : packets)
            QCOMPARE(muxer.writePacket(packet), 0);
        QCOMPARE(muxer.close(), 0);
        // A single message shows that the stray packet of the first run did not reach the second
        // one through the queue.
        QCOMPARE(log.countPrefix("未找到流索引: "), 1);
        QCOMPARE(mediacheck::videoFrames(path), 20);
    }

    // Segments by size: name.mp4, name_001.mp4, ... each a complete file
    // that starts with a key frame, together holding every frame. A "%" in
    // the user's file name stays literal.
    void segmentsBySize_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format");
        QTest::newRow("mp4") << "name.mp4" << "mp4";
        // Numbered names are built from a pattern, so a percent sign in the user's name must be
        // escaped before the pattern is formatted. Otherwise %d would take the segment number.
        QTest::newRow("percent in name") << "take 100%d%s.mkv" << "mkv";
    }
    void segmentsBySize()
    {
        QFETCH(QString, name);
        QFETCH(QString, format);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        av::codec::VideoEncoder encoder;
        const PacketVector packets = videoPackets(encoder, 90, 15);
        QCOMPARE(packets.size(), size_t(90));
        LogCapture log;
        FileMuxer muxer;
        FileMuxerParams p = paramsFor(path, format, {videoStream(encoder)});
        p.enableSegmentation = true;
        p.segmentDuration = 0;
        // One byte is exceeded at once, so the muxer wants a new file after the first write. It
        // still waits for a key frame, which makes each group of 15 pictures a file.
        p.maxFileSize = 1;
        QCOMPARE(muxer.initialize(p), 0);
        QCOMPARE(muxer.start(), 0);
        for (const auto& packet : packets)
            QCOMPARE(muxer.writePacket(packet), 0);
        // Closing writes out what is queued, so the files are complete when they are counted
        // below.
        QCOMPARE(muxer.close(), 0);

        // Six GOPs of 15 frames: one file each.
        const QFileInfo info(path);
        QStringList files{path};
        // The first file keeps the plain name and numbering starts at 001, so six files end at
        // _005. QString::arg looks for a percent sign followed by a digit and therefore leaves the
        // %d and %s of the name alone.
        for (int n = 1; n < 6; ++n)
            files << dir.filePath(QString("%1_%2.%3").arg(info.completeBaseName()).arg(n, 3, 10, QChar('0')).arg(format));
        QVERIFY(!QFileInfo::exists(dir.filePath(QString("%1_006.%2").arg(info.completeBaseName(), format))));
        // Counting the directory also catches files under unexpected names, such as one made from
        // a wrongly expanded percent sign.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 6);
        for (const QString& file : files) {
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
            QCOMPARE(mediacheck::videoFrames(file), 15);
            const QByteArray keys = mediacheck::run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                                                "packet=flags", "-of", "csv=p=0", file});
            // ffprobe prints the flags packet by packet and K marks a key frame, so the first
            // letter tells whether the file can be decoded from its start.
            QVERIFY2(keys.startsWith("K"), keys.left(20).constData());
        }
        // Six files but five messages: the first file is opened by start, not by a rotation.
        QCOMPARE(log.countPrefix("创建新段: "), 5);
    }

    // A segment that cannot be opened (its name is taken and overwriting is
    // off) stops the writing with an error; what was written stays complete.
    void failedRotationStopsWriting()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("keep.mkv");
        // Takes the name of the second file in advance. The first file has a free name, so start
        // succeeds and the refusal comes at the first rotation.
        QFile taken(dir.filePath("keep_001.mkv"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        av::codec::VideoEncoder encoder;
        const PacketVector packets = videoPackets(encoder, 30, 10);
        LogCapture log;
        FileMuxer muxer;
        FileMuxerParams p = paramsFor(path, "mkv", {videoStream(encoder)});
        p.overwrite = false;
        p.enableSegmentation = true;
        p.segmentDuration = 0;
        p.maxFileSize = 1;
        QCOMPARE(muxer.initialize(p), 0);
        QCOMPARE(muxer.start(), 0);
        // The write thread may fail between the state check and the call, so the result of
        // writePacket is deliberately left unchecked.
        for (size_t i = 0; i < packets.size() && muxer.state() == MuxerState::Running; ++i)
            muxer.writePacket(packets[i]);
        QTRY_COMPARE_WITH_TIMEOUT(muxer.state(), MuxerState::Error, 10000);
        QVERIFY(log.contains("文件已存在且不允许覆盖: " + dir.filePath("keep_001.mkv").toStdString()));
        QCOMPARE(muxer.close(), 0);
        // The group of pictures before the failed rotation is the whole first file: key frames
        // come every 10 pictures, so it holds 10.
        QCOMPARE(mediacheck::videoFrames(path), 10);
        QCOMPARE(QFileInfo(dir.filePath("keep_001.mkv")).size(), qint64(0));
    }

    // Segments by time, and the periodic flush, while packets keep coming
    // at their real pace.
    void segmentsByTimeAndFlush_data()
    {
        QTest::addColumn<bool>("manualFlush");
        QTest::newRow("periodic flush") << false;
        QTest::newRow("manual flush") << true;
    }
    void segmentsByTimeAndFlush()
    {
        QFETCH(bool, manualFlush);
        QTemporaryDir dir;
        const QString path = dir.filePath("timed.mkv");
        av::codec::VideoEncoder encoder;
        const PacketVector packets = videoPackets(encoder, 10, 5);
        LogCapture log;
        FileMuxer muxer;
        FileMuxerParams p = paramsFor(path, "mkv", {videoStream(encoder)});
        p.enableSegmentation = true;
        p.segmentDuration = 1;
        p.flushInterval = 1;
        p.manualFlush = manualFlush;
        QCOMPARE(muxer.initialize(p), 0);
        QCOMPARE(muxer.start(), 0);
        QElapsedTimer clock;
        clock.start();
        int64_t pts = 0;
        while (log.countPrefix("创建新段: ") == 0 && clock.elapsed() < 15000) {
            // Ten packets are replayed in a circle with rising timestamps. Packets 0 and 5 are key
            // frames, so a place to cut comes about every 100 ms and each round can be decoded by
            // itself.
            AVPacketPtr packet(av_packet_clone(packets[static_cast<size_t>(pts % 10)].get()));
            packet->pts = packet->dts = pts++;
            QCOMPARE(muxer.writePacket(packet), 0);
            QTest::qWait(20); // the pace of a 50 fps source
        }
        QCOMPARE(log.countPrefix("创建新段: "), 1);
        // Shows that real time counts and not timestamps: at 50 packets a second, 30 ticks of 1/30
        // second would already have passed after about 600 ms.
        QVERIFY(clock.elapsed() >= 1000);
        // With manualFlush set, the periodic flush must stay away entirely; without it, at least
        // one must have been logged.
        QCOMPARE(log.count("复用器已刷新") > 0, !manualFlush);
        QCOMPARE(muxer.close(), 0);
        QVERIFY(mediacheck::videoFrames(path) > 0);
        QVERIFY(mediacheck::videoFrames(dir.filePath("timed_001.mkv")) > 0);
    }

    // Sound and picture from the framework's encoders in one file.
    void audioAndVideo_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("mp4") << "mp4";
        QTest::newRow("mkv") << "mkv";
    }
    void audioAndVideo()
    {
        QFETCH(QString, format);
        QTemporaryDir dir;
        const QString path = dir.filePath("av." + format);
        av::codec::VideoEncoder video;
        // The container decides whether codec headers go into the extradata or into the packets,
        // so both encoders must be told before they are opened.
        PacketVector videoOut = videoPackets(video, 60, 30, av::muxer::formatWantsGlobalHeader(format.toStdString()));
        av::codec::AudioEncoder audio;
        av::codec::AudioEncoderParams ap;
        ap.sampleRate = 48000;
        ap.globalHeader = av::muxer::formatWantsGlobalHeader(format.toStdString());
        QCOMPARE(audio.open(ap), 0);
        PacketVector audioOut;
        // 100 blocks of 960 samples make 96000 samples, 2 seconds at 48 kHz, as long as the 60
        // pictures.
        for (int first = 0; first < 96000; first += 960)
            QCOMPARE(audio.encode(mediacheck::toneFrame(AV_SAMPLE_FMT_S16, 48000, 2, 960, first, 1000.0), audioOut), 0);
        QCOMPARE(audio.drainPackets(audioOut), 0);

        StreamInfo as;
        as.index = 1;
        as.mediaType = AVMEDIA_TYPE_AUDIO;
        as.codecId = AV_CODEC_ID_AAC;
        as.sampleRate = 48000;
        as.channels = 2;
        as.timeBase = AVRational{1, 48000};
        as.codecParameters = audio.codecParameters();
        FileMuxer muxer;
        QCOMPARE(muxer.initialize(paramsFor(path, format, {videoStream(video, 0), as})), 0);
        QCOMPARE(muxer.start(), 0);
        // Interleave roughly by time, as a recorder's two threads would.
        std::vector<const AVPacketPtr*> order;
        size_t a = 0;
        for (size_t v = 0; v < videoOut.size(); ++v) {
            order.push_back(&videoOut[v]);
            // Compares times in different units by cross-multiplying instead of dividing. After
            // picture 0 the limit is 48000: audio at 1024 passes (30720), audio at 2048 waits
            // (61440).
            for (; a < audioOut.size() && audioOut[a]->pts * kFps <= static_cast<int64_t>(v + 1) * 48000; ++a)
                order.push_back(&audioOut[a]);
        }
        for (; a < audioOut.size(); ++a)
            order.push_back(&audioOut[a]);
        // The order list points at these same packets, so the new index is seen there too. The
        // vectors must not grow any more, or the pointers would dangle.
        for (auto& packet : audioOut)
            packet->stream_index = 1;
        // In bursts below the queue bound, waiting for the writer between them.
        uint64_t written = 0;
        for (const AVPacketPtr* packet : order) {
            QCOMPARE(muxer.writePacket(*packet), 0);
            if (++written % 50 == 0)
                QTRY_COMPARE_WITH_TIMEOUT(muxer.getStatistics().totalPackets, written, 20000);
        }
        QCOMPARE(muxer.close(), 0);

        const QJsonObject probed = mediacheck::probe(path);
        QCOMPARE(mediacheck::streamOf(probed, "video").value("nb_read_frames").toString().toInt(), 60);
        const QJsonObject sound = mediacheck::streamOf(probed, "audio");
        QCOMPARE(sound.value("codec_name").toString(), QString("aac"));
        QCOMPARE(sound.value("sample_rate").toString().toInt(), 48000);
        const double duration = mediacheck::number(probed.value("format").toObject(), "duration");
        // The sound may run over by its last AAC frame of 1024 samples, about 21 ms, with 1 ms
        // more for rounding.
        QVERIFY2(std::abs(duration - 2.0) <= 1024.0 / 48000 + 1e-3, qPrintable(QString::number(duration)));
        // Decodes the sound again and measures its pitch, since wrong codec parameters could still
        // leave correct counts and durations.
        const double tone = mediacheck::toneFrequency(mediacheck::decodeMono(path, 48000), 48000);
        QVERIFY2(std::abs(tone - 1000.0) < 5.0, qPrintable(QString::number(tone)));
    }

    // A stream the container can only describe with the codec's extradata
    // is refused when it has none, rather than written into a file no
    // player opens while every call succeeds.
    void refusesStreamsWithoutNeededExtradata_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("codec");
        QTest::addColumn<bool>("fromEncoder");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("h264 fields only, mp4") << "mp4" << int(AV_CODEC_ID_H264) << false << false;
        QTest::newRow("h264 fields only, mkv") << "mkv" << int(AV_CODEC_ID_H264) << false << false;
        QTest::newRow("aac fields only, mp4") << "mp4" << int(AV_CODEC_ID_AAC) << false << false;
        QTest::newRow("h264 from the encoder, mp4") << "mp4" << int(AV_CODEC_ID_H264) << true << true;
        QTest::newRow("h264 fields only, mpegts (headers in band)") << "mpegts" << int(AV_CODEC_ID_H264) << false << true;
        QTest::newRow("pcm fields only, mkv") << "mkv" << int(AV_CODEC_ID_PCM_S16LE) << false << true;
    }

    void refusesStreamsWithoutNeededExtradata()
    {
        QFETCH(QString, format);
        QFETCH(int, codec);
        QFETCH(bool, fromEncoder);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        av::codec::VideoEncoder encoder;
        StreamInfo stream;
        if (codec == AV_CODEC_ID_H264) {
            // Run only to open the encoder so that it has parameters to offer; the packet is
            // thrown away.
            videoPackets(encoder, 1, 1);
            stream = videoStream(encoder);
            // Leaves just the plain fields such as size and codec, which carry no extradata.
            if (!fromEncoder)
                stream.codecParameters.reset();
        } else {
            stream = pcmStream();
            stream.codecId = codec;
        }
        LogCapture log;
        FileMuxer muxer;
        const int result = muxer.initialize(paramsFor(dir.filePath("x." + format), format, {stream}));
        QCOMPARE(result, accepted ? 0 : int(av::InvalidParameter));
        QCOMPARE(log.countPrefix("流 0 缺少编解码器扩展数据(extradata)"), accepted ? 0 : 1);
        if (accepted) {
            // Nor can the stream come in later through addStream.
            StreamInfo bare = videoStream(encoder, 1);
            bare.codecParameters.reset();
            const int added = muxer.addStream(bare);
            // The answer depends on the container and not on the stream accepted before: mp4 and
            // mkv refuse bare H.264, mpegts takes it. In the PCM row the encoder was never opened,
            // which does not matter because its parameters are dropped.
            QCOMPARE(added, av::muxer::streamNeedsExtradata(format.toStdString(), AV_CODEC_ID_H264)
                         ? int(av::InvalidParameter) : 0);
        }
    }

    // A writer stuck on its output (a pipe nobody reads) lets the queue fill
    // to its bound; further packets are refused and counted, not blocked on.
    void stalledWriterDropsPackets()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("stall.mkv");
        // A pipe holds only a limited amount, so with nobody reading the write thread blocks
        // inside its output call and stops taking packets from the queue.
        QVERIFY(mkfifo(path.toLocal8Bit().constData(), 0600) == 0);
        // The read end is open (so the writer's open succeeds) but not read.
        const int reader = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);

        LogCapture log;
        FileMuxer muxer;
        FileMuxerParams p = paramsFor(path, "mkv", {pcmStream()});
        QCOMPARE(muxer.initialize(p), 0);
        QCOMPARE(muxer.start(), 0);
        const int payload = 65536;
        int refused = 0;
        for (int i = 0; i < 250; ++i) {
            AVPacketPtr packet(av_packet_alloc());
            QCOMPARE(av_new_packet(packet.get(), payload), 0);
            std::memset(packet->data, i & 0xff, static_cast<size_t>(payload));
            // 65536 bytes are 16384 samples, so the packets follow one another without gaps.
            packet->pts = packet->dts = int64_t(i) * payload / 4;
            packet->duration = payload / 4;
            const int result = muxer.writePacket(packet);
            QVERIFY(result == 0 || result == int(av::QueueFull));
            refused += result == int(av::QueueFull);
        }
        // At least 100 refusals out of 250 mean that no more than 150 packets were taken in, so
        // the queue has an upper bound.
        QVERIFY2(refused >= 100, qPrintable(QString::number(refused)));
        QCOMPARE(muxer.getStatistics().droppedPackets, uint64_t(refused));
        QVERIFY(log.contains("包队列已满，丢弃包"));
        // Nothing drains the queue yet, so the wait has to run out and report false instead of
        // hanging.
        QVERIFY(!muxer.waitForRoom(std::chrono::milliseconds(50)));

        // Let the pipe flow again: close drains the queue and ends cleanly.
        std::atomic<qint64> drained{0};
        std::thread drain([&] {
            const int flags = fcntl(reader, F_GETFL);
            // Reads must block from here on. In non-blocking mode an empty pipe returns -1, which
            // would end the loop while the muxer is still writing.
            fcntl(reader, F_SETFL, flags & ~O_NONBLOCK);
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
                drained += n;
        });
        // A producer that must not lose its packet waits for room instead.
        QVERIFY(muxer.waitForRoom(std::chrono::milliseconds(20000)));
        // Must come before the join: the reader sees the end of the pipe, a read of 0, only after
        // the muxer has closed its side.
        QCOMPARE(muxer.close(), 0);
        drain.join();
        ::close(reader);
        // Every accepted packet must have come through the pipe. The total is strictly greater
        // because the container adds headers of its own to the payload.
        QVERIFY(drained > qint64(250 - refused) * payload);
    }
};

QTEST_GUILESS_MAIN(tst_FileMuxer)
#include "tst_FileMuxer.moc"
