/*
 * Checks the arithmetic and decisions behind playback timing: how a clock advances, freezes and
 * follows another, how long a video frame stays up, when enough packets are buffered and when late
 * live audio is dropped. Each table-driven test fetches by name the columns that its _data slot
 * fills, which QtTest runs first. Clocks are paused where exact values are compared, while running
 * clocks are read with a tolerance of 50 ms. Tests that need a whole player state get it from
 * makeState, and its deleter hands it back to stream_free.
 */
#include "player/VideoState.h"

#include <QtTest>

#include <cmath>
#include <memory>

// Clock, synchronisation and control rules of the playback core, on a state
// built by stream_open without any input.
class tst_MediaClock : public QObject
{
    Q_OBJECT

private slots:
    void clockFollowsSerialAndPause();
    void clockSpeed();
    void clockFollow_data();
    void clockFollow();
    void targetDelay_data();
    void targetDelay();
    void frameGap_data();
    void frameGap();
    void hasEnoughPackets_data();
    void hasEnoughPackets();
    void liveBacklogDrop_data();
    void liveBacklogDrop();
    void realtimeInput_data();
    void realtimeInput();
    void requestSeekWhilePendingIsIgnored();
    void pauseFreezesAndResumeReanchors();

private:
    // Runs stream_free also when a failed QVERIFY or QCOMPARE returns early from the test.
    // unique_ptr skips the deleter for a null pointer, so a failed stream_open is harmless here.
    struct StateDeleter { void operator()(VideoState *s) const { stream_free(s); } };
    using StatePtr = std::unique_ptr<VideoState, StateDeleter>;
    static StatePtr makeState() { return StatePtr(stream_open("test", nullptr)); }
};

void tst_MediaClock::clockFollowsSerialAndPause()
{
    // The clock keeps a pointer to this serial and compares it on each read, so the variable must
    // outlive the clock.
    std::atomic<int> queueSerial{1};
    MediaClock c;
    clock_init(&c, &queueSerial);
    QVERIFY(std::isnan(clock_get(&c)));  // serial -1 until set

    clock_set(&c, 10.0, 1);
    QVERIFY(std::fabs(clock_get(&c) - 10.0) < 0.05);

    queueSerial = 2;  // a flush: the clock reads NaN until set again
    QVERIFY(std::isnan(clock_get(&c)));
    clock_set(&c, 3.0, 2);
    QVERIFY(std::fabs(clock_get(&c) - 3.0) < 0.05);

    clock_set_paused(&c, 1);
    // Running, the clock would read about 105 here, the pts plus the 100 s since the update.
    // Paused, it ignores the elapsed time, so the value can be compared exactly.
    clock_set_at(&c, 5.0, 2, now_seconds() - 100);  // a paused clock returns its pts
    QCOMPARE(clock_get(&c), 5.0);
}

void tst_MediaClock::clockSpeed()
{
    MediaClock c;
    clock_init(&c, nullptr);
    const double t0 = now_seconds();
    clock_set_at(&c, 1.0, 0, t0 - 2.0);  // two seconds ago at speed 1
    QVERIFY(std::fabs(clock_get(&c) - 3.0) < 0.05);
    // The new speed must count only from now on. Applied to the whole time since the update, it
    // would make the clock jump back to 1.0 + 2 * 0.5 = 2.0.
    clock_set_speed(&c, 0.5);
    QCOMPARE(clock_speed(&c), 0.5);
    const double v = clock_get(&c);
    QVERIFY(std::fabs(v - 3.0) < 0.05);  // a speed change keeps the value
}

void tst_MediaClock::clockFollow_data()
{
    QTest::addColumn<double>("own");
    QTest::addColumn<double>("other");
    QTest::addColumn<double>("expected");
    QTest::newRow("own NaN takes other") << double(NAN) << 4.0 << 4.0;
    QTest::newRow("close stays") << 4.0 << 9.0 << 4.0;
    // The limit applies to the distance between the clocks: 15 - 4 = 11 s makes the clock jump,
    // while 9 - 4 = 5 s in the row above leaves it alone.
    QTest::newRow("more than 10 s apart takes other") << 4.0 << 15.0 << 15.0;
    QTest::newRow("other NaN ignored") << 4.0 << double(NAN) << 4.0;
}

void tst_MediaClock::clockFollow()
{
    QFETCH(double, own);
    QFETCH(double, other);
    QFETCH(double, expected);
    MediaClock a, b;
    clock_init(&a, nullptr);
    clock_init(&b, nullptr);
    // Both clocks stand still so that the time between setting and reading adds nothing to the
    // expected value.
    clock_set_paused(&a, 1);
    clock_set_paused(&b, 1);
    clock_set(&a, own, 0);
    // With no queue serial to compare against, a clock stays valid under whatever serial it was
    // set with, so 7 does not make this one read NaN.
    clock_set(&b, other, 7);
    clock_follow(&a, &b);
    QCOMPARE(clock_get(&a), expected);
}

void tst_MediaClock::targetDelay_data()
{
    QTest::addColumn<double>("delay");
    QTest::addColumn<double>("videoAhead");  // video clock minus master clock
    QTest::addColumn<double>("expected");
    // A long frame is extended by the exact lead, 0.2 + 0.15 = 0.35.
    QTest::newRow("long frame, video ahead") << 0.2 << 0.15 << 0.35;
    // A short frame is doubled instead, 2 * 0.04 = 0.08, and not extended to 0.04 + 0.05 = 0.09.
    QTest::newRow("short frame, video ahead") << 0.04 << 0.05 << 0.08;
    // The delay shrinks by the lag but is held at zero: 0.04 - 0.05 would be negative.
    QTest::newRow("video behind") << 0.04 << -0.05 << 0.0;
    QTest::newRow("in step") << 0.04 << 0.01 << 0.04;
    QTest::newRow("too far apart") << 0.04 << 2.5 << 0.04;
    // The limit itself already counts as too far apart. If it were still corrected, a lag of 2 s
    // would give a delay of 0.
    QTest::newRow("exactly the frame gap apart") << 0.04 << -2.0 << 0.04;
}

void tst_MediaClock::targetDelay()
{
    QFETCH(double, delay);
    QFETCH(double, videoAhead);
    QFETCH(double, expected);
    StatePtr is = makeState();
    QVERIFY(is);
    // Without audio the external clock is the master.
    clock_set_paused(&is->video_clk, 1);
    clock_set_paused(&is->external_clk, 1);
    clock_set(&is->external_clk, 100.0, 0);
    // The current serial of the video queue keeps this clock valid; under any other it would read
    // NaN and no difference could be formed.
    clock_set(&is->video_clk, 100.0 + videoAhead, is->videoq.serial);
    QCOMPARE(master_sync_mode(is.get()), int(AV_SYNC_EXTERNAL_CLOCK));
    // Sums such as 100.0 + 0.05 are not exact in binary, hence the tiny tolerance.
    QVERIFY(std::fabs(target_delay(delay, is.get()) - expected) < 1e-9);
}

void tst_MediaClock::frameGap_data()
{
    QTest::addColumn<double>("ptsA");
    QTest::addColumn<double>("ptsB");
    QTest::addColumn<int>("serialB");
    QTest::addColumn<double>("expected");
    QTest::newRow("normal") << 1.0 << 1.04 << 0 << 0.04;
    // Timestamps from before and after a flush are not comparable, so the gap is zero and not the
    // duration.
    QTest::newRow("other serial") << 1.0 << 1.04 << 1 << 0.0;
    QTest::newRow("backwards uses duration") << 1.0 << 0.5 << 0 << 0.02;
    // The gap of 2.5 s is taken for a timestamp jump, so the duration of the first frame stands in
    // for it.
    QTest::newRow("gap beyond 2 s uses duration") << 1.0 << 3.5 << 0 << 0.02;
    QTest::newRow("NaN uses duration") << double(NAN) << 1.0 << 0 << 0.02;
}

void tst_MediaClock::frameGap()
{
    QFETCH(double, ptsA);
    QFETCH(double, ptsB);
    QFETCH(int, serialB);
    QFETCH(double, expected);
    StatePtr is = makeState();
    QueuedFrame a, b;
    a.pts = ptsA;
    // Only the first frame gets a duration, because the fallback is taken from it and not from the
    // one that follows.
    a.duration = 0.02;
    a.serial = 0;
    b.pts = ptsB;
    b.serial = serialB;
    QVERIFY(std::fabs(frame_gap(is.get(), &a, &b) - expected) < 1e-9);
}

void tst_MediaClock::liveBacklogDrop_data()
{
    // Backlogs seen by successive audio frames and whether each is dropped.
    QTest::addColumn<bool>("realtime");
    QTest::addColumn<QVector<double>>("backlogs");
    QTest::addColumn<QVector<bool>>("dropped");
    const double over = kLiveAudioMaxBacklog + 0.05;
    // Inside this band the answer depends on history: a frame plays in normal running but is
    // dropped while catching up.
    const double between = (kLiveAudioMaxBacklog + kLiveAudioTargetBacklog) / 2;
    const double target = kLiveAudioTargetBacklog;
    // The limit is inclusive, so a backlog of exactly kLiveAudioMaxBacklog still plays.
    QTest::newRow("live below the limit plays")
        << true << QVector<double>{0.0, between, kLiveAudioMaxBacklog} << QVector<bool>{false, false, false};
    // The same middle backlog plays at first, is dropped once the limit has been passed, and plays
    // again after the target is reached. Reaching the target exactly ends the dropping, while 0.01
    // above it does not.
    QTest::newRow("live over the limit drops down to the target")
        << true << QVector<double>{between, over, 2.0, between, target + 0.01, target, between}
        << QVector<bool>{false, true, true, true, true, false, false};
    QTest::newRow("live start-up backlog")
        << true << QVector<double>{1.5, 1.0, 0.5, 0.05, 0.2} << QVector<bool>{true, true, true, false, false};
    // An unknown backlog also ends the catching up, otherwise the middle value after it would be
    // dropped.
    QTest::newRow("unknown backlog plays")
        << true << QVector<double>{2.0, double(NAN), between} << QVector<bool>{true, false, false};
    QTest::newRow("file never drops")
        << false << QVector<double>{0.1, 5.0, 60.0, 5.0} << QVector<bool>{false, false, false, false};
}

void tst_MediaClock::liveBacklogDrop()
{
    QFETCH(bool, realtime);
    QFETCH(QVector<double>, backlogs);
    QFETCH(QVector<bool>, dropped);
    QCOMPARE(backlogs.size(), dropped.size());
    // The flag is owned by the caller and must survive from frame to frame, since it carries the
    // history that the decision needs.
    bool catchingUp = false;
    for (int i = 0; i < backlogs.size(); ++i) {
        QVERIFY2(drop_for_live_backlog(realtime, backlogs[i], &catchingUp) == dropped[i],
                 qPrintable(QStringLiteral("frame %1, backlog %2").arg(i).arg(backlogs[i])));
        QCOMPARE(catchingUp, bool(dropped[i]));
    }
}

void tst_MediaClock::realtimeInput_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("expected");
    QTest::newRow("rtmp live stream") << "flv" << "rtmp://127.0.0.1:1935/stream/V1/room" << true;
    QTest::newRow("rtmps live stream") << "flv" << "rtmps://example.org/stream/V1/room" << true;
    QTest::newRow("rtsp") << "rtsp" << "rtsp://127.0.0.1/cam" << true;
    // The scheme counts only at the very start of the url, not somewhere inside a path.
    QTest::newRow("local flv file") << "flv" << "/tmp/rtmp://x.flv" << false;
    // The bare prefix is not enough without the colon that ends a scheme.
    QTest::newRow("file named rtmp") << "flv" << "rtmpfile.flv" << false;
    QTest::newRow("http flv") << "flv" << "http://127.0.0.1/live.flv" << false;
    QTest::newRow("mp4 file") << "mov,mp4,m4a,3gp,3g2,mj2" << "/tmp/a.mp4" << false;
}

void tst_MediaClock::realtimeInput()
{
    QFETCH(QString, format);
    QFETCH(QString, url);
    QFETCH(bool, expected);
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> ctx(
        avformat_alloc_context(), [](AVFormatContext *c) { avformat_free_context(c); });
    QVERIFY(ctx);
    // One name out of a comma-separated list is enough for av_find_input_format to find the
    // demuxer.
    const QByteArray shortName = format.section(',', 0, 0).toLatin1();
    ctx->iformat = av_find_input_format(shortName.constData());
    QVERIFY(ctx->iformat);
    // avformat_free_context frees the url with FFmpeg's allocator, so it has to be a copy made by
    // av_strdup.
    ctx->url = av_strdup(url.toUtf8().constData());
    QCOMPARE(is_realtime_input(ctx.get()), expected);
    QVERIFY(!is_realtime_input(nullptr));
}

void tst_MediaClock::hasEnoughPackets_data()
{
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("durationMs");
    QTest::addColumn<bool>("expected");
    // More than 25 packets are required, however long they last.
    QTest::newRow("25 packets") << 25 << 2000 << false;
    QTest::newRow("26 packets, 0.9 s") << 26 << 900 << false;
    QTest::newRow("26 packets, 1.1 s") << 26 << 1100 << true;
    // A total duration of zero means unknown, and then the packet count alone decides.
    QTest::newRow("26 packets, no durations") << 26 << 0 << true;
}

void tst_MediaClock::hasEnoughPackets()
{
    QFETCH(int, packets);
    QFETCH(int, durationMs);
    QFETCH(bool, expected);
    MediaPacketQueue q;
    QCOMPARE(pktq_init(&q), 0);
    // A queue that has not been started refuses packets, and the puts below would fail.
    pktq_start(&q);
    AVStream st{};
    // One tick is a millisecond, so 1100 ticks make 1.1 s.
    st.time_base = AVRational{1, 1000};
    AVPacket *pkt = av_packet_alloc();
    for (int i = 0; i < packets; ++i) {
        QCOMPARE(av_new_packet(pkt, 10), 0);
        // The check looks at the sum over the queue, so the first packet can carry the whole
        // duration.
        pkt->duration = i == 0 ? durationMs : 0;
        QCOMPARE(pktq_put(&q, pkt), 0);
    }
    av_packet_free(&pkt);
    QCOMPARE(has_enough_packets(&st, 0, &q), expected);
    QVERIFY(has_enough_packets(&st, -1, &q));  // no such stream
    pktq_abort(&q);
    QVERIFY(has_enough_packets(&st, 0, &q));  // aborted
    pktq_destroy(&q);
}

void tst_MediaClock::requestSeekWhilePendingIsIgnored()
{
    StatePtr is = makeState();
    request_seek(is.get(), 5000000, 0, 0);
    QCOMPARE(is->seek_req.load(), 1);
    QCOMPARE(is->seek_pos.load(), int64_t(5000000));
    QVERIFY(is->seek_flags & AVSEEK_FLAG_ANY);
    QVERIFY(!(is->seek_flags & AVSEEK_FLAG_BYTE));
    // This request differs in both position and byte mode, and neither may leak into the one still
    // pending.
    request_seek(is.get(), 9000000, 0, 1);
    QCOMPARE(is->seek_pos.load(), int64_t(5000000));
    QVERIFY(!(is->seek_flags & AVSEEK_FLAG_BYTE));
}

void tst_MediaClock::pauseFreezesAndResumeReanchors()
{
    StatePtr is = makeState();
    clock_set_at(&is->external_clk, 10.0, 0, now_seconds() - 1.0);
    set_paused(is.get(), true);
    const double frozen = clock_get(&is->external_clk);
    QVERIFY(std::fabs(frozen - 11.0) < 0.05);
    // Lets real time pass so that a clock that kept running, or a resume that counted the pause,
    // would be off by at least 0.3 s, well beyond the tolerance below.
    QTRY_VERIFY_WITH_TIMEOUT(now_seconds() - clock_last_updated(&is->external_clk) > 0.3, 2000);
    QCOMPARE(clock_get(&is->external_clk), frozen);
    set_paused(is.get(), false);
    // The paused time is not counted.
    QVERIFY(std::fabs(clock_get(&is->external_clk) - frozen) < 0.05);
    step_frame(is.get());
    QCOMPARE(is->step_mode.load(), 1);
    QCOMPARE(is->paused.load(), 0);
}

QTEST_GUILESS_MAIN(tst_MediaClock)
#include "tst_MediaClock.moc"
