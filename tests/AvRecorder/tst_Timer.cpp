#include "AvRecorder/basic/Timer.h"

#include "common/TestHelpers.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

class tst_Timer : public QObject {
    Q_OBJECT
private slots:
    void ticks_data();
    void ticks();
    void startingARunningTimerKeepsThePace();
    void boundedLatenessSkipsToTheTickDueNow();
};

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Start and end of every tick body, in ms after Timer::Start.
struct TickLog {
    std::mutex mutex;
    std::vector<double> starts;
    std::vector<double> ends;
    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(ends.size());
    }
};

} // namespace

void tst_Timer::ticks_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("ticks");      // ticks to wait for
    QTest::addColumn<int>("slowTick");   // this tick's body takes slowMs (-1: none)
    QTest::addColumn<int>("slowMs");
    QTest::addColumn<int>("stopAtTick"); // this tick's body stops the timer (-1: none)
    QTest::newRow("paced at 30 per second") << 30 << 8 << -1 << 0 << -1;
    QTest::newRow("overdue ticks catch up after a slow one") << 30 << 14 << 0 << 300 << -1;
    QTest::newRow("unpaced below a rate of 1") << 0 << 2000 << -1 << 0 << -1;
    QTest::newRow("stop inside a paced tick") << 30 << 4 << -1 << 0 << 3;
    QTest::newRow("stop inside an unpaced tick") << 0 << 4 << -1 << 0 << 3;
}

void tst_Timer::ticks()
{
    QFETCH(int, rate);
    QFETCH(int, ticks);
    QFETCH(int, slowTick);
    QFETCH(int, slowMs);
    QFETCH(int, stopAtTick);

    Timer timer;
    TickLog log;
    const Clock::time_point t0 = Clock::now();
    int n = 0;  // the timer's thread only
    timer.Start(rate, [&] {
        const double start = msSince(t0);
        if (n == slowTick)
            std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));  // a slow tick body
        if (n == stopAtTick)
            timer.Stop();
        ++n;
        std::lock_guard<std::mutex> lock(log.mutex);
        log.starts.push_back(start);
        log.ends.push_back(msSince(t0));
    });
    QVERIFY(TestHelpers::waitFor([&] { return log.count() >= ticks; }, 20000));
    timer.Stop();

    if (stopAtTick >= 0) {
        // Stopping from inside ended the loop right after that tick.
        QCOMPARE(log.count(), stopAtTick + 1);
        return;
    }
    if (rate < 1)
        return;  // no pacing to check: the ticks simply ran
    // Tick i is due round(1000 i / rate) ms after the start (at 30 per
    // second: 0, 33, 67, 100, 133 ...). Never early; late only by scheduling
    // noise: a tick runs when it is due
    // or, when overdue, as soon as the one before it ended.
    std::vector<double> lateness;
    for (int i = 0; i < ticks; ++i) {
        const double due = qRound(1000.0 * i / rate);
        QVERIFY2(log.starts[i] >= due - 1.0,
                 qPrintable(QString("tick %1 at %2 ms, due at %3 ms").arg(i).arg(log.starts[i]).arg(due)));
        const double ready = i == 0 ? due : std::max(due, log.ends[i - 1]);
        lateness.push_back(log.starts[i] - ready);
    }
    std::sort(lateness.begin(), lateness.end());
    QVERIFY2(lateness[lateness.size() / 2] < 12.0, qPrintable(QString::number(lateness[lateness.size() / 2])));
}

void tst_Timer::startingARunningTimerKeepsThePace()
{
    Timer timer;
    TickLog log;
    const Clock::time_point t0 = Clock::now();
    auto body = [&] {
        const double t = msSince(t0);
        std::lock_guard<std::mutex> lock(log.mutex);
        log.starts.push_back(t);
        log.ends.push_back(t);
    };
    timer.Start(20, body);
    QVERIFY(TestHelpers::waitFor([&] { return log.count() >= 6; }));
    const int before = log.count();
    timer.Start(20, body);  // counts again from now
    QVERIFY(TestHelpers::waitFor([&] { return log.count() >= before + 4; }));
    timer.Stop();
    // The ticks after the first one of the new count keep 50 ms apart
    // instead of running the old count's ticks back to back.
    for (int i = before + 1; i < before + 4; ++i)
        QVERIFY2(log.starts[i] - log.starts[i - 1] > 40.0,
                 qPrintable(QString("ticks %1 and %2 %3 ms apart").arg(i - 1).arg(i).arg(log.starts[i] - log.starts[i - 1])));
}

// A paced body that fell further behind than its bound goes on at the tick
// due now instead of running the missed ones back to back, and learns how
// many it skipped; no tick runs before its time.
void tst_Timer::boundedLatenessSkipsToTheTickDueNow()
{
    Timer timer;
    std::mutex mutex;
    std::vector<Timer::Tick> ticks;
    std::vector<double> starts;
    const Clock::time_point t0 = Clock::now();
    timer.Start(30, 2, [&](const Timer::Tick &tick) {
        const double start = msSince(t0);
        if (tick.index == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow tick body
        std::lock_guard<std::mutex> lock(mutex);
        ticks.push_back(tick);
        starts.push_back(start);
    });
    QVERIFY(TestHelpers::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return ticks.size() >= 6;
    }));
    timer.Stop();

    QCOMPARE(ticks[0].index, int64_t(0));
    QCOMPARE(ticks[0].skipped, int64_t(0));
    // Tick 9 is due at 300 ms: the ticks before it were missed.
    QVERIFY2(ticks[1].index >= 9, qPrintable(QString::number(ticks[1].index)));
    for (size_t i = 1; i < ticks.size(); ++i) {
        QCOMPARE(ticks[i].index, ticks[i - 1].index + 1 + ticks[i].skipped);
        const double due = qRound(1000.0 * double(ticks[i].index) / 30);
        QVERIFY2(starts[i] >= due - 1.0,
                 qPrintable(QString("tick %1 at %2 ms, due at %3 ms").arg(ticks[i].index).arg(starts[i]).arg(due)));
    }
}

QTEST_GUILESS_MAIN(tst_Timer)
#include "tst_Timer.moc"
