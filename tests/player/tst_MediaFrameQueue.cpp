/*
 * Exercises the queue of decoded frames: its size limit, the mode that holds on to the frame last
 * shown, and the blocking of a writer when it is full. Each frame queue borrows the packet queue
 * pq, whose abort state ends its waits, so pq is started afresh before every test and destroyed
 * after it.
 */
#include "player/VideoState.h"

#include <QtTest>

#include <thread>

class tst_MediaFrameQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void capacityIsCappedAt20();
    void keepLastKeepsTheShownFrame();
    void fullQueueBlocksWriterUntilAbort();

private:
    void pushFrame(MediaFrameQueue *f, double pts);
    MediaPacketQueue pq;
};

void tst_MediaFrameQueue::init()
{
    QCOMPARE(pktq_init(&pq), 0);
    pktq_start(&pq);
}

void tst_MediaFrameQueue::cleanup()
{
    pktq_destroy(&pq);
}

void tst_MediaFrameQueue::pushFrame(MediaFrameQueue *f, double pts)
{
    // Waits for a free slot, so a test that pushes beyond the capacity from its only thread would
    // hang here. The frame becomes visible to readers only with frameq_push.
    QueuedFrame *slot = frameq_peek_writable(f);
    QVERIFY(slot);
    slot->pts = pts;
    frameq_push(f);
}

void tst_MediaFrameQueue::capacityIsCappedAt20()
{
    MediaFrameQueue f;
    QCOMPARE(frameq_init(&f, &pq, 32, 0), 0);
    QCOMPARE(f.capacity, 20);
    frameq_destroy(&f);
}

void tst_MediaFrameQueue::keepLastKeepsTheShownFrame()
{
    MediaFrameQueue f;
    QCOMPARE(frameq_init(&f, &pq, 3, 1), 0);
    pushFrame(&f, 1.0);
    pushFrame(&f, 2.0);
    QCOMPARE(frameq_remaining(&f), 2);
    QCOMPARE(frameq_current(&f)->pts, 1.0);

    frameq_next(&f);  // first: only marked as shown, stays as the last one
    QCOMPARE(frameq_remaining(&f), 1);
    // The shown frame still occupies a slot, so count is one more than the frames remaining.
    QCOMPARE(f.count.load(), 2);
    QCOMPARE(frameq_last(&f)->pts, 1.0);
    QCOMPARE(frameq_current(&f)->pts, 2.0);

    frameq_next(&f);  // now the old last one goes
    QCOMPARE(frameq_remaining(&f), 0);
    QCOMPARE(frameq_last(&f)->pts, 2.0);
    frameq_destroy(&f);
}

void tst_MediaFrameQueue::fullQueueBlocksWriterUntilAbort()
{
    MediaFrameQueue f;
    QCOMPARE(frameq_init(&f, &pq, 2, 0), 0);
    pushFrame(&f, 1.0);
    pushFrame(&f, 2.0);
    std::atomic<bool> returned{false};
    // Any non-null value will do: the null check at the end then proves that the writer stored its
    // result.
    QueuedFrame *slot = reinterpret_cast<QueuedFrame *>(1);
    std::thread writer([&] {
        slot = frameq_peek_writable(&f);
        returned = true;
    });
    // Still blocked while the queue is full and not aborted.
    QTest::qWait(50);
    QVERIFY(!returned);
    // The abort has to come before the signal, so that the woken writer finds it set and does not
    // wait again.
    pktq_abort(&pq);
    frameq_signal(&f);
    // The slot pointer is not atomic and may be read only after the join.
    writer.join();
    QVERIFY(!slot);
    // Two frames are still queued, yet after an abort the reader gets none.
    QVERIFY(!frameq_peek_readable(&f));
    frameq_destroy(&f);
}

QTEST_GUILESS_MAIN(tst_MediaFrameQueue)
#include "tst_MediaFrameQueue.moc"
