/*
 * Exercises the thread that hands pictures and subtitle texts to callbacks. The text cleaning is
 * called as a plain function on table rows. Playback tests write a clip with ffmpeg, play it
 * through a PlaybackHarness and compare what that has recorded: sizes, row length, texts. The last
 * test starts no thread: it queues one picture in a state built by hand and makes a single refresh
 * call, so its result does not hang on timing.
 */
#include "player/VideoPlayThread.h"
#include "player/VideoState.h"
#include "player/VideoStateData.h"
#include "tests/common/TestHelpers.h"
#include "tests/player/PlaybackHarness.h"
#include "tests/player/PlayerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_VideoPlayThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanSubtitleText_data();
    void cleanSubtitleText();
    void rgbFrameFollowsCodecSize();
    void sizeChangeMidStream();
    void textSubtitleReachesCallback();
    void lastPictureAtTheEnd_data();
    void lastPictureAtTheEnd();

private:
    // Shared by all tests of the run and removed with this object, so each test gives its files
    // names of their own.
    QTemporaryDir m_dir;
};

void tst_VideoPlayThread::initTestCase()
{
    quietPlayerLogs();
    QVERIFY(m_dir.isValid());
}

void tst_VideoPlayThread::cleanSubtitleText_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("text");
    // The text begins after the eighth comma, so the comma in "world, again" belongs to it. The
    // block in braces goes, and the two characters \N become one line break.
    QTest::newRow("styled with line break") << QByteArray("0,0,Default,,0,0,0,,{\\an8}Hello\\Nworld, again")
                                            << QStringLiteral("Hello\nworld, again");
    // Spaces are trimmed at both ends of the text, and a lower-case \n counts as a break as well.
    QTest::newRow("lower-case break, spaces") << QByteArray("1,0,Default,,0,0,0,,  one\\ntwo  ")
                                              << QStringLiteral("one\ntwo");
    QTest::newRow("several blocks") << QByteArray("2,0,Default,,0,0,0,,{\\b1}bold{\\b0} text")
                                    << QStringLiteral("bold text");
    // QCOMPARE treats a null and an empty QString as equal, so either result passes.
    QTest::newRow("eight commas, empty text") << QByteArray("0,0,Default,,0,0,0,,") << QString();
    // Only seven commas here, so "Hello" still sits in the field before the text and must not be
    // shown.
    QTest::newRow("seven commas: no text field") << QByteArray("0,0,Default,,0,0,0,Hello") << QString();
    QTest::newRow("braces without backslash stay") << QByteArray("0,0,Default,,0,0,0,,{note} x")
                                                   << QStringLiteral("{note} x");
}

void tst_VideoPlayThread::cleanSubtitleText()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, text);
    QCOMPARE(VideoPlayThread::cleanSubtitleText(line), text);
}

void tst_VideoPlayThread::rgbFrameFollowsCodecSize()
{
    // 642 pixels of RGB24 are 1926 bytes, padded to a multiple of 32.
    const QString clip = TestHelpers::makeTestClip(m_dir.path(), QStringLiteral("w642.mp4"), 1.0, false,
                                                   QStringLiteral("642x360"));
    QVERIFY(!clip.isEmpty());
    PlaybackHarness player;
    QVERIFY(player.start(clip));
    QTRY_VERIFY_WITH_TIMEOUT(player.framesShown > 0, 10000);
    QCOMPARE(player.lastWidth.load(), 642);
    // 1926 / 32 is a little over 60, so a row takes 61 * 32 = 1952 bytes. Whoever reads the
    // picture has to step by this length and not by width * 3.
    QCOMPARE(player.lastLinesize.load(), 1952);
    QTRY_VERIFY_WITH_TIMEOUT(player.videoFinished, 15000);
}

void tst_VideoPlayThread::sizeChangeMidStream()
{
    // Two MPEG-TS parts of different size joined byte for byte: the second
    // part's pictures are larger than the scaler the playback started with.
    // Its timestamps go on from the first part's, as in one stream whose
    // size changes: restarted timestamps would make every picture of the
    // second part a second late, and late pictures are dropped.
    const QString a = m_dir.filePath(QStringLiteral("a.ts"));
    const QString b = m_dir.filePath(QStringLiteral("b.ts"));
    // The first part lasts one second, hence the offset of 1 for the second.
    const struct { QString path, size, offset; } parts[] = {{a, "320x240", "0"}, {b, "642x360", "1"}};
    for (const auto &part : parts) {
        QVERIFY(TestHelpers::runFfmpeg({"-f", "lavfi", "-i",
                                        QStringLiteral("testsrc2=size=%1:rate=25:duration=1").arg(part.size),
                                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                        "-output_ts_offset", part.offset, "-f", "mpegts", part.path}));
    }
    const QString joined = m_dir.filePath(QStringLiteral("joined.ts"));
    // MPEG-TS has no header for the whole file, so two parts placed one after the other still form
    // a readable stream.
    QVERIFY(TestHelpers::concatFiles({a, b}, joined));

    PlaybackHarness player;
    QVERIFY(player.start(joined));
    QTRY_VERIFY_WITH_TIMEOUT(player.videoFinished, 20000);
    const QList<QSize> sizes = player.frameSizes();
    QVERIFY2(sizes.contains(QSize(320, 240)) && sizes.contains(QSize(642, 360)),
             qPrintable(QStringLiteral("%1 sizes").arg(sizes.size())));
    // Finding both sizes says nothing about their order; the larger one has to come last.
    QCOMPARE(sizes.last(), QSize(642, 360));
}

void tst_VideoPlayThread::textSubtitleReachesCallback()
{
    const QString srt = m_dir.filePath(QStringLiteral("subs.srt"));
    QFile f(srt);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The cue holds a position tag and a line break. ffmpeg decodes SRT into the comma-separated
    // form of the table above, so the expected text also shows that the cleaning is applied during
    // playback.
    f.write("1\n00:00:00,300 --> 00:00:01,500\n{\\an8}Hello\nworld, again\n\n");
    // Closed before ffmpeg opens it, so that the buffered text is in the file.
    f.close();
    const QString mkv = m_dir.filePath(QStringLiteral("subs.mkv"));
    QVERIFY(TestHelpers::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                                    "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100:duration=2",
                                    "-i", srt, "-map", "0", "-map", "1", "-map", "2",
                                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                    "-c:a", "aac", "-c:s", "srt", mkv}));
    PlaybackHarness player;
    QVERIFY(player.start(mkv));
    QVERIFY(player.data()->hasSubtitle());
    QTRY_VERIFY_WITH_TIMEOUT(!player.subtitles().isEmpty(), 15000);
    QCOMPARE(player.subtitles().constFirst(), QStringLiteral("Hello\nworld, again"));
    QTRY_VERIFY_WITH_TIMEOUT(player.videoFinished, 15000);
    // Counted only after the video has ended. The cue is due for 1.5 - 0.3 = 1.2 s, about 30
    // pictures at 25 a second, and a repeat at any of them would raise the count.
    QCOMPARE(player.subtitles().size(), 1);  // handled once while it is due
}

void tst_VideoPlayThread::lastPictureAtTheEnd_data()
{
    QTest::addColumn<bool>("eof");
    QTest::addColumn<bool>("decoderFinished");
    QTest::addColumn<int>("expectedShown");
    // Only this row expects 0: both the input and the decoder have to be done for the picture to
    // be dropped.
    QTest::newRow("input and decoder done: released unshown") << true << true << 0;
    QTest::newRow("decoder still at work: shown") << true << false << 1;
    QTest::newRow("input still open: shown") << false << false << 1;
}

// One picture left in the picture queue and one refresh step.
void tst_VideoPlayThread::lastPictureAtTheEnd()
{
    QFETCH(bool, eof);
    QFETCH(bool, decoderFinished);
    QFETCH(int, expectedShown);

    // With these deleters a failed check, which returns at once, still releases the state and the
    // input.
    struct StateDeleter { void operator()(VideoState *s) const { stream_free(s); } };
    struct InputDeleter { void operator()(AVFormatContext *c) const { avformat_free_context(c); } };
    std::unique_ptr<VideoState, StateDeleter> state(stream_open("pictures", nullptr));
    std::unique_ptr<AVFormatContext, InputDeleter> input(avformat_alloc_context());
    QVERIFY(state && input);
    VideoState *is = state.get();
    // The stream belongs to the input context and is freed with it, so it gets no deleter of its
    // own.
    is->video_st = avformat_new_stream(input.get(), nullptr);
    QVERIFY(is->video_st.load());
    // Started before its serial is copied into the picture and the decoder below, so that all of
    // them agree.
    pktq_start(&is->videoq);

    // The slot is filled in place and becomes part of the queue only with frameq_push below.
    QueuedFrame *vp = frameq_peek_writable(&is->pictq);
    QVERIFY(vp);
    vp->frame->format = AV_PIX_FMT_YUV420P;
    vp->frame->width = 64;
    vp->frame->height = 48;
    // The buffer is sized from format, width and height, so these must be set first.
    QCOMPARE(av_frame_get_buffer(vp->frame, 0), 0);
    vp->width = 64;
    vp->height = 48;
    vp->pts = 1.0;
    vp->duration = 0.04;
    // The queue's current serial marks the picture as belonging to the present stretch of playback
    // and not to one before a flush.
    vp->serial = is->videoq.serial;
    frameq_push(&is->pictq);
    is->eof = eof ? 1 : 0;
    // The decoder counts as finished when this equals the queue's serial; 0 stands for a decoder
    // still at work.
    is->viddec.finished_serial = decoderFinished ? is->videoq.serial.load() : 0;

    VideoPlayThread player(is);
    int shown = 0;
    player.setFrameCallback([&shown](AVFrame *frame) {
        // On a wrong width QCOMPARE leaves the callback before the count is raised, so the count
        // below fails as well.
        QCOMPARE(frame->width, 64);
        ++shown;
    });
    double remaining = 0.01;
    // Called directly on the test's own thread, so the callback has run, or not, by the time the
    // call returns.
    player.video_refresh(is, &remaining);
    QCOMPARE(shown, expectedShown);
    // Shown or not, the picture has left the queue of pictures to come.
    QCOMPARE(frameq_remaining(&is->pictq), 0);
}

QTEST_GUILESS_MAIN(tst_VideoPlayThread)
#include "tst_VideoPlayThread.moc"
