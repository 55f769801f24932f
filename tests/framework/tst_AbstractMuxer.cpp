/*
 * Checks the muxer base class on its own: parameter validation, state changes, the stream table,
 * statistics, error reports and release of the output context. TestMuxer adds little beyond access
 * to inherited functions, so nearly all behaviour seen here is the base's, and most tests never
 * open an output. Small builders supply a valid set of parameters and packets of a given size, and
 * tests then alter one detail at a time or replay a script of calls. Time is never waited for: the
 * statistics clock is moved back instead, which is why the rate checks accept a narrow range.
 */
#include "framework/muxer/AbstractMuxer.h"
#include "framework/muxer/MuxerFormat.h"

#include "framework/ErrorCode.h"
#include "framework/LogCapture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace av::muxer;
using namespace std::chrono_literals;

namespace {

class TestMuxer : public AbstractMuxer {
public:
    void fail(int code, const std::string& message) { reportError(code, message); }
    // Moves the statistics clock back, so the running interval looks older by this amount without
    // a sleep.
    void age(std::chrono::nanoseconds by) { rewindStatisticsClock(by); }
    void resetStats() { resetStatistics(); }
    void force(MuxerState s) { setState(s); }
    void drop() { addDroppedPacket(); }
    // Writes straight to the output's I/O context, bypassing packets and statistics. It needs a
    // successful openOutput() first, since formatContext_->pb is dereferenced by FFmpeg.
    void writeRaw(const QByteArray& bytes)
    {
        avio_write(formatContext_->pb, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    }
    // Opens a real output the way the file muxer does; the base releases it.
    bool openOutput(const std::string& path)
    {
        AVFormatContext* context = nullptr;
        if (avformat_alloc_output_context2(&context, nullptr, "matroska", path.c_str()) < 0)
            return false;
        // Ownership passes to the member before anything else can fail, so a context whose file
        // cannot be opened is still released by the base.
        formatContext_.reset(context);
        // The stream is added only if the file opened. No header is written, so the file will hold
        // nothing but what writeRaw() sends.
        return avio_open(&formatContext_->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0
            && avformat_new_stream(formatContext_.get(), nullptr) != nullptr;
    }
};

// The default indexes, 0 here and 1 for audio, let both streams go into one table without a clash.
StreamInfo videoStream(int index = 0)
{
    StreamInfo s;
    s.index = index;
    s.mediaType = AVMEDIA_TYPE_VIDEO;
    s.codecId = AV_CODEC_ID_H264;
    s.codecName = "libx264";
    s.width = 320;
    s.height = 240;
    s.frameRate = AVRational{30, 1};
    s.timeBase = AVRational{1, 30};
    return s;
}

StreamInfo audioStream(int index = 1)
{
    StreamInfo s;
    s.index = index;
    s.mediaType = AVMEDIA_TYPE_AUDIO;
    s.codecId = AV_CODEC_ID_AAC;
    s.sampleRate = 44100;
    s.channels = 2;
    return s;
}

// The baseline that passes validation. Video is streams[0] and audio is streams[1], and the
// validation test relies on that order when it breaks a field. The path is merely checked, as no
// test opens it.
MuxerParams validParams()
{
    MuxerParams p;
    p.outputPath = "/tmp/out.mp4";
    p.outputFormat = "mp4";
    p.streams = {videoStream(), audioStream()};
    return p;
}

// Only the size and stream index matter to the statistics; av_new_packet() leaves the payload
// itself uninitialised. A size of 0 is used to trigger a report without adding bytes.
av::AVPacketPtr packetOf(int size, int stream = 0)
{
    av::AVPacketPtr packet(av_packet_alloc());
    av_new_packet(packet.get(), size);
    packet->stream_index = stream;
    return packet;
}

} // namespace

class tst_AbstractMuxer : public QObject {
    Q_OBJECT

private slots:
    void validation_data();
    void validation();
    void formatNames_data();
    void formatNames();
    void transitions_data();
    void transitions();
    void refusalsAreLogged();
    void streamTable();
    void defaultStreamInfo();
    void nullInputs();
    void bitrateReport();
    void resetStatisticsStartsAnInterval();
    void errorReporting();
    void setStateLogsOnlyChanges();
    void droppedPackets();
    void outputContextIsReleased();
    void lifetimeLines();
};

void tst_AbstractMuxer::validation_data()
{
    // Words that validation() turns into edits of the valid parameters. Rows with two faults fix
    // the order of the checks, since only the first fault may be reported.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("error"); // the one ERROR line, empty when valid

    QTest::newRow("valid") << "" << "";
    QTest::newRow("empty path and format") << "noPath noFormat" << "输出路径不能为空";
    QTest::newRow("empty format") << "noFormat" << "输出格式不能为空";
    QTest::newRow("unknown format before streams") << "badFormat noStreams" << "不支持的输出格式: nosuchformat";
    // FFmpeg names these muxers matroska and adts, so the common names pass because they are
    // mapped.
    QTest::newRow("mkv is matroska") << "mkv" << "";
    QTest::newRow("aac is adts") << "aac" << "";
    QTest::newRow("no streams") << "noStreams" << "至少需要一个流";
    QTest::newRow("codec id 0") << "codec0" << "流 0 的编解码器ID无效";
    // The message prints width x height: the width was set to 0 and the height is still 240. The
    // zero frame rate goes unmentioned because the size is checked first.
    QTest::newRow("video size before rate") << "size0 rate0" << "视频流 0 的分辨率无效: 0x240";
    QTest::newRow("video rate") << "rate0" << "视频流 0 的帧率无效: 0/1";
    QTest::newRow("audio rate before channels") << "sampleRate0 channels0" << "音频流 1 的采样率无效: 0";
    QTest::newRow("audio channels") << "channels0" << "音频流 1 的声道数无效: 0";
    // This stream has width 0 and rate 0/0 but is neither video nor audio, so those checks do not
    // apply to it.
    QTest::newRow("other media type passes") << "data" << "";
    QTest::newRow("buffer size") << "buffer0" << "缓冲区大小必须大于0";
    QTest::newRow("negative delay") << "delayNegative" << "最大延迟不能为负数";
}

void tst_AbstractMuxer::validation()
{
    QFETCH(QString, change);
    QFETCH(QString, error);
    MuxerParams p = validParams();
    // Skipping empty parts makes the empty string of the "valid" row mean no change at all.
    for (const QString& c : change.split(' ', Qt::SkipEmptyParts)) {
        if (c == "noPath") p.outputPath.clear();
        else if (c == "noFormat") p.outputFormat.clear();
        else if (c == "badFormat") p.outputFormat = "nosuchformat";
        else if (c == "mkv") p.outputFormat = "mkv";
        else if (c == "aac") p.outputFormat = "aac";
        else if (c == "noStreams") p.streams.clear();
        else if (c == "codec0") p.streams[0].codecId = 0;
        else if (c == "size0") p.streams[0].width = 0;
        else if (c == "rate0") p.streams[0].frameRate = AVRational{0, 1};
        else if (c == "sampleRate0") p.streams[1].sampleRate = 0;
        else if (c == "channels0") p.streams[1].channels = 0;
        else if (c == "data") { p.streams[0].mediaType = AVMEDIA_TYPE_DATA; p.streams[0].width = 0; p.streams[0].frameRate = AVRational{0, 0}; }
        else if (c == "buffer0") p.bufferSize = 0;
        else if (c == "delayNegative") p.maxDelay = -1;
        else QFAIL(qPrintable("unknown change " + c));
    }
    LogCapture log(av::utils::INFO);
    TestMuxer muxer;
    const bool valid = muxer.validateParams(p);
    QCOMPARE(valid, error.isEmpty());
    // Validation must stop at the first fault, so a bad set gives exactly one ERROR line. The
    // count is taken before initialize() is called, so nothing that call logs is included.
    int errors = 0;
    for (const auto& line : log.lines())
        errors += line.level == av::utils::ERROR;
    QCOMPARE(errors, error.isEmpty() ? 0 : 1);
    if (!error.isEmpty()) {
        QVERIFY(log.contains(error.toStdString()));
        // A refused initialize leaves table and state as they were.
        QCOMPARE(muxer.initialize(p), int(av::InvalidParameter));
        QCOMPARE(muxer.state(), MuxerState::Idle);
        QVERIFY(muxer.getStreams().empty());
    } else {
        QCOMPARE(muxer.initialize(p), 0);
        QCOMPARE(muxer.state(), MuxerState::Initialized);
        // A successful initialize fills the stream table from the parameters.
        QCOMPARE(muxer.getStreams().size(), p.streams.size());
    }
}

void tst_AbstractMuxer::formatNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("muxer");
    QTest::newRow("mkv") << "mkv" << "matroska";
    // The lookup ignores case, at least for this name.
    QTest::newRow("MKV") << "MKV" << "matroska";
    QTest::newRow("aac") << "aac" << "adts";
    QTest::newRow("mp4") << "mp4" << "mp4";
    QTest::newRow("flv") << "flv" << "flv";
    // An unknown name comes back as it was; rejecting it is left to validation.
    QTest::newRow("unknown unchanged") << "xyz" << "xyz";
}

void tst_AbstractMuxer::formatNames()
{
    QFETCH(QString, name);
    QFETCH(QString, muxer);
    const std::string mapped = muxerFormatName(name.toStdString());
    QCOMPARE(QString::fromStdString(mapped), muxer);
    // The mapped names must be ones FFmpeg can find. The unknown row is left out because no such
    // muxer exists.
    if (muxer != "xyz")
        QVERIFY(av_guess_format(mapped.c_str(), nullptr, nullptr));
}

void tst_AbstractMuxer::transitions_data()
{
    // State numbers are 0 Idle, 1 Initialized, 2 running, 3 paused, 4 Stopped and 5 Error; result
    // 11 is InvalidState and "-" marks a step without a result.
    QTest::addColumn<QString>("script"); // op=result:state

    QTest::newRow("start before initialize") << "start=11:0";
    // Stopping a muxer that never started succeeds and changes nothing.
    QTest::newRow("stop in initialized") << "init=0:1 stop=0:1";
    QTest::newRow("pause in initialized") << "init=0:1 pause=11:1 resume=11:1";
    QTest::newRow("run pause resume stop") << "init=0:1 start=0:2 pause=0:3 resume=0:2 stop=0:4";
    // A stopped muxer cannot be started directly; as the next row shows, a reset takes it back to
    // 1 first.
    QTest::newRow("stop while paused") << "init=0:1 start=0:2 pause=0:3 stop=0:4 start=11:4";
    QTest::newRow("reset after stop") << "init=0:1 start=0:2 stop=0:4 reset=0:1 start=0:2";
    QTest::newRow("close from running") << "init=0:1 start=0:2 close=0:0";
    // In the error state stop returns 0 but the error remains, and reset is what clears it.
    QTest::newRow("error state") << "init=0:1 start=0:2 error=-:5 start=11:5 pause=11:5 resume=11:5 stop=0:5 reset=0:1";
    QTest::newRow("error then initialize") << "error=-:5 init=0:1";
    QTest::newRow("error then close") << "error=-:5 close=0:0";
    // initialize is accepted even while running and brings the state back to 1.
    QTest::newRow("initialize any state") << "init=0:1 start=0:2 init=0:1";
}

void tst_AbstractMuxer::transitions()
{
    QFETCH(QString, script);
    TestMuxer muxer;
    // The muxer is kept across steps, so a row tests a whole sequence. "pause=0:3" splits into op
    // "pause", result "0" and state 3.
    for (const QString& step : script.split(' ')) {
        const QString op = step.section('=', 0, 0);
        const QString expectedResult = step.section('=', 1).section(':', 0, 0);
        const int expectedState = step.section(':', 1).toInt();
        int result = 0;
        if (op == "init") result = muxer.initialize(validParams());
        else if (op == "start") result = muxer.start();
        else if (op == "stop") result = muxer.stop();
        else if (op == "pause") result = muxer.pause();
        else if (op == "resume") result = muxer.resume();
        else if (op == "reset") result = muxer.reset();
        else if (op == "close") result = muxer.close();
        else if (op == "error") muxer.fail(av::FileOperationFailed, "x");
        else QFAIL(qPrintable("unknown op " + op));
        if (expectedResult != "-")
            QVERIFY2(result == expectedResult.toInt(), qPrintable(QStringLiteral("%1 gave %2").arg(step).arg(result)));
        QVERIFY2(int(muxer.state()) == expectedState,
                 qPrintable(QStringLiteral("%1 left state %2").arg(step).arg(int(muxer.state()))));
    }
}

void tst_AbstractMuxer::refusalsAreLogged()
{
    LogCapture log(av::utils::INFO);
    TestMuxer muxer;
    QCOMPARE(muxer.start(), int(av::InvalidState));
    QCOMPARE(muxer.initialize(validParams()), 0);
    // Discards the lines of the refused start and the initialize, so that the next check sees just
    // what stop() logs.
    log.clear();
    QCOMPARE(muxer.stop(), 0);
    // At INFO level, a stop with nothing to stop is silent, unlike the refused pause and resume.
    QVERIFY(log.lines().empty());
    QCOMPARE(muxer.pause(), int(av::InvalidState));
    QCOMPARE(muxer.resume(), int(av::InvalidState));
    QCOMPARE(log.count("复用器状态无效，无法暂停"), 1);
    QCOMPARE(log.count("复用器状态无效，无法恢复"), 1);
}

void tst_AbstractMuxer::streamTable()
{
    LogCapture log(av::utils::INFO);
    TestMuxer muxer;
    QCOMPARE(muxer.addStream(videoStream(0)), 0);
    QCOMPARE(muxer.addStream(audioStream(1)), 0);
    // The index alone decides: index 0 belongs to the video stream, so an audio stream with the
    // same index is refused.
    QCOMPARE(muxer.addStream(audioStream(0)), int(av::StreamExists));
    QCOMPARE(log.count("流索引 0 已存在"), 1);
    auto streams = muxer.getStreams();
    QCOMPARE(int(streams.size()), 2);
    QCOMPARE(streams[0].mediaType, int(AVMEDIA_TYPE_VIDEO));
    QCOMPARE(muxer.addStream(videoStream(5)), 0);
    QCOMPARE(muxer.removeStream(1), 0);
    // Removing the same index again is an error, not a silent success.
    QCOMPARE(muxer.removeStream(1), int(av::StreamNotFound));
    QCOMPARE(log.count("流索引 1 不存在"), 1);
    streams = muxer.getStreams();
    QCOMPARE(int(streams.size()), 2);
    QCOMPARE(streams[0].index, 0);
    // Indexes need not be consecutive, and removal does not renumber: after 1 is gone, the table
    // holds 0 and 5.
    QCOMPARE(streams[1].index, 5);
    QCOMPARE(muxer.getStreamInfo(5).width, 320);
    QCOMPARE(log.count("已添加流: 索引=5, 类型=0"), 1);
    QCOMPARE(log.count("已移除流: 索引=1"), 1);
    // reset empties the table
    QCOMPARE(muxer.reset(), 0);
    QVERIFY(muxer.getStreams().empty());
}

void tst_AbstractMuxer::defaultStreamInfo()
{
    TestMuxer muxer;
    QCOMPARE(muxer.initialize(validParams()), 0);
    // Asking for an index that is not in the table gives a default StreamInfo, recognisable by its
    // index of -1, not an error code.
    const StreamInfo none = muxer.getStreamInfo(7);
    QCOMPARE(none.index, -1);
    QCOMPARE(none.codecId, 0);
    QCOMPARE(none.pixelFormat, -1);
    QCOMPARE(none.sampleFormat, -1);
    QCOMPARE(none.frameRate.num, 0);
    QCOMPARE(none.frameRate.den, 1);
    QCOMPARE(none.timeBase.num, 1);
    QCOMPARE(none.timeBase.den, 1000);
    QCOMPARE(int(none.channelLayout.order), int(AV_CHANNEL_ORDER_NATIVE));
    QCOMPARE(none.channelLayout.nb_channels, 0);
}

void tst_AbstractMuxer::nullInputs()
{
    TestMuxer muxer;
    QCOMPARE(muxer.writePacket(av::AVPacketPtr()), int(av::InvalidParameter));
    QCOMPARE(muxer.writeFrame(av::AVFramePtr()), int(av::InvalidParameter));
    av::AVFramePtr frame(av_frame_alloc());
    // An allocated but empty frame is accepted by the base and counts as no packet, while a null
    // pointer is refused.
    QCOMPARE(muxer.writeFrame(frame), 0);
    QCOMPARE(muxer.getStatistics().totalPackets, uint64_t(0));
}

void tst_AbstractMuxer::bitrateReport()
{
    TestMuxer muxer;
    int reports = 0;
    MuxerStatistics reported;
    muxer.statisticsCallback = [&](const MuxerStatistics& s) {
        ++reports;
        reported = s;
    };
    // The muxer was never initialized; the base still accepts the packet and counts it.
    QCOMPARE(muxer.writePacket(packetOf(500, 0)), 0);
    QCOMPARE(muxer.writePacket(packetOf(500, 1)), 0);
    auto stats = muxer.getStatistics();
    QCOMPARE(stats.totalPackets, uint64_t(2));
    QCOMPARE(stats.totalBytes, uint64_t(1000));
    // Until the first interval has passed there is no rate, and no report is sent.
    QCOMPARE(stats.currentBitrate, 0.0);
    QCOMPARE(stats.averageBitrate, 0.0);
    QCOMPARE(reports, 0);
    QCOMPARE(stats.packetsPerStream.at(1), uint64_t(1));
    QCOMPARE(stats.bytesPerStream.at(0), uint64_t(500));

    // One second later (aged, not waited): both rates and one report.
    muxer.age(1000ms);
    // The packet is counted before the report goes out, so its 250 bytes are part of it.
    QCOMPARE(muxer.writePacket(packetOf(250, 0)), 0);
    QCOMPARE(reports, 1);
    // 1250 bytes over just over one second
    QVERIFY(reported.currentBitrate > 9500.0 && reported.currentBitrate <= 10000.0);
    QVERIFY(reported.averageBitrate > 9500.0 && reported.averageBitrate <= 10000.0);
    QVERIFY(reported.durationSeconds >= 1.0 && reported.durationSeconds < 1.1);
    // The duration is filled in for the callback's copy; the stored statistics still show 0.
    QCOMPARE(muxer.getStatistics().durationSeconds, 0.0);

    // The next interval counts only its own bytes.
    QCOMPARE(muxer.writePacket(packetOf(1000, 0)), 0);
    QCOMPARE(reports, 1);
    muxer.age(2000ms);
    // An empty packet brings on the report: 1000 bytes are 8000 bits, over just more than two
    // seconds at most 4000 per second. Bytes left over from the first interval would push it above
    // that.
    QCOMPARE(muxer.writePacket(packetOf(0, 0)), 0);
    QCOMPARE(reports, 2);
    QVERIFY(reported.currentBitrate > 3700.0 && reported.currentBitrate <= 4000.0);
}

void tst_AbstractMuxer::resetStatisticsStartsAnInterval()
{
    TestMuxer first;
    TestMuxer second;
    QCOMPARE(first.writePacket(packetOf(10000)), 0);
    // Must drop the bytes of the running interval as well as the totals.
    first.resetStats();
    QCOMPARE(first.getStatistics().totalBytes, uint64_t(0));
    QCOMPARE(first.writePacket(packetOf(125)), 0);
    QCOMPARE(second.writePacket(packetOf(250)), 0);
    first.age(1000ms);
    second.age(1000ms);
    MuxerStatistics a, b;
    // The callbacks are attached only now, so a and b are filled by the two empty packets below.
    first.statisticsCallback = [&](const MuxerStatistics& s) { a = s; };
    second.statisticsCallback = [&](const MuxerStatistics& s) { b = s; };
    QCOMPARE(first.writePacket(packetOf(0)), 0);
    QCOMPARE(second.writePacket(packetOf(0)), 0);
    // Each muxer reports its own rate; the reset dropped the 10000 bytes.
    QVERIFY(a.currentBitrate > 950.0 && a.currentBitrate <= 1000.0);
    QVERIFY(b.currentBitrate > 1900.0 && b.currentBitrate <= 2000.0);
}

void tst_AbstractMuxer::errorReporting()
{
    LogCapture log(av::utils::INFO);
    TestMuxer muxer;
    int code = 0;
    std::string message;
    muxer.errorCallback = [&](int c, const std::string& m) {
        code = c;
        message = m;
    };
    muxer.fail(av::FileOpenFailed, "打不开");
    QCOMPARE(code, int(av::FileOpenFailed));
    QCOMPARE(message, std::string("打不开"));
    QCOMPARE(muxer.getStatistics().errorCount, uint64_t(1));
    // The code is logged as a number; 8 is FileOpenFailed.
    QCOMPARE(log.count("复用器错误: 打不开 (代码: 8)"), 1);
}

void tst_AbstractMuxer::setStateLogsOnlyChanges()
{
    LogCapture log(av::utils::DEBUG);
    TestMuxer muxer;
    // A new muxer is already Idle, so this logs nothing, and of the two Stopped calls only the
    // first is a change.
    muxer.force(MuxerState::Idle);
    muxer.force(MuxerState::Stopped);
    muxer.force(MuxerState::Stopped);
    QCOMPARE(log.countPrefix("复用器状态变更"), 1);
    QCOMPARE(log.count("复用器状态变更: 0 -> 4"), 1);
}

void tst_AbstractMuxer::droppedPackets()
{
    TestMuxer muxer;
    muxer.drop();
    muxer.drop();
    QCOMPARE(muxer.getStatistics().droppedPackets, uint64_t(2));
    // Dropped packets have their own counter and do not add to the packets written.
    QCOMPARE(muxer.getStatistics().totalPackets, uint64_t(0));
}

void tst_AbstractMuxer::outputContextIsReleased()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("out.mkv");
    const QByteArray marker("bytes still in the I/O buffer");
    {
        TestMuxer muxer;
        QVERIFY(muxer.openOutput(path.toStdString()));
        muxer.writeRaw(marker);
        // Buffered, not yet in the file.
        QCOMPARE(QFileInfo(path).size(), qint64(0));
    }
    // Releasing the context closed its I/O, which wrote out the buffer (the
    // leak checker sees the rest).
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The content is exactly the marker, so releasing the context added no header or trailer.
    QCOMPARE(file.readAll(), marker);
}

void tst_AbstractMuxer::lifetimeLines()
{
    LogCapture log(av::utils::DEBUG);
    {
        TestMuxer muxer;
        QCOMPARE(muxer.initialize(validParams()), 0);
        QCOMPARE(muxer.start(), 0);
    }
    QStringList texts;
    for (const auto& line : log.lines()) {
        // rfind with position 0 tests for a prefix. The lines about added streams are left out, so
        // the expected list does not depend on how many streams the parameters hold.
        if (LogCapture::messageOf(line.text).rfind("已添加流", 0) != 0)
            texts << QString::number(line.level) + ' ' + QString::fromStdString(LogCapture::messageOf(line.text));
    }
    // Destruction runs the base stop body even from Running.
    QCOMPARE(texts, (QStringList{
                        "0 创建抽象复用器",
                        "0 复用器状态变更: 0 -> 1",
                        "1 抽象复用器初始化完成",
                        "0 复用器状态变更: 1 -> 2",
                        "1 抽象复用器已启动",
                        "0 复用器状态变更: 2 -> 4",
                        "1 抽象复用器已停止",
                        "0 复用器状态变更: 4 -> 0",
                        "1 抽象复用器已关闭",
                        "0 抽象复用器已销毁",
                    }));
}

// Provides main() without a GUI application; the moc output has to be included here because the
// test class lives in this source file.
QTEST_GUILESS_MAIN(tst_AbstractMuxer)
#include "tst_AbstractMuxer.moc"
