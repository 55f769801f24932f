#include "player/ThreadBase.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A worker that waits for its stop flag, optionally lingers after it, and
// counts its runs.
class Worker : public ThreadBase
{
public:
    explicit Worker(int lingerMs = 0)
        : m_lingerMs(lingerMs)
    {
    }
    ~Worker() override { stopAndJoin(); }

    std::atomic<int> runs{0};
    std::atomic<bool> ended{false};
    // Set as run() returns; outside the worker, so it can be read after the
    // worker is gone.
    std::atomic<bool> *endedOutside = nullptr;
    std::function<void()> body;

protected:
    void run() override
    {
        ++runs;
        if (body) {
            body();
            return;
        }
        while (!exitRequested())
            waitFor(1000);
        if (m_lingerMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_lingerMs));
        ended = true;
        if (endedOutside)
            *endedOutside = true;
    }

private:
    int m_lingerMs;
};

} // namespace

class tst_ThreadBase : public QObject
{
    Q_OBJECT

private slots:
    void startTwiceRunsOnce();
    void stopWakesTheWaitAndCallbackRuns();
    void destructorJoinsASlowWorker();
    void callbackFromWorkerMayDeleteOwnerSafely();
    void exceptionInRunIsContained();
};

void tst_ThreadBase::startTwiceRunsOnce()
{
    Worker w;
    w.start();
    w.start();
    QTRY_VERIFY(w.runs == 1);
    QVERIFY(w.isRunning());
    w.stop();
    w.join();
    QVERIFY(!w.isRunning());
    QCOMPARE(w.runs.load(), 1);
}

void tst_ThreadBase::stopWakesTheWaitAndCallbackRuns()
{
    Worker w;
    std::atomic<bool> called{false};
    w.setFinishedCallback([&] { called = true; });
    w.start();
    QTRY_VERIFY(w.runs == 1);
    w.stop();
    QTRY_VERIFY_WITH_TIMEOUT(called, 2000);  // the 1 s wait ended early
    w.join();
    QVERIFY(w.ended);
}

void tst_ThreadBase::destructorJoinsASlowWorker()
{
    std::atomic<bool> ended{false};
    auto w = std::make_unique<Worker>(800);  // longer than the 500 ms grace
    w->endedOutside = &ended;
    w->start();
    QTRY_VERIFY(w->runs == 1);
    w.reset();  // must not return before run() has
    QVERIFY(ended);
}

void tst_ThreadBase::callbackFromWorkerMayDeleteOwnerSafely()
{
    // Joining from the worker itself does nothing; the destructor on the
    // worker detaches instead of joining itself.
    auto *w = new Worker;
    std::atomic<bool> done{false};
    std::atomic<bool> started{false};  // start() has returned on this thread
    w->body = [&] {
        while (!started)
            std::this_thread::yield();
        w->join();
    };
    w->setFinishedCallback([&] {
        delete w;
        done = true;
    });
    w->start();
    started = true;
    QTRY_VERIFY_WITH_TIMEOUT(done, 2000);
}

void tst_ThreadBase::exceptionInRunIsContained()
{
    Worker w;
    std::atomic<bool> called{false};
    w.body = [] { throw std::runtime_error("boom"); };
    w.setFinishedCallback([&] { called = true; });
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(called, 2000);
    QTRY_VERIFY(!w.isRunning());
}

QTEST_GUILESS_MAIN(tst_ThreadBase)
#include "tst_ThreadBase.moc"
