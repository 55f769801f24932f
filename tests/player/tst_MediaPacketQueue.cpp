#include "player/VideoState.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QtTest>

#include <chrono>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Polls until thread `tid` of this process sleeps in a futex wait on the
// condition variable `cond` (the kernel shows the call and its address in
// /proc), or until the deadline; true when it was seen there.
bool waitUntilWaitingOn(pid_t tid, std::condition_variable *cond, int timeoutMs)
{
    const auto begin = reinterpret_cast<quintptr>(cond->native_handle());
    const quintptr end = begin + sizeof(pthread_cond_t);
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    const QDeadlineTimer deadline(timeoutMs);
    do {
        if (file.open(QIODevice::ReadOnly)) {
            // "<number> <arg0> ...", or "running".
            const QList<QByteArray> fields = file.readAll().simplified().split(' ');
            file.close();
            bool numberOk = false;
            bool addressOk = false;
            const long number = fields.value(0).toLong(&numberOk);
            const quintptr address = fields.value(1).toULongLong(&addressOk, 16);
            if (numberOk && addressOk && number == SYS_futex && address >= begin && address < end)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (!deadline.hasExpired());
    return false;
}

} // namespace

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
    std::atomic<int> result{0};
    std::atomic<pid_t> readerTid{0};
    std::thread reader([&] {
        AVPacket *out = av_packet_alloc();
        readerTid = pid_t(::syscall(SYS_gettid));
        result = pktq_get(&q, out, nullptr) == -1 ? -1 : 1;
        av_packet_free(&out);
    });
    // Whatever happens below, the reader is released and joined: the
    // abort flag is raised under the queue's lock, then every wait woken.
    auto release = qScopeGuard([&] {
        pktq_abort(&q);
        q.cond->notify_all();
        reader.join();
    });
    QTRY_VERIFY(readerTid != 0);
    // Blocked on the queue's wait condition before the abort comes, not
    // merely about to look at the queue.
    QVERIFY(waitUntilWaitingOn(readerTid, q.cond, 10000));
    QCOMPARE(result.load(), 0);
    pktq_abort(&q);
    QTRY_COMPARE_WITH_TIMEOUT(result.load(), -1, 5000);
}

QTEST_GUILESS_MAIN(tst_MediaPacketQueue)
#include "tst_MediaPacketQueue.moc"
