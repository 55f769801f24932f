/*
 * Checks a bounded frame queue by pushing tiny frames whose presentation times serve as labels,
 * then comparing which labels come out again. Three small helpers make a frame, a configuration
 * and a comma-joined list of what remains. Table-driven tests cover the full-queue policies, the
 * smart-drop rules and the counters, while others use a second thread for the blocking side.
 * Reading the remaining labels empties the queue, so checks on its drop count come first. Log text
 * is compared through a capture object that lives in the test's own scope.
 */
#include "framework/utils/FrameQueue.h"

#include "framework/ErrorCode.h"
#include "framework/FFmpegCompat.h"
#include "framework/LogCapture.h"

#include <QElapsedTimer>
#include <QTest>

#include <thread>

using namespace av::utils;

namespace {

// Builds a 4x4 grey frame whose other fields follow from pts: the decoding time is one less, and
// the frame with pts 1 is the one marked as key. For pts 1 a hook should therefore see dts 0 and
// the key flag.
av::AVFramePtr frameWithPts(int64_t pts)
{
    av::AVFramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_GRAY8;
    frame->width = 4;
    frame->height = 4;
    // The buffer size is worked out from format, width and height, so those must be set before
    // this call. The 0 leaves the alignment to FFmpeg.
    av_frame_get_buffer(frame.get(), 0);
    frame->pts = pts;
    frame->pkt_dts = pts - 1;
    av::compat::setFrameKey(frame.get(), pts == 1);
    return frame;
}

// With dropWhenFull false a full queue makes the producer wait, up to enqueueTimeoutMs; with true,
// dropOldest chooses which end loses a frame. Smart drop stays off so that a test sees the
// full-queue policy alone unless it asks for more.
FrameQueueConfig config(uint64_t maxSize, bool dropWhenFull, bool dropOldest)
{
    FrameQueueConfig c;
    c.maxSize = maxSize;
    c.dropWhenFull = dropWhenFull;
    c.dropOldestWhenFull = dropOldest;
    c.enqueueTimeoutMs = 1000;
    c.collectStats = true;
    c.smartDrop = false;
    return c;
}

// Takes frames without waiting until an empty pointer ends the loop. Nothing is left in the queue
// afterwards, so this has to be a test's last look at its contents.
QString drain(FrameQueue& queue)
{
    QStringList pts;
    while (auto frame = queue.dequeue(0))
        pts << QString::number(frame->pts);
    return pts.join(',');
}

} // namespace

class tst_FrameQueue : public QObject {
    Q_OBJECT

private slots:
    void fullQueuePolicy_data();
    void fullQueuePolicy();
    void smartDrop_data();
    void smartDrop();
    void ageRuleOnOldItem();
    void emptyFrameIsRefused();
    void enqueueTimesOut();
    void waitingProducerGetsRoom();
    void dequeueTimesOut();
    void itemFieldsAndHooks();
    void statistics_data();
    void statistics();
    void recorderConfigurationDropsOldest();
    void lifetimeLines();
};

void tst_FrameQueue::fullQueuePolicy_data()
{
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<bool>("dropOldest");
    QTest::addColumn<QString>("remaining");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("reason");

    // Three frames go into two places. Here 1 and 2 fill the queue and 3 is turned away; in the
    // next row 3 gets in by pushing out 1, which leaves 2,3.
    QTest::newRow("drop newest") << 2 << false << "1,2" << "Frame dropped - queue full" << "Queue full - drop newest";
    QTest::newRow("drop oldest") << 2 << true << "2,3" << "Dropped oldest frame" << "Drop oldest frame";
    QTest::newRow("room for all") << 5 << true << "1,2,3" << "" << "";
}

void tst_FrameQueue::fullQueuePolicy()
{
    QFETCH(int, maxSize);
    QFETCH(bool, dropOldest);
    QFETCH(QString, remaining);
    QFETCH(QString, logLine);
    QFETCH(QString, reason);
    LogCapture log(DEBUG);
    FrameQueue queue(config(uint64_t(maxSize), true, dropOldest));
    QStringList reasons;
    queue.onDropped = [&](const FrameQueueItem& item, const std::string& why) {
        // A failure here leaves the lambda only, but Qt still records the test as failed.
        QVERIFY(item.frame);
        reasons << QString::fromStdString(why);
    };
    for (int pts = 1; pts <= 3; ++pts) {
        auto frame = frameWithPts(pts);
        // A drop is not an error to the producer: the result is 0 and the caller's pointer is
        // emptied whether the frame was stored or thrown away.
        QCOMPARE(queue.enqueue(frame), 0);
        QVERIFY(!frame);
    }
    // An empty logLine marks the row with room for all, where no drop may be counted. In the other
    // rows exactly one of the three frames is lost.
    QCOMPARE(queue.getStatistics().totalDropped, uint64_t(logLine.isEmpty() ? 0 : 1));
    QCOMPARE(reasons.join(','), reason);
    if (!logLine.isEmpty())
        QCOMPARE(log.count(logLine.toStdString()), 1);
    QCOMPARE(drain(queue), remaining);
}

void tst_FrameQueue::smartDrop_data()
{
    QTest::addColumn<int>("everyNth");
    QTest::addColumn<double>("maxAgeMs");
    QTest::addColumn<bool>("dropOddPts");
    QTest::addColumn<QString>("remaining");

    // The first frame of each group of three goes, not the third: of 1 to 9 the queue drops 1, 4
    // and 7.
    QTest::newRow("every 3rd") << 3 << 100.0 << false << "2,3,5,6,8,9";
    QTest::newRow("every 1st means none") << 1 << 100.0 << false << "1,2,3,4,5,6,7,8,9";
    QTest::newRow("every 0th means none") << 0 << 100.0 << false << "1,2,3,4,5,6,7,8,9";
    // Even a frame queued this instant has an age of at least 0 ms, which is above a limit of -1,
    // so nothing survives.
    QTest::newRow("negative age drops all") << 0 << -1.0 << false << "";
    QTest::newRow("predicate first") << 0 << 100.0 << true << "2,4,6,8";
    // The counter only sees frames the predicate kept: 2,4,6,8 -> 1st and 3rd of them go.
    QTest::newRow("predicate then every 2nd") << 2 << 100.0 << true << "4,8";
}

void tst_FrameQueue::smartDrop()
{
    QFETCH(int, everyNth);
    QFETCH(double, maxAgeMs);
    QFETCH(bool, dropOddPts);
    QFETCH(QString, remaining);
    LogCapture log(DEBUG);
    FrameQueueConfig c = config(100, true, true);
    // Room for 100 keeps the nine frames far from the full-queue policy, so each drop counted
    // below has to come from smart drop.
    c.smartDrop = true;
    c.dropEveryNth = everyNth;
    c.maxFrameAgeMs = maxAgeMs;
    FrameQueue queue(c);
    if (dropOddPts)
        queue.dropPredicate = [](const FrameQueueItem& item) { return item.pts % 2 == 1; };
    int reasons = 0;
    queue.onDropped = [&](const FrameQueueItem&, const std::string& why) { reasons += why == "Smart frame drop"; };
    for (int pts = 1; pts <= 9; ++pts) {
        auto frame = frameWithPts(pts);
        QCOMPARE(queue.enqueue(frame), 0);
    }
    const QString kept = drain(queue);
    QCOMPARE(kept, remaining);
    // Splitting an empty string yields one empty entry, which would count as a kept frame, hence
    // the separate case. For "2,4,6,8" the sum is 9 - 4 = 5 drops.
    const int dropped = 9 - (kept.isEmpty() ? 0 : int(kept.split(',').size()));
    QCOMPARE(queue.getStatistics().totalDropped, uint64_t(dropped));
    QCOMPARE(reasons, dropped);
    QCOMPARE(log.count("Frame dropped by smart drop policy"), dropped);
}

void tst_FrameQueue::ageRuleOnOldItem()
{
    FrameQueueConfig c = config(10, true, true);
    c.smartDrop = true;
    // Turning the every-nth rule off leaves age as the one reason this item can be dropped.
    c.dropEveryNth = 0;
    c.maxFrameAgeMs = 100.0;
    FrameQueue queue(c);
    auto item = std::make_unique<FrameQueueItem>();
    item->frame = frameWithPts(1);
    // Backdates the item by 200 ms, twice the allowed age. The stamp has to be in steady-clock
    // nanoseconds, the unit the queue measures age against; going in through enqueueItem keeps
    // this stamp.
    item->enqueueTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            (std::chrono::steady_clock::now() - std::chrono::milliseconds(200)).time_since_epoch())
                            .count();
    QCOMPARE(queue.enqueueItem(std::move(item)), 0);
    QCOMPARE(queue.size(), uint64_t(0));
    QCOMPARE(queue.getStatistics().totalDropped, uint64_t(1));
    QCOMPARE(queue.enqueueItem(nullptr), int(av::InvalidParameter));
}

void tst_FrameQueue::emptyFrameIsRefused()
{
    // The queue is made before the capture, so its creation line, logged at DEBUG, does not spoil
    // the check for an empty log.
    FrameQueue queue(config(2, true, true));
    LogCapture log(DEBUG);
    av::AVFramePtr none;
    QCOMPARE(queue.enqueue(none), int(av::InvalidParameter));
    QVERIFY(log.lines().empty());
}

void tst_FrameQueue::enqueueTimesOut()
{
    LogCapture log(INFO);
    // One place and no dropping: the second enqueue can only wait, and with no consumer it must
    // run into the 50 ms limit.
    FrameQueueConfig c = config(1, false, false);
    c.enqueueTimeoutMs = 50;
    FrameQueue queue(c);
    auto first = frameWithPts(1);
    QCOMPARE(queue.enqueue(first), 0);
    auto second = frameWithPts(2);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(queue.enqueue(second), int(av::Timeout));
    // The 5 ms of slack allows for rounding between the queue's clock and this timer.
    QVERIFY2(timer.elapsed() >= 45, qPrintable(QString::number(timer.elapsed())));
    // The frame is used up on a time-out too, so a producer cannot retry with the same pointer.
    QVERIFY(!second);
    QCOMPARE(log.count("Enqueue timeout"), 1);
    // Capturing from INFO keeps out the DEBUG creation line, which makes the warning the first
    // entry.
    QCOMPARE(log.lines()[0].level, int(WARN));
    QCOMPARE(drain(queue), QStringLiteral("1"));
}

void tst_FrameQueue::waitingProducerGetsRoom()
{
    FrameQueueConfig c = config(1, false, false);
    // Ten seconds is a ceiling for a slow machine, not an expected wait; the test ends as soon as
    // the two threads have met.
    c.enqueueTimeoutMs = 10000;
    FrameQueue queue(c);
    auto first = frameWithPts(1);
    QCOMPARE(queue.enqueue(first), 0);
    av::AVFramePtr taken;
    std::thread consumer([&] { taken = queue.dequeue(10000); });
    auto second = frameWithPts(2);
    const int result = queue.enqueue(second);
    // Joining before the checks matters twice: the consumer writes taken, and a failed check
    // returns at once, which would destroy a joinable thread and terminate the program.
    consumer.join();
    // 0, not 32: the consumer made room before the time-out.
    QCOMPARE(result, 0);
    QVERIFY(taken);
    QCOMPARE(taken->pts, int64_t(1));
    QCOMPARE(drain(queue), QStringLiteral("2"));
}

void tst_FrameQueue::dequeueTimesOut()
{
    FrameQueue queue(config(2, true, true));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!queue.dequeue(100));
    QVERIFY2(timer.elapsed() >= 95, qPrintable(QString::number(timer.elapsed())));

    // A frame that arrives while the consumer waits wakes it.
    av::AVFramePtr taken;
    std::thread consumer([&] { taken = queue.dequeue(10000); });
    auto frame = frameWithPts(7);
    const int result = queue.enqueue(frame);
    consumer.join();
    QCOMPARE(result, 0);
    QVERIFY(taken);
    QCOMPARE(taken->pts, int64_t(7));
}

void tst_FrameQueue::itemFieldsAndHooks()
{
    FrameQueue queue(config(4, true, true));
    int64_t seenPts = 0, seenDts = 0;
    int seenPriority = 0;
    bool seenKey = false;
    int enqueued = 0, dequeued = 0;
    // The hook copies the fields out because the item itself moves on with the queue.
    queue.onEnqueued = [&](const FrameQueueItem& item) {
        ++enqueued;
        seenPts = item.pts;
        seenDts = item.dts;
        seenPriority = item.priority;
        seenKey = item.isKeyFrame;
    };
    queue.onDequeued = [&](const FrameQueueItem&) { ++dequeued; };
    auto frame = frameWithPts(1);
    QCOMPARE(queue.enqueue(frame, 9), 0);
    QCOMPARE(seenPts, int64_t(1));
    QCOMPARE(seenDts, int64_t(0));
    QCOMPARE(seenPriority, 9);
    QVERIFY(seenKey);
    auto out = queue.dequeue(0);
    QVERIFY(out);
    QCOMPARE(out->width, 4);
    QCOMPARE(enqueued, 1);
    QCOMPARE(dequeued, 1);
    auto more = frameWithPts(2);
    QCOMPARE(queue.enqueue(more), 0);
    queue.clear();
    QCOMPARE(queue.size(), uint64_t(0));
}

void tst_FrameQueue::statistics_data()
{
    QTest::addColumn<bool>("collect");
    QTest::newRow("collected") << true;
    QTest::newRow("not collected") << false;
}

void tst_FrameQueue::statistics()
{
    QFETCH(bool, collect);
    // Four frames for three places with drop-newest: the fourth is lost, so 3 are enqueued and the
    // peak is 3. One dequeue then leaves 2.
    FrameQueueConfig c = config(3, true, false);
    c.collectStats = collect;
    FrameQueue queue(c);
    for (int pts = 1; pts <= 4; ++pts) {
        auto frame = frameWithPts(pts);
        QCOMPARE(queue.enqueue(frame), 0);
    }
    QVERIFY(queue.dequeue(0));
    const auto stats = queue.getStatistics();
    QCOMPARE(stats.totalDropped, uint64_t(1)); // counted either way
    QCOMPARE(stats.totalEnqueued, uint64_t(collect ? 3 : 0));
    QCOMPARE(stats.totalDequeued, uint64_t(collect ? 1 : 0));
    QCOMPARE(stats.peakSize, uint64_t(collect ? 3 : 0));
    // Without collection this reads 0 although two frames are still queued, so it cannot stand in
    // for size().
    QCOMPARE(stats.currentSize, uint64_t(collect ? 2 : 0));
    QVERIFY(stats.maxLatencyMs >= stats.averageLatencyMs);
    QVERIFY(stats.lastUpdateTime > 0);
}

void tst_FrameQueue::recorderConfigurationDropsOldest()
{
    // The video recorder's configuration: 30 frames, oldest dropped.
    FrameQueueConfig c;
    c.maxSize = 30;
    c.dropWhenFull = true;
    c.dropOldestWhenFull = true;
    c.enqueueTimeoutMs = 1000;
    c.collectStats = true;
    c.smartDrop = false;
    c.maxFrameAgeMs = 100.0;
    c.dropEveryNth = 2;
    FrameQueue queue(c);
    std::thread producer([&] {
        for (int pts = 1; pts <= 100; ++pts) {
            auto frame = frameWithPts(pts);
            queue.enqueue(frame);
        }
    });
    // With no consumer running, the outcome is fixed once the producer is done: 100 frames less 30
    // places gives 70 drops, and the oldest survivor is 71.
    producer.join();
    QCOMPARE(queue.size(), uint64_t(30));
    QCOMPARE(queue.getStatistics().totalDropped, uint64_t(70));
    QCOMPARE(queue.dequeue(0)->pts, int64_t(71));
}

void tst_FrameQueue::lifetimeLines()
{
    LogCapture log(DEBUG);
    {
        // The inner scope makes the destructor run while the capture is still listening, so its
        // lines can be read below.
        FrameQueue queue(config(7, true, true));
        auto frame = frameWithPts(1);
        QCOMPARE(queue.enqueue(frame), 0);
    }
    QStringList texts;
    for (const auto& line : log.lines()) {
        QCOMPARE(line.level, int(DEBUG));
        texts << QString::fromStdString(LogCapture::messageOf(line.text));
    }
    // The destructor clears what is left.
    QCOMPARE(texts, (QStringList{"FrameQueue created with max size: 7", "Frame queue cleared", "FrameQueue destroyed"}));
}

// No GUI is needed, so a core application is enough. The test class is declared in this .cpp,
// which is why its moc output is included after it.
QTEST_GUILESS_MAIN(tst_FrameQueue)
#include "tst_FrameQueue.moc"
