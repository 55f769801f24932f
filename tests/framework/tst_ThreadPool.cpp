/*
 * Tests how a thread pool limits its configuration, clears its queues and shuts down. A derived
 * class reaches into the protected state to queue tasks, add a worker and mark the pool as
 * running, so the shutdown paths can be reached without submitting work through the pool. Tasks
 * are pushed first, then the state is set and a worker started, and stop or shutdown is judged by
 * task status, counters and log lines. A special sink forces the time-out path by changing the
 * state from within a log call.
 */
#include "framework/utils/ThreadPool.h"

#include "framework/LogCapture.h"

#include <QElapsedTimer>
#include <QTest>

using namespace av::utils;

namespace {

// Gives tests the hands a running pool would have: tasks in the queues, a
// worker thread, and the running state.
class TestPool : public ThreadPool {
public:
    using ThreadPool::ThreadPool;

    // Puts a task straight into one of the two queues, whichever one the configuration uses, so a
    // test can also fill the queue that should be ignored. The returned pointer shares the task,
    // which lets the test read its status after the pool has let go of it.
    TaskPtr push(int priority, std::function<void()> fn = {}, bool intoFifo = false)
    {
        auto task = std::make_shared<Task>();
        task->info.priority = priority;
        task->function = std::move(fn);
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (intoFifo)
            taskQueue_.push_back(task);
        else
            priorityQueue_.push(task);
        return task;
    }

    // The tests use 2 for a running pool, while state() gives 0 for a fresh or stopped one.
    // Without this, stop returns at once and leaves the tasks alone.
    void markRunning() { state_ = 2; }

    // A worker that runs queued tasks until stop is requested.
    void addWorker()
    {
        workers_.emplace_back([this] {
            std::unique_lock<std::mutex> lock(queueMutex_);
            for (;;) {
                // The wait gives up the lock while asleep and tests the condition again on waking,
                // so a spurious wake-up does no harm.
                taskAvailable_.wait(lock, [this] {
                    return stopRequested_ || !(config_.usePriorityQueue ? priorityQueue_.empty() : taskQueue_.empty());
                });
                const bool empty = config_.usePriorityQueue ? priorityQueue_.empty() : taskQueue_.empty();
                // Stop alone does not end the worker; the queue has to be empty as well. Tasks
                // still queued at that point are run unless the pool has cancelled them first.
                if (empty && stopRequested_)
                    return;
                TaskPtr task;
                if (config_.usePriorityQueue) {
                    task = priorityQueue_.top();
                    priorityQueue_.pop();
                } else {
                    task = taskQueue_.front();
                    taskQueue_.pop_front();
                }
                // The task runs without the lock, so others can push or request a stop in the
                // meantime. The lock is taken again before the next look at the queues.
                lock.unlock();
                if (task->function)
                    task->function();
                task->info.status = TaskStatus::Completed;
                lock.lock();
                // Sent after each task, not just the last, so whoever waits on it has to check for
                // itself whether work remains.
                allTasksDone_.notify_all();
            }
        });
    }

    void setStateFromOutside(int s) { state_ = s; }
};

// Puts the pool back into a non-zero state as soon as stop has finished, as
// another thread racing with shutdown would.
class RestartingSink : public LogSink {
public:
    // The pool is not owned and must outlive the sink's registration with the logger.
    explicit RestartingSink(TestPool* pool)
        : pool_(pool)
    {
    }
    // Runs inside the pool's own log call, so the state changes after the stop has been reported
    // but before shutdown can go on to look at it.
    void write(int, const std::string& line) override
    {
        if (LogCapture::messageOf(line) == "Thread pool stopped")
            pool_->setStateFromOutside(2);
    }

private:
    TestPool* pool_;
};

ThreadPoolConfig recorderConfig()
{
    ThreadPoolConfig c;
    c.minThreads = 2;
    c.maxThreads = 8;
    c.usePriorityQueue = true;
    c.name = "ThreadPool";
    return c;
}

} // namespace

class tst_ThreadPool : public QObject {
    Q_OBJECT

private slots:
    void clamping_data();
    void clamping();
    void freshPoolIsSilent();
    void stopOnStoppedPool_data();
    void stopOnStoppedPool();
    void clearPendingTasks_data();
    void clearPendingTasks();
    void stopWithoutWaitingCancels();
    void stopWaitsForTasks();
    void shutdownTimeout_data();
    void shutdownTimeout();
};

void tst_ThreadPool::clamping_data()
{
    QTest::addColumn<quint64>("minIn");
    QTest::addColumn<quint64>("maxIn");
    QTest::addColumn<quint64>("minOut");
    QTest::addColumn<quint64>("maxOut");
    QTest::newRow("min above max") << quint64(5) << quint64(3) << quint64(3) << quint64(3);
    QTest::newRow("zero min") << quint64(0) << quint64(8) << quint64(1) << quint64(8);
    // Shows the order of the two limits: the minimum is first brought down to the maximum, 0, and
    // then raised to at least 1. It therefore ends above the maximum, which stays 0.
    QTest::newRow("both zero") << quint64(0) << quint64(0) << quint64(1) << quint64(0);
    QTest::newRow("recorder values") << quint64(2) << quint64(8) << quint64(2) << quint64(8);
}

void tst_ThreadPool::clamping()
{
    QFETCH(quint64, minIn);
    QFETCH(quint64, maxIn);
    QFETCH(quint64, minOut);
    QFETCH(quint64, maxOut);
    ThreadPoolConfig c = recorderConfig();
    c.minThreads = minIn;
    c.maxThreads = maxIn;
    ThreadPool pool(c);
    QCOMPARE(quint64(pool.config().minThreads), minOut);
    QCOMPARE(quint64(pool.config().maxThreads), maxOut);
    QCOMPARE(pool.config().name, std::string("ThreadPool"));
    QCOMPARE(pool.state(), 0);
    // Statistics start from the very moment of creation, so the two times must be equal and not
    // merely close.
    QCOMPARE(pool.statsStartTime(), pool.createdAt());
}

void tst_ThreadPool::freshPoolIsSilent()
{
    LogCapture log(DEBUG);
    {
        auto pool = std::make_unique<ThreadPool>(recorderConfig());
    }
    // The destructor's shutdown finds the pool stopped: no stop line, and no
    // polling (which would end in the time-out line).
    QVERIFY(log.lines().empty());
}

void tst_ThreadPool::stopOnStoppedPool_data()
{
    QTest::addColumn<bool>("wait");
    QTest::newRow("waiting") << true;
    QTest::newRow("not waiting") << false;
}

void tst_ThreadPool::stopOnStoppedPool()
{
    QFETCH(bool, wait);
    LogCapture log(DEBUG);
    TestPool pool(recorderConfig());
    auto task = pool.push(1);
    // Asking a stopped pool to stop succeeds but does nothing: the queued task stays pending, no
    // cancellation is counted and no line is logged, whether or not waiting was asked for.
    QCOMPARE(pool.stop(wait), 0);
    QCOMPARE(pool.state(), 0);
    QCOMPARE(task->info.status, TaskStatus::Pending);
    QCOMPARE(pool.cancelledTasks(), uint64_t(0));
    QVERIFY(log.lines().empty());
}

void tst_ThreadPool::clearPendingTasks_data()
{
    QTest::addColumn<bool>("usePriority");
    QTest::newRow("priority heap") << true;
    QTest::newRow("fifo") << false;
}

void tst_ThreadPool::clearPendingTasks()
{
    QFETCH(bool, usePriority);
    LogCapture log(INFO);
    ThreadPoolConfig c = recorderConfig();
    c.usePriorityQueue = usePriority;
    TestPool pool(c);

    // Clearing an empty queue still logs its line, with a count of 0.
    pool.clearPendingTasks();
    QCOMPARE(log.count("Cleared 0 pending tasks"), 1);
    QCOMPARE(pool.cancelledTasks(), uint64_t(0));

    // Two tasks go into the queue the configuration selects and one into the other. With the heap
    // in use, selected1 and selected2 are in the heap and other is in the FIFO, so two are
    // cancelled and one stays.
    auto selected1 = pool.push(1, {}, !usePriority);
    auto selected2 = pool.push(5, {}, !usePriority);
    auto other = pool.push(3, {}, usePriority);
    pool.clearPendingTasks();
    QCOMPARE(log.count("Cleared 2 pending tasks"), 1);
    QCOMPARE(pool.cancelledTasks(), uint64_t(2));
    QCOMPARE(selected1->info.status, TaskStatus::Cancelled);
    QCOMPARE(selected2->info.status, TaskStatus::Cancelled);
    // Only the queue the configuration selects is emptied.
    QCOMPARE(other->info.status, TaskStatus::Pending);
}

void tst_ThreadPool::stopWithoutWaitingCancels()
{
    LogCapture log(INFO);
    TestPool pool(recorderConfig());
    auto a = pool.push(1);
    auto b = pool.push(2);
    pool.markRunning();
    pool.addWorker(); // finds tasks only if it wins the race; either way stop ends it
    QCOMPARE(pool.shutdown(1000), 0);
    QCOMPARE(pool.state(), 0);
    QCOMPARE(log.count("Thread pool stopped"), 1);
    QCOMPARE(log.count("Thread pool shutdown timeout, forcing termination"), 0);
    // The worker may finish none, one or both tasks before the stop, so no fixed number can be
    // expected. What must hold is that the counter agrees with the tasks that ended up cancelled.
    const int cancelled = int(a->info.status == TaskStatus::Cancelled) + int(b->info.status == TaskStatus::Cancelled);
    QCOMPARE(uint64_t(cancelled), pool.cancelledTasks());
}

void tst_ThreadPool::stopWaitsForTasks()
{
    LogCapture log(INFO);
    TestPool pool(recorderConfig());
    // Atomic because the worker thread increments it while the test thread reads it.
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i)
        pool.push(i, [&] { ++ran; });
    pool.markRunning();
    pool.addWorker();
    // Waiting means the three queued tasks are run rather than cancelled, so nothing is counted as
    // cancelled and no clearing line appears.
    QCOMPARE(pool.stop(true), 0);
    QCOMPARE(ran.load(), 3);
    QCOMPARE(pool.cancelledTasks(), uint64_t(0));
    QCOMPARE(pool.state(), 0);
    QCOMPARE(log.count("Cleared 0 pending tasks"), 0);
    QCOMPARE(log.count("Thread pool stopped"), 1);
}

void tst_ThreadPool::shutdownTimeout_data()
{
    QTest::addColumn<int>("timeoutMs");
    // With a limit of 0 the forced path must be taken straight away instead of waiting without
    // end.
    QTest::newRow("zero") << 0;
    QTest::newRow("50 ms") << 50;
}

void tst_ThreadPool::shutdownTimeout()
{
    QFETCH(int, timeoutMs);
    LogCapture log(INFO);
    TestPool pool(recorderConfig());
    // Once stop has logged its line the sink sets the state back to 2. Shutdown then never sees 0
    // while it polls, so it has to reach its limit and force the state.
    auto sink = std::make_unique<RestartingSink>(&pool);
    LogSink* raw = sink.get();
    Logger::instance().addSink(std::move(sink));
    pool.markRunning();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(pool.shutdown(timeoutMs), 0);
    const qint64 elapsed = timer.elapsed();
    // Taken out before the remaining checks, since a failed check returns and would leave a
    // registered sink pointing at a destroyed pool. The returned owner is dropped at once, which
    // deletes the sink.
    Logger::instance().removeSink(raw);
    // One millisecond of slack, because elapsed() gives whole milliseconds.
    QVERIFY(elapsed >= timeoutMs - 1);
    QCOMPARE(pool.state(), 0);
    QCOMPARE(log.count("Thread pool shutdown timeout, forcing termination"), 1);
}

QTEST_GUILESS_MAIN(tst_ThreadPool)
#include "tst_ThreadPool.moc"
