#include "player/VideoStateData.h"
#include "tests/common/CaughtLog.h"
#include "tests/common/TestHelpers.h"
#include "tests/player/HostileMedia.h"
#include "tests/player/PlaybackHarness.h"
#include "tests/player/PlayerTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QtTest>

#include <thread>

#include <algorithm>
#include <cmath>

class tst_VideoStateData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void openFailures_data();
    void openFailures();
    void subtitleOnlyInputFails();
    void silentNetworkInputTimesOut();
    void fifoOpenCanBeAbandoned();
    void fifoCarriesAStream();
    void missingHardwareDecoderLeavesAudioOnly();
    void playsFileToTheEnd();
    void corruptInputEndsCleanly_data();
    void corruptInputEndsCleanly();
    void stopWhilePlaying();
    void hugePicturesAreRefused_data();
    void hugePicturesAreRefused();
    void hugePicturesInAFrameOfAnFlv();
    void falseStartCodeInASlice_data();
    void falseStartCodeInASlice();

private:
    QTemporaryDir m_dir;
    QString m_clip;
    QString m_longClip;
};

void tst_VideoStateData::initTestCase()
{
    quietPlayerLogs();
    QVERIFY(m_dir.isValid());
    m_clip = TestHelpers::makeTestClip(m_dir.path(), QStringLiteral("clip.mp4"), 3.0, true);
    QVERIFY(!m_clip.isEmpty());
    m_longClip = TestHelpers::makeTestClip(m_dir.path(), QStringLiteral("long.mp4"), 6.0, true);
    QVERIFY(!m_longClip.isEmpty());
}

void tst_VideoStateData::openFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty name") << QString();
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/clip.mp4");
    QTest::newRow("not media") << QStringLiteral("TEXT");
}

void tst_VideoStateData::openFailures()
{
    QFETCH(QString, name);
    if (name == QLatin1String("TEXT")) {
        name = m_dir.filePath(QStringLiteral("notes.mp4"));
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a media file at all\n");
    }
    VideoStateData data;
    QVERIFY(data.open(name.toUtf8().constData()) < 0);
    QVERIFY(!data.hasVideo());
    QVERIFY(!data.hasAudio());
}

void tst_VideoStateData::subtitleOnlyInputFails()
{
    const QString srt = m_dir.filePath(QStringLiteral("only.srt"));
    QFile f(srt);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("1\n00:00:00,000 --> 00:00:01,000\nHello\n\n");
    f.close();
    VideoStateData data;
    QVERIFY(data.open(srt.toUtf8().constData()) < 0);
    QVERIFY(data.hasSubtitle());
    QVERIFY(!data.hasVideo() && !data.hasAudio());
}

void tst_VideoStateData::silentNetworkInputTimesOut()
{
    // A server that accepts and then says nothing: the open must give up at
    // its deadline instead of blocking the opening thread forever.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort());
    int result = 0;
    QElapsedTimer timer;
    timer.start();
    std::thread opener([&] {
        VideoStateData data;
        result = data.open(url.toUtf8().constData());
    });
    // Keep accepting on this thread while the opener waits.
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections() || timer.elapsed() > 2000, 5000);
    opener.join();
    QVERIFY(result < 0);
    QVERIFY(timer.elapsed() < (kOpenTimeoutUs / 1000) + 5000);
}

namespace {
// Whether this process holds a descriptor open on path (a reader inside an
// open or a read of it, not one still waiting in the open call).
bool holdsOpen(const QString &path)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == path)
            return true;
    }
    return false;
}
} // namespace

// A FIFO that nobody writes: the open waits for bytes without blocking its
// thread in the system, so abandoning it ends it at once.
void tst_VideoStateData::fifoOpenCanBeAbandoned()
{
    const QString path = m_dir.filePath(QStringLiteral("nobody-writes.fifo"));
    FifoWriter fifo(path, QByteArray(), false);
    QVERIFY(fifo.made());
    VideoStateData data;
    std::atomic<bool> done{false};
    int result = 0;
    std::thread opener([&] {
        result = data.open(path.toUtf8().constData());
        done = true;
    });
    auto release = qScopeGuard([&] {
        // An opener stuck in the system's open() is let through by a writer.
        if (!done) {
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        opener.join();
    });
    QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(path), 5000);
    QVERIFY(!done);
    data.abortOpen();
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    QVERIFY(result < 0);
    QCOMPARE(data.openFailure(), OpenFailure::Cancelled);
}

// What a writer sends through a FIFO plays as from a file.
void tst_VideoStateData::fifoCarriesAStream()
{
    const QString ts = m_dir.filePath(QStringLiteral("clip-for-fifo.ts"));
    QVERIFY(TestHelpers::runFfmpeg({"-i", m_clip, "-c", "copy", ts}));
    QFile tsFile(ts);
    QVERIFY(tsFile.open(QIODevice::ReadOnly));
    const QString path = m_dir.filePath(QStringLiteral("stream.fifo"));
    FifoWriter fifo(path, tsFile.readAll());
    QVERIFY(fifo.made());
    VideoStateData data;
    QCOMPARE(data.open(path.toUtf8().constData()), 0);
    QVERIFY(data.hasVideo() && data.hasAudio());
    AVPacket *pkt = av_packet_alloc();
    int packets = 0;
    while (packets < 50 && av_read_frame(data.state()->format_ctx, pkt) >= 0) {
        ++packets;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    QCOMPARE(packets, 50);
}

void tst_VideoStateData::missingHardwareDecoderLeavesAudioOnly()
{
    // This machine has no GPU: the hardware device cannot be created, the
    // video stream stays closed and the input plays as audio only.
    if (QFileInfo::exists(QStringLiteral("/dev/dri")))
        QSKIP("a render device exists here; hardware decoding may open");
    VideoStateData data(true, false);
    QCOMPARE(data.open(m_clip.toUtf8().constData()), 0);
    QVERIFY(!data.hasVideo());
    QVERIFY(!data.hwOpened());
    QVERIFY(data.hasAudio());
    QCOMPARE(data.state()->video_index.load(), -1);
}

void tst_VideoStateData::playsFileToTheEnd()
{
    PlaybackHarness player;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(player.start(m_longClip));
    QVERIFY(player.data()->hasVideo());
    QVERIFY(player.data()->hasAudio());
    // Pictures are timed against the audio clock, the master: while both
    // run, the video clock stays close to it. The null sink takes samples in
    // bursts (about 40 kB, a quarter second here, and irregularly during its
    // first second), and the audio clock runs on between two writes; hence
    // the allowance of one burst (plus the time this thread may wait between
    // reading the two clocks on a loaded machine), and no comparison until
    // the clocks have settled after the warm-up. Pictures shown at decoding
    // speed would be seconds ahead.
    double worst = 0;
    int samples = 0;
    auto sample = [&] {
        const double a = player.audioClock();
        const double v = player.videoClock();
        if (!player.videoFinished && !player.audioFinished && !std::isnan(a) && !std::isnan(v) && a > 3.0) {
            worst = std::max(worst, std::fabs(a - v));
            ++samples;
        }
        return player.videoFinished && player.audioFinished;
    };
    QTRY_VERIFY_WITH_TIMEOUT(sample(), 30000);
    QVERIFY2(samples > 5 && worst < 0.5, qPrintable(QStringLiteral("%1 samples, worst A-V %2 s").arg(samples).arg(worst)));
    // Paced by the audio clock: a 6-second clip cannot finish at decoding speed.
    QVERIFY2(timer.elapsed() > 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(player.framesShown >= 110, qPrintable(QString::number(player.framesShown)));
    QCOMPARE(player.lastWidth.load(), 320);
    QCOMPARE(player.lastHeight.load(), 240);
    QVERIFY(player.audioFrames > 200);
    QTRY_VERIFY_WITH_TIMEOUT(player.readFinished, 5000);
    player.stop();
}

void tst_VideoStateData::corruptInputEndsCleanly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("truncated") << QStringLiteral("truncated");
    QTest::newRow("garbage in the middle") << QStringLiteral("garbage");
}

void tst_VideoStateData::corruptInputEndsCleanly()
{
    QFETCH(QString, kind);
    QFile src(m_clip);
    QVERIFY(src.open(QIODevice::ReadOnly));
    QByteArray bytes = src.readAll();
    const QString path = m_dir.filePath(kind + QStringLiteral(".ts"));
    // MPEG-TS keeps its header at the front only, so damage reaches the
    // packet data; the clip is remuxed first.
    const QString ts = m_dir.filePath(QStringLiteral("clip.ts"));
    if (!QFile::exists(ts))
        QVERIFY(TestHelpers::runFfmpeg({"-i", m_clip, "-c", "copy", ts}));
    QFile tsFile(ts);
    QVERIFY(tsFile.open(QIODevice::ReadOnly));
    bytes = tsFile.readAll();
    if (kind == QLatin1String("truncated")) {
        bytes.truncate(bytes.size() / 2 + 77);
    } else {
        for (int i = bytes.size() / 3; i < bytes.size() / 3 + bytes.size() / 4; i += 7)
            bytes[i] = char(i * 31);
    }
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    PlaybackHarness player;
    QVERIFY(player.start(path));
    QTRY_VERIFY_WITH_TIMEOUT(player.readFinished || (player.videoFinished && player.audioFinished), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(player.videoFinished, 20000);
    QVERIFY(player.framesShown > 0);
    player.stop();
}

void tst_VideoStateData::stopWhilePlaying()
{
    PlaybackHarness player;
    QVERIFY(player.start(m_clip));
    QTRY_VERIFY_WITH_TIMEOUT(player.framesShown > 3, 10000);
    player.stop();
    QVERIFY(!player.state());
}

void tst_VideoStateData::hugePicturesAreRefused_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QSize>("declared");
    QTest::addColumn<bool>("withSound");
    QTest::newRow("16000x16000 in the H.264 header") << "h264" << QSize(16000, 16000) << false;
    QTest::newRow("16000x16000 in the MP4 header") << "mp4" << QSize(16000, 16000) << false;
    QTest::newRow("a row of macroblocks over the limit") << "h264" << QSize(8192, 8208) << false;
    QTest::newRow("with sound: the sound alone opens") << "mp4" << QSize(16000, 16000) << true;
    // FLV's streams only appear while it is probed, out of reach of the
    // probe's decoder options.
    QTest::newRow("16000x16000 in the FLV codec header") << "flv" << QSize(16000, 16000) << false;
    QTest::newRow("FLV with sound: the sound alone opens") << "flv" << QSize(16000, 16000) << true;
    QTest::newRow("16000x16000 in start-code frames of an FLV") << "flv-annexb" << QSize(16000, 16000) << false;
}

// A small stream (64x64 pictures, a few kB) whose header declares huge
// pictures: believed, it has the decoders allocate gigabytes.
void tst_VideoStateData::hugePicturesAreRefused()
{
    QFETCH(QString, container);
    QFETCH(QSize, declared);
    QFETCH(bool, withSound);
    const QString size = QStringLiteral("%1x%2").arg(declared.width()).arg(declared.height());
    QString input = container == QLatin1String("flv-annexb")
        ? HostileMedia::flvOfStartCodeFrames(m_dir.path(), declared)
        : HostileMedia::h264DeclaringSize(m_dir.path(), declared);
    QVERIFY(!input.isEmpty());
    if (container != QLatin1String("h264") && container != QLatin1String("flv-annexb")) {
        // Copied into the container without decoding: the command line's
        // own probing is held to small pictures.
        const QString copy =
            m_dir.filePath(QStringLiteral("declared-%1-%2.%3").arg(size).arg(withSound).arg(container));
        QStringList args{"-max_pixels", "4096", "-i", input};
        if (withSound)
            args << QStringList{"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"};
        QVERIFY(TestHelpers::runFfmpeg(args + QStringList{"-c:v", "copy", copy}));
        input = copy;
    }

    PeakMemoryWatch memory;
    QVERIFY(memory.valid());
    // An FLV input's video never becomes a stream: the guard it is read
    // through refuses it first.
    const QString refused =
        container.startsWith(QLatin1String("flv")) ? QStringLiteral("Video") : QStringLiteral("Video stream 0");
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("%1 refused: its %2 pictures are larger than the limit of "
                                                   "8192x8192 pixels").arg(refused, size)));
    av_log_set_level(AV_LOG_FATAL);  // a decoder line for every picture refused
    VideoStateData data;
    const int ret = data.open(input.toUtf8().constData());
    quietPlayerLogs();
    QCOMPARE(ret >= 0, withSound);
    QVERIFY(!data.hasVideo());
    QCOMPARE(data.hasAudio(), withSound);
    // One 16000x16000 picture alone takes 384 MB.
    QVERIFY2(memory.growthMb() < PeakMemoryWatch::boundMb(200),
             qPrintable(QStringLiteral("%1 MiB").arg(memory.growthMb())));
    qInfo("peak memory growth %lld MiB", memory.growthMb());
}

// An honest FLV codec header, then a key frame whose own parameter set
// declares 16000x16000 pictures: that frame never reaches the probe's
// decoder, and the pictures before it play.
void tst_VideoStateData::hugePicturesInAFrameOfAnFlv()
{
    const QString input = HostileMedia::flvDeclaringSizeInAFrame(m_dir.path(), QSize(16000, 16000));
    QVERIFY(!input.isEmpty());
    PeakMemoryWatch memory;
    QVERIFY(memory.valid());
    QTest::ignoreMessage(QtWarningMsg,
                         "Video refused: its 16000x16000 pictures are larger than the limit of 8192x8192 pixels");
    av_log_set_level(AV_LOG_FATAL);
    VideoStateData data;
    const int ret = data.open(input.toUtf8().constData());
    quietPlayerLogs();
    QVERIFY(ret >= 0);
    QVERIFY(data.hasVideo());
    QCOMPARE(data.state()->video_st.load()->codecpar->width, 64);
    QVERIFY2(memory.growthMb() < PeakMemoryWatch::boundMb(200),
             qPrintable(QStringLiteral("%1 MiB").arg(memory.growthMb())));
}

void tst_VideoStateData::falseStartCodeInASlice_data()
{
    QTest::addColumn<quint32>("sliceLength");
    QTest::newRow("00 00 01 A7 (a header with the forbidden bit)") << quint32(0x1a7);
    QTest::newRow("00 00 01 67 (a valid header)") << quint32(0x167);
}

// A healthy FLV whose codec header says its units are length prefixed, with
// a slice whose length prefix reads like a start code and a parameter set
// header, and whose bytes then read like a parameter set of 16000x16000
// pictures: it is a slice, and every video tag reaches the demuxer.
void tst_VideoStateData::falseStartCodeInASlice()
{
    QFETCH(quint32, sliceLength);
    const QString input = HostileMedia::flvWithFalseStartCode(m_dir.path(), sliceLength, 3);
    QVERIFY(!input.isEmpty());
    clearLog();
    const QtMessageHandler previous = qInstallMessageHandler(catchLog);
    auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    VideoStateData data;
    QCOMPARE(data.open(input.toUtf8().constData()), 0);
    QVERIFY(data.hasVideo());
    // Every tag the file holds, the slice included: 75 pictures and one.
    AVFormatContext *ic = data.state()->format_ctx;
    AVPacket *pkt = av_packet_alloc();
    int video = 0;
    while (av_read_frame(ic, pkt) >= 0) {
        video += pkt->stream_index == data.state()->video_index;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    restore.dismiss();
    qInstallMessageHandler(previous);
    QVERIFY2(caughtLog().filter(QStringLiteral("refused")).isEmpty(), qPrintable(caughtLog().join('\n')));
    QCOMPARE(video, 76);
}

QTEST_GUILESS_MAIN(tst_VideoStateData)
#include "tst_VideoStateData.moc"
