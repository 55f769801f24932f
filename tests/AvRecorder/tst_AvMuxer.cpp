#include "AvRecorder/muxer/AvMuxer.h"
#include "CapturedStdout.h"
#include "common/TestRtmpServer.h"
#include "SyntheticMedia.h"
#include "common/CaughtLog.h"
#include "common/TestHelpers.h"
#include "common/TestVolume.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;

// Time stamp and duration (seconds) of every packet of one stream, as ffprobe reads them.
struct PacketTimes {
    QVector<double> pts;
    QVector<double> durations;
    double span() const { return pts.isEmpty() ? 0 : pts.last() + durations.last() - pts.first(); }
};

PacketTimes packetTimes(const QString &file, const QString &streamType)
{
    PacketTimes times;
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", streamType, "-show_entries",
                            "packet=pts_time,duration_time", "-of", "csv=p=0", file});
    if (!probe.waitForFinished(30000))
        return times;
    for (const QString &line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(',');
        times.pts << fields.value(0).toDouble();
        times.durations << fields.value(1).toDouble(); // 0 where the container keeps none
    }
    return times;
}

// The centre pixel of the first picture, decoded by the ffmpeg command line.
QVector<int> firstPictureCentre(const QString &file)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!ffmpeg.waitForFinished(30000))
        return {};
    const QByteArray rgb = ffmpeg.readAllStandardOutput();
    const int at = 3 * ((kHeight / 2) * kWidth + kWidth / 2);
    if (rgb.size() < at + 3)
        return {};
    return {uint8_t(rgb[at]), uint8_t(rgb[at + 1]), uint8_t(rgb[at + 2])};
}

// A loopback server that accepts one connection and resets it at once.
class ResettingServer {
public:
    ResettingServer()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(m_fd, 1) == 0
            && getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            pollfd waiting{m_fd, POLLIN, 0};
            if (poll(&waiting, 1, 20000) != 1)
                return;
            const int peer = accept(m_fd, nullptr, nullptr);
            const linger reset{1, 0}; // close with RST instead of FIN
            setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(peer);
        });
    }
    ~ResettingServer()
    {
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

QStringList troubleshooting(const QString &server, const QString &url)
{
    return {"Enhanced Troubleshooting steps:",
            QStringLiteral("1. Quick network test: ping -n 1 -w 1000 \"%1\"").arg(server.section(':', 0, 0)),
            QStringLiteral("2. Port connectivity: telnet \"%1\" (should connect immediately)").arg(server),
            QStringLiteral("3. Verify RTMP server status and logs on \"%1\"").arg(server),
            "4. Check if server accepts RTMP publish connections",
            "5. Test with reduced timeout: try 1-2 second timeout first",
            "6. Verify stream key and application name in URL",
            "7. Check server-side connection limits and authentication",
            QStringLiteral("8. Test with FFmpeg: ffmpeg -re -f lavfi -i testsrc=duration=10:size=320x240:rate=30 -c:v "
                           "libx264 -f flv \"%1\"")
                .arg(url)};
}

VideoEncoderSettings videoSettings(const QString &codec = "libx264")
{
    return VideoEncoderSettings{2000000, kWidth, kHeight, kFps, codec.toStdString()};
}

// Writes three seconds of pictures and sound into an MP4 file, the same
// bytes each time: the muxer's write error (0: all written).
int writeThreeSeconds(const QString &path)
{
    AvMuxer muxer;
    if (!muxer.Open(path.toStdString(), "mp4"))
        return -1;
    const int video = muxer.AddVideoStream(videoSettings());
    const int audio = muxer.AddAudioStream(AudioEncoderSettings{128000, "aac"});
    if (video < 0 || audio < 0 || !muxer.WriteHeader())
        return -1;
    auto picture = synthetic::nv12Picture(kWidth, kHeight, synthetic::kBlue);
    int64_t samples = 0;
    for (int i = 0; i < 3 * kFps; ++i) {
        for (; samples * kFps < int64_t(i + 1) * 48000; samples += 1024)
            muxer.Write(synthetic::tone(samples).frame, audio);
        muxer.Write(picture.frame, video);
    }
    muxer.Close();
    return muxer.WriteError();
}

} // namespace

// The muxer writing MP4 files and publishing FLV to an nginx-rtmp that
// records what arrives; connection failures against loopback servers.
class tst_AvMuxer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void writesPicturesAndSound_data();
    void writesPicturesAndSound();
    void nothingBeforeTheHeader();
    void videoAheadOfSoundIsDropped_data();
    void videoAheadOfSoundIsDropped();
    void containerRefusesWhatItCannotCarry_data();
    void containerRefusesWhatItCannotCarry();
    void failedConnectionIsAnalysed_data();
    void failedConnectionIsAnalysed();
    void copyCarriesAnotherMuxersPictures();
    void copyOutlivesItsFailedSource();
    void fileCutInAnIndexStillOpens();

private:
    TestRtmpServer m_rtmp{TestRtmpServer::Recording::All};
    bool m_rtmpUp = false;
    QTemporaryDir m_dir;
};

void tst_AvMuxer::initTestCase()
{
    qInstallMessageHandler(catchLog);
    QVERIFY(m_dir.isValid());
    m_rtmpUp = m_rtmp.start();
    if (!m_rtmpUp)
        qWarning("no recording nginx-rtmp: the publishing cases are skipped");
}

void tst_AvMuxer::init()
{
    clearLog();
}

void tst_AvMuxer::writesPicturesAndSound_data()
{
    QTest::addColumn<bool>("publish");
    QTest::addColumn<QString>("videoCodec");
    QTest::addColumn<QString>("audioCodec");
    QTest::addColumn<QString>("videoName"); // as ffprobe names the codec
    QTest::addColumn<QString>("audioName");
    QTest::newRow("mp4 file") << false << "libx264" << "aac" << "h264" << "aac";
    QTest::newRow("mp4 file, x265 and opus") << false << "libx265" << "libopus" << "hevc" << "opus";
    QTest::newRow("flv over rtmp") << true << "libx264" << "aac" << "h264" << "aac";
    QTest::newRow("flv over rtmp, mp3") << true << "libx264" << "libmp3lame" << "h264" << "mp3";
}

void tst_AvMuxer::writesPicturesAndSound()
{
    QFETCH(bool, publish);
    QFETCH(QString, videoCodec);
    QFETCH(QString, audioCodec);
    QFETCH(QString, videoName);
    QFETCH(QString, audioName);
    if (publish && !m_rtmpUp)
        QSKIP("nginx with the RTMP module is not available");
    const QString room = QStringLiteral("room-%1").arg(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9-]"), "-");
    // The publish URL carries the presenter's token; the log must not.
    const QString path = publish ? m_rtmp.url(room) + "?token=secret-token" : m_dir.filePath(room + ".mp4");
    const QString file = publish ? m_rtmp.recording(room) : path;

    AvMuxer muxer;
    QVERIFY(muxer.Open(path.toStdString(), publish ? "flv" : "mp4"));
    const int video = muxer.AddVideoStream(videoSettings(videoCodec));
    const int audio = muxer.AddAudioStream(AudioEncoderSettings{128000, audioCodec.toStdString()});
    QCOMPARE(video, 0);
    QCOMPARE(audio, 1);
    QCOMPARE(QString(muxer.GetCodecCtx(video)->codec->name), videoCodec);
    QCOMPARE(QString(muxer.GetCodecCtx(audio)->codec->name), audioCodec);
    QVERIFY(muxer.WriteHeader());

    // Pictures from this thread and sound from another, as the video encode
    // thread and the audio pump write them. Video that runs too far ahead of
    // the sound is refused and offered again.
    const int videoFrames = 2 * kFps;
    const int audioFrames = 94; // 2.005 s of 1024-sample frames
    std::atomic<int> audioWritten{0};
    std::thread pump([&] {
        for (int i = 0; i < audioFrames; ++i) {
            auto sound = synthetic::tone(int64_t(i) * 1024);
            if (muxer.Write(sound.frame, audio))
                ++audioWritten;
        }
    });
    auto picture = synthetic::nv12Picture(kWidth, kHeight, synthetic::kRed);
    int videoWritten = 0;
    QDeadlineTimer deadline(30000);
    while (videoWritten < videoFrames && !deadline.hasExpired()) {
        if (muxer.Write(picture.frame, video))
            ++videoWritten;
        else
            std::this_thread::yield();
    }
    pump.join();
    QCOMPARE(videoWritten, videoFrames);
    QCOMPARE(audioWritten.load(), audioFrames);

    CapturedStdout closeText;
    muxer.Close();
    const QString closed = closeText.take();
    QVERIFY2(QRegularExpression(R"(^\[AvRecorder/muxer/av_muxer, line:\d+, func:AvMuxer::Close\] stream: 0, time:2\.000000\n)"
                                R"(\[AvRecorder/muxer/av_muxer, line:\d+, func:AvMuxer::Close\] stream: 1, time:2\.005333\n$)")
                 .match(closed)
                 .hasMatch(),
             qPrintable(closed));

    if (publish) {
        // nginx writes the recording as the packets arrive and closes it
        // when the publisher has gone.
        QVERIFY2(TestHelpers::waitFor([&] { return packetTimes(file, "v").pts.size() == videoFrames; }, 20000),
                 qPrintable(m_rtmp.errorLog()));
        const QStringList log = caughtLog();
        QVERIFY(log.contains(QStringLiteral("WriteHeader: RTMP connection established successfully to \"127.0.0.1:%1\"")
                                 .arg(m_rtmp.port())));
        for (const QString &line : log)
            QVERIFY2(!line.contains("secret-token"), qPrintable(line));
    }

    const QJsonArray streams = TestHelpers::ffprobe(file).value("streams").toArray();
    QCOMPARE(streams.size(), 2);
    const QJsonObject v = streams.at(0).toObject();
    const QJsonObject a = streams.at(1).toObject();
    QCOMPARE(v.value("codec_name").toString(), videoName);
    QCOMPARE(v.value("width").toInt(), kWidth);
    QCOMPARE(v.value("height").toInt(), kHeight);
    QCOMPARE(v.value("r_frame_rate").toString(), QStringLiteral("30/1"));
    QCOMPARE(a.value("codec_name").toString(), audioName);
    QCOMPARE(a.value("sample_rate").toString(), QStringLiteral("48000"));
    QCOMPARE(a.value("channels").toInt(), 1);

    // Every picture, one frame apart (FLV counts in milliseconds).
    const PacketTimes pictures = packetTimes(file, "v");
    QCOMPARE(pictures.pts.size(), videoFrames);
    const double frame = 1.0 / kFps;
    QVERIFY2(qAbs(pictures.pts.last() + frame - pictures.pts.first() - 2.0) < frame,
             qPrintable(QString::number(pictures.pts.last())));
    // The sound ends where the written sound ends (MP4 trims the encoder's
    // priming, FLV cannot and starts that much later): the last codec frames,
    // held in the encoder at Close, are there.
    const PacketTimes sound = packetTimes(file, "a");
    const double written = audioFrames * 1024 / 48000.0;
    // An MP4 written in fragments gives the last, shortened packet no
    // duration of its own; its stream's times say where the sound ends.
    const double end = publish ? sound.pts.last() + sound.durations.last()
                               : a.value("start_time").toString().toDouble() + a.value("duration").toString().toDouble();
    QVERIFY2(end > written - 0.01 && end < written + 0.06, qPrintable(QString::number(end)));

    const QVector<int> centre = firstPictureCentre(file);
    QVERIFY(centre.size() == 3);
    QVERIFY2(centre[0] > 200 && centre[1] < 50 && centre[2] < 50,
             qPrintable(QStringLiteral("%1 %2 %3").arg(centre[0]).arg(centre[1]).arg(centre[2])));
}

void tst_AvMuxer::nothingBeforeTheHeader()
{
    const QString file = m_dir.filePath("early.mp4");
    AvMuxer muxer;
    QVERIFY(muxer.Open(file.toStdString(), "mp4"));
    const int video = muxer.AddVideoStream(videoSettings());
    auto picture = synthetic::nv12Picture(kWidth, kHeight, synthetic::kBlue);
    // A muxer is loaded into the recorders, which write to it at once, before
    // its header exists: such frames are refused and change nothing.
    QVERIFY(!muxer.Write(picture.frame, video));
    QVERIFY(muxer.WriteHeader());
    QVERIFY(muxer.Write(picture.frame, video));
    CapturedStdout closeText;
    muxer.Close();
    const QString closed = closeText.take();
    QVERIFY2(closed.endsWith("stream: 0, time:0.033333\n"), qPrintable(closed));
    const PacketTimes pictures = packetTimes(file, "v");
    QCOMPARE(pictures.pts.size(), 1);
    QCOMPARE(pictures.pts.first(), 0.0);
}

// A second output of the same pictures takes the packets the first one
// encodes: it starts at a key frame, at time 0, and needs a container that
// places the codec's headers as the source's does.
void tst_AvMuxer::copyCarriesAnotherMuxersPictures()
{
    AvMuxer source;
    QVERIFY(source.Open(m_dir.filePath("source.mp4").toStdString(), "mp4"));
    const int video = source.AddVideoStream(videoSettings());
    AvMuxer elsewhere;  // in-band headers: cannot carry what MP4's encoder makes
    QVERIFY(elsewhere.Open(m_dir.filePath("copy.ts").toStdString(), "mpegts"));
    QCOMPARE(elsewhere.AddVideoStreamCopy(source, video), -1);
    QCOMPARE(elsewhere.AddVideoStreamCopy(source, 5), -1);
    const QString file = m_dir.filePath("copy.mp4");
    AvMuxer copy;
    QVERIFY(copy.Open(file.toStdString(), "mp4"));
    const int copied = copy.AddVideoStreamCopy(source, video);
    QCOMPARE(copied, 0);
    QVERIFY(source.WriteHeader());
    QVERIFY(!copy.AwaitsKeyFrame(copied));  // no header yet
    QVERIFY(copy.WriteHeader());

    auto picture = synthetic::nv12Picture(kWidth, kHeight, synthetic::kBlue);
    int keys = 0;
    int taken = 0;
    for (int i = 0; i < 12; ++i) {
        QCOMPARE(copy.AwaitsKeyFrame(copied), taken == 0);
        QVERIFY(source.Write(picture.frame, video, false, [&](const AVPacket &packet, AVRational timeBase) {
            const bool key = packet.flags & AV_PKT_FLAG_KEY;
            // Skip the first key frame: the copy must wait for the next one.
            if (key && keys++ == 0)
                return;
            if (copy.WriteCopy(packet, timeBase, copied))
                ++taken;
            else
                QVERIFY(!key && taken == 0);
        }));
    }
    source.Close();
    copy.Close();
    const PacketTimes pictures = packetTimes(file, "v");
    QCOMPARE(pictures.pts.size(), taken);
    QCOMPARE(taken, 7);  // from the second key frame (GOP of 5) on
    QCOMPARE(pictures.pts.first(), 0.0);
    QVERIFY(!firstPictureCentre(file).isEmpty());
}

// The source's destination fails (the live stream's connection, here a
// full device: its sound is refused from then on): its pictures are still
// encoded for the copy however long its owner takes to notice, and the
// copy's picture goes on with its sound.
void tst_AvMuxer::copyOutlivesItsFailedSource()
{
    AvMuxer source;
    QVERIFY(source.Open("/dev/full", "flv"));
    const int video = source.AddVideoStream(videoSettings());
    const int sourceSound = source.AddAudioStream(AudioEncoderSettings{128000, "aac"});
    const QString file = m_dir.filePath("outlives.mp4");
    AvMuxer copy;
    QVERIFY(copy.Open(file.toStdString(), "mp4"));
    const int copied = copy.AddVideoStreamCopy(source, video);
    const int copySound = copy.AddAudioStream(AudioEncoderSettings{128000, "aac"});
    QVERIFY(copied >= 0 && copySound >= 0);
    QVERIFY(source.WriteHeader());
    QVERIFY(copy.WriteHeader());

    // Three seconds, the sound of each picture's time first, as the
    // recorders write them.
    const int pictures = 3 * kFps;
    auto picture = synthetic::nv12Picture(kWidth, kHeight, synthetic::kBlue);
    // Noise: packets large enough to fill the output's buffer within the
    // first second.
    QRandomGenerator noise(26);
    for (int row = 0; row < kHeight; ++row) {
        uint8_t *luma = picture.frame->data[0] + row * picture.frame->linesize[0];
        for (int x = 0; x < kWidth; ++x)
            luma[x] = uint8_t(16 + noise.bounded(220));
    }
    int64_t samples = 0;
    int taken = 0;
    for (int i = 0; i < pictures; ++i) {
        for (; samples * kFps < int64_t(i + 1) * 48000; samples += 1024) {
            auto sound = synthetic::tone(samples);
            source.Write(sound.frame, sourceSound);
            QVERIFY(copy.Write(sound.frame, copySound));
        }
        source.Write(picture.frame, video, false, [&](const AVPacket &packet, AVRational timeBase) {
            if (copy.WriteCopy(packet, timeBase, copied))
                ++taken;
        });
    }
    const int error = source.WriteError();
    source.Close();
    copy.Close();
    QCOMPARE(error, AVERROR(ENOSPC));
    QCOMPARE(copy.WriteError(), 0);
    QCOMPARE(taken, pictures);
    QCOMPARE(packetTimes(file, "v").pts.size(), pictures);
}

// The file's writes fail inside a fragment's index (the disk fills there):
// the file is cut back to where that index began, so that it opens and
// plays what came before; cut inside the index, it would not open at all.
void tst_AvMuxer::fileCutInAnIndexStillOpens()
{
    const QString whole = m_dir.filePath("whole.mp4");
    QCOMPARE(writeThreeSeconds(whole), 0);
    qint64 lastIndex = -1;
    for (const TestHelpers::Mp4Box &box : TestHelpers::mp4Boxes(whole)) {
        if (box.type == "moof")
            lastIndex = box.at;
    }
    QVERIFY2(lastIndex > 0, "no fragments");

    TestVolume volume(64 << 20);
    QVERIFY(volume.isValid());
    const QString cut = volume.filePath("cut.mp4");
    QVERIFY(volume.limitFileSize(lastIndex + 20));
    QCOMPARE(writeThreeSeconds(cut), AVERROR(EFBIG));
    QCOMPARE(QFileInfo(cut).size(), lastIndex);
    QCOMPARE(TestHelpers::cutMp4Index(cut), QString());
    QVERIFY(!packetTimes(cut, "v").pts.isEmpty());
}

void tst_AvMuxer::videoAheadOfSoundIsDropped_data()
{
    QTest::addColumn<int>("soundFrames");
    QTest::addColumn<bool>("soundEnded");
    QTest::addColumn<int>("taken");
    // One sound frame (0.021 s): pictures up to 0.7 s ahead are taken, the
    // 23rd (0.733 s) and all after it are not.
    QTest::newRow("sound active") << 1 << false << 22;
    QTest::newRow("no sound yet") << 0 << false << 60;
    QTest::newRow("sound ended") << 1 << true << 60;
}

void tst_AvMuxer::videoAheadOfSoundIsDropped()
{
    QFETCH(int, soundFrames);
    QFETCH(bool, soundEnded);
    QFETCH(int, taken);
    AvMuxer muxer;
    QVERIFY(muxer.Open(m_dir.filePath("drift.mp4").toStdString(), "mp4"));
    const int video = muxer.AddVideoStream(videoSettings());
    const int audio = muxer.AddAudioStream(AudioEncoderSettings{128000, "aac"});
    QVERIFY(muxer.WriteHeader());
    auto sound = synthetic::tone(0);
    for (int i = 0; i < soundFrames; ++i)
        QVERIFY(muxer.Write(sound.frame, audio));
    if (soundEnded) {
        QVERIFY(muxer.Write(nullptr, audio, true));
        QVERIFY(muxer.Write(sound.frame, audio)); // an ended stream answers yes and takes nothing
    }
    auto picture = synthetic::nv12Picture(kWidth, kHeight, synthetic::kBlue);
    QVector<bool> results;
    for (int i = 0; i < 60; ++i)
        results << muxer.Write(picture.frame, video);
    QCOMPARE(results.count(true), taken);
    QCOMPARE(results.indexOf(false), taken < 60 ? taken : -1);
    CapturedStdout closeText;
    muxer.Close();
    const QString closed = closeText.take();
    QVERIFY2(closed.contains(QStringLiteral("stream: 1, time:%1\n").arg(soundFrames * 1024 / 48000.0, 0, 'f', 6)),
             qPrintable(closed));
}

void tst_AvMuxer::containerRefusesWhatItCannotCarry_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("videoAsked");
    QTest::addColumn<QString>("audioAsked");
    QTest::addColumn<QString>("videoOpened");
    QTest::addColumn<QString>("audioOpened");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("flv: hevc and opus")
        << "flv" << "libx265" << "libopus" << "libx264" << "aac"
        << QStringList{"AddVideoStream: The flv container cannot carry hevc (encoder libx265)",
                       "AddVideoStream: User specified encoder failed: \"libx265\"",
                       "AddVideoStream: Successfully opened fallback encoder: \"libx264\"",
                       "AddAudioStream: The flv container cannot carry opus (encoder libopus)",
                       "AddAudioStream: Successfully opened fallback encoder: \"aac\""};
    QTest::newRow("flv: av1, an encoder FFmpeg lacks")
        << "flv" << "libaom-av1" << "libfdk_aac" << "libx264" << "aac"
        << QStringList{"AddVideoStream: The flv container cannot carry av1 (encoder libaom-av1)",
                       "AddAudioStream: Encoder \"libfdk_aac\" is not available in this FFmpeg build",
                       "AddAudioStream: User specified encoder failed: \"libfdk_aac\""};
    QTest::newRow("mp4 carries them") << "mp4" << "libx265" << "libopus" << "libx265" << "libopus"
                                      << QStringList{"AddAudioStream: Successfully opened user specified encoder: \"libopus\""};
    QTest::newRow("no names: first usable") << "flv" << "" << "" << "libx264" << "aac"
                                            << QStringList{"AddVideoStream: Trying fallback encoders..."};
}

void tst_AvMuxer::containerRefusesWhatItCannotCarry()
{
    QFETCH(QString, format);
    QFETCH(QString, videoAsked);
    QFETCH(QString, audioAsked);
    QFETCH(QString, videoOpened);
    QFETCH(QString, audioOpened);
    QFETCH(QStringList, lines);
    // Nothing listens there: the choice is made before anything connects.
    const QString path = format == "flv" ? QStringLiteral("rtmp://127.0.0.1:1/stream/V1/never")
                                         : m_dir.filePath("carry.mp4");
    AvMuxer muxer;
    QVERIFY(muxer.Open(path.toStdString(), format.toStdString()));
    const int video = muxer.AddVideoStream(videoSettings(videoAsked));
    const int audio = muxer.AddAudioStream(AudioEncoderSettings{128000, audioAsked.toStdString()});
    QCOMPARE(QString(muxer.GetCodecCtx(video)->codec->name), videoOpened);
    QCOMPARE(QString(muxer.GetCodecCtx(audio)->codec->name), audioOpened);
    const QStringList log = caughtLog();
    for (const QString &line : lines)
        QVERIFY2(log.contains(line), qPrintable(line + "\n---\n" + log.join('\n')));
    CapturedStdout invalidText;
    QVERIFY(!muxer.GetCodecCtx(2));
    const QString invalid = invalidText.take();
    QVERIFY2(invalid.contains("func:AvMuxer::GetCodecCtx] GetCodecCtx invalid streamIndex: 2\n"), qPrintable(invalid));
}

void tst_AvMuxer::failedConnectionIsAnalysed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("analysis");
    QTest::newRow("refused") << "refused"
                             << QStringList{"Error Analysis: Connection refused",
                                            "The server actively refused the connection"};
    QTest::newRow("no answer") << "silent"
                               << QStringList{"Error Analysis: Connection timeout",
                                              "The server did not respond within the timeout period",
                                              "Consider increasing timeout or checking network latency"};
    QTest::newRow("reset") << "reset"
                           << QStringList{"Error Analysis: Connection reset by peer",
                                          "The server closed the connection unexpectedly"};
    QTest::newRow("no path") << "nopath" << QStringList{};
}

void tst_AvMuxer::failedConnectionIsAnalysed()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, analysis);
    QTcpServer silent; // listens (the kernel completes the connection) and never answers
    std::unique_ptr<ResettingServer> resetting;
    quint16 port = 0;
    if (kind == "refused") {
        port = TestHelpers::freeLoopbackPort();
    } else if (kind == "silent") {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        port = silent.serverPort();
    } else if (kind == "reset") {
        resetting = std::make_unique<ResettingServer>();
        port = resetting->port();
    } else {
        if (!m_rtmpUp)
            QSKIP("nginx with the RTMP module is not available");
        port = m_rtmp.port();
    }
    QVERIFY(port != 0);
    const bool noPath = kind == "nopath";
    // User-info and query stay out of the log.
    const QString path = noPath ? QStringLiteral("rtmp://presenter:pw@127.0.0.1:%1?token=secret-token").arg(port)
                                : QStringLiteral("rtmp://presenter:pw@127.0.0.1:%1/stream/V1/room?token=secret-token").arg(port);
    const QString url = noPath ? QStringLiteral("rtmp://127.0.0.1:%1").arg(port)
                               : QStringLiteral("rtmp://127.0.0.1:%1/stream/V1/room").arg(port);
    const QString server = noPath ? QStringLiteral("Unknown") : QStringLiteral("127.0.0.1:%1").arg(port);

    AvMuxer muxer;
    QVERIFY(muxer.Open(path.toStdString(), "flv"));
    QVERIFY(muxer.AddVideoStream(videoSettings()) >= 0);
    QVERIFY(muxer.AddAudioStream(AudioEncoderSettings{128000, "aac"}) >= 0);
    clearLog();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!muxer.WriteHeader());
    const qint64 elapsed = clock.elapsed();
    // The announced 3 s time-out holds (with room for a loaded machine).
    QVERIFY2(elapsed < 6000, qPrintable(QString::number(elapsed)));

    const QStringList log = caughtLog();
    for (const QString &line : log)
        QVERIFY2(!line.contains("secret-token") && !line.contains("presenter:pw"), qPrintable(line));
    QCOMPARE(log.mid(0, 6),
             QStringList({QStringLiteral("WriteHeader: Opening file \"%1\" with format flv").arg(url),
                          "WriteHeader: Detected RTMP stream, setting network options",
                          QStringLiteral("WriteHeader: RTMP server: \"%1\"").arg(server),
                          "WriteHeader: RTMP options set - live mode, 1000ms buffer, 3s timeout",
                          "WriteHeader: Multiple timeout mechanisms enabled (timeout, rw_timeout, stimeout)",
                          "WriteHeader: Attempting RTMP connection with enhanced timeout protection..."}));
    const QRegularExpressionMatch took =
        QRegularExpression(R"(^WriteHeader: RTMP connection attempt took (\d+) ms$)").match(log.value(6));
    QVERIFY2(took.hasMatch(), qPrintable(log.value(6)));
    const int ms = took.captured(1).toInt();
    QStringList expected{QStringLiteral("WriteHeader failed: Cannot connect to RTMP server \"%1\"").arg(url),
                         log.value(8), // the error text and code, checked below
                         QStringLiteral("RTMP server: \"%1\"").arg(server),
                         QStringLiteral("Connection duration: %1 ms").arg(ms)};
    if (ms >= 2900)
        expected << "WARNING: Connection attempt took nearly full timeout period!"
                 << "This suggests network connectivity issues or server overload.";
    expected << analysis << troubleshooting(server, url);
    QCOMPARE(log.mid(7), expected);
    QVERIFY2(QRegularExpression(R"(^Error: .+ \( -\d+ \)$)").match(log.value(8)).hasMatch(), qPrintable(log.value(8)));
    if (kind == "silent")
        QVERIFY2(ms >= 2900, qPrintable(QString::number(ms)));
    else
        QVERIFY2(ms < 2900, qPrintable(QString::number(ms)));

    // No header, so no trailer; the streams are still reported and freed.
    CapturedStdout closeText;
    muxer.Close();
    const QString closed = closeText.take();
    QVERIFY2(QRegularExpression(R"(^\[AvRecorder/muxer/av_muxer, line:\d+, func:AvMuxer::Close\] stream: 0, time:0\.000000\n)"
                                R"(\[AvRecorder/muxer/av_muxer, line:\d+, func:AvMuxer::Close\] stream: 1, time:0\.000000\n$)")
                 .match(closed)
                 .hasMatch(),
             qPrintable(closed));
}

QTEST_GUILESS_MAIN(tst_AvMuxer)
#include "tst_AvMuxer.moc"
