#include "player/VideoState.h"

#include <QtTest>

#include <thread>

class tst_MediaPacketQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void putBeforeStartIsRefused();
    void accountingAndOrder();
    void flushDropsAndBumpsSerial();
    void nullPacketMarksEndOfStream();
    void abortWakesBlockedReader();

private:
    AVPacket *makePacket(int size, int64_t duration);
    MediaPacketQueue q;
};

void tst_MediaPacketQueue::init()
{
    QCOMPARE(pktq_init(&q), 0);
}

void tst_MediaPacketQueue::cleanup()
{
    pktq_destroy(&q);
}

AVPacket *tst_MediaPacketQueue::makePacket(int size, int64_t duration)
{
    AVPacket *pkt = av_packet_alloc();
    if (av_new_packet(pkt, size) < 0)
        return nullptr;
    pkt->duration = duration;
    return pkt;
}

void tst_MediaPacketQueue::putBeforeStartIsRefused()
{
    AVPacket *pkt = makePacket(100, 1);
    QCOMPARE(pktq_put(&q, pkt), -1);
    QVERIFY(!pkt->data);  // the reference was taken and released
    av_packet_free(&pkt);
    QCOMPARE(q.packet_count.load(), 0);
}

void tst_MediaPacketQueue::accountingAndOrder()
{
    pktq_start(&q);
    const int serial = q.serial;
    for (int i = 0; i < 3; ++i) {
        AVPacket *pkt = makePacket(100 * (i + 1), 10);
        pkt->pts = i;
        QCOMPARE(pktq_put(&q, pkt), 0);
        av_packet_free(&pkt);
    }
    QCOMPARE(q.packet_count.load(), 3);
    QCOMPARE(q.size.load(), 600 + 3 * 16);
    QCOMPARE(q.duration.load(), int64_t(30));

    AVPacket *out = av_packet_alloc();
    int got = -1;
    QCOMPARE(pktq_get(&q, out, &got), 1);
    QCOMPARE(out->pts, int64_t(0));
    QCOMPARE(got, serial);
    QCOMPARE(q.size.load(), 500 + 2 * 16);
    QCOMPARE(q.duration.load(), int64_t(20));
    av_packet_free(&out);
}

void tst_MediaPacketQueue::flushDropsAndBumpsSerial()
{
    pktq_start(&q);
    AVPacket *pkt = makePacket(50, 5);
    QCOMPARE(pktq_put(&q, pkt), 0);
    av_packet_free(&pkt);
    const int before = q.serial;
    pktq_flush(&q);
    QCOMPARE(q.serial.load(), before + 1);
    QCOMPARE(q.packet_count.load(), 0);
    QCOMPARE(q.size.load(), 0);
    QCOMPARE(q.duration.load(), int64_t(0));
}

void tst_MediaPacketQueue::nullPacketMarksEndOfStream()
{
    pktq_start(&q);
    AVPacket *pkt = av_packet_alloc();
    QCOMPARE(pktq_put_null(&q, pkt, 2), 0);
    AVPacket *out = av_packet_alloc();
    QCOMPARE(pktq_get(&q, out, nullptr), 1);
    QCOMPARE(out->stream_index, 2);
    QVERIFY(!out->data);
    av_packet_free(&out);
    av_packet_free(&pkt);
}

void tst_MediaPacketQueue::abortWakesBlockedReader()
{
    pktq_start(&q);
    int result = 0;
    std::atomic<bool> entered{false};
    std::thread reader([&] {
        AVPacket *out = av_packet_alloc();
        entered = true;
        result = pktq_get(&q, out, nullptr);
        av_packet_free(&out);
    });
    QTRY_VERIFY(entered);
    pktq_abort(&q);
    reader.join();
    QCOMPARE(result, -1);
}

QTEST_GUILESS_MAIN(tst_MediaPacketQueue)
#include "tst_MediaPacketQueue.moc"
