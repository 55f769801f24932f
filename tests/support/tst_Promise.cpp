/*
 * Checks how a QPromise made from a QFuture settles, and how its value or rejection reason travels
 * through then(), fail(), finally() and all(). Most tests start a task with QtConcurrent, wrap its
 * future with QtPromise::resolve() and attach continuations that write to captured locals. Those
 * locals are compared after wait() or a QTRY macro has let the continuations run, so they have to
 * outlive the chain. Where timing itself is tested, a QFutureInterface driven by hand replaces the
 * task.
 */
#include "support/Promise.h"

#include <QException>
#include <QFutureInterface>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

#include <stdexcept>

using QtPromise::QPromise;

namespace {

// QtConcurrent carries an exception to the waiting side by calling clone() in the worker and
// raise() on the copy. Without both overrides the base versions would copy and throw a plain
// QException, losing the type and the text that the tests compare.
class TaskError : public QException
{
public:
    void raise() const override { throw *this; }
    TaskError *clone() const override { return new TaskError(*this); }
    const char *what() const noexcept override { return "task error"; }
};

// Has no base class, so a handler taking const std::exception & can't match it and it falls
// through to the handler without a parameter.
struct NotAnException
{
    int value = 0;
};

// Builds a finished future that holds no result, without starting a thread. The future shares its
// state with the interface, so it stays valid after the local interface is gone.
QFuture<int> canceledFuture()
{
    QFutureInterface<int> fi;
    fi.reportStarted();
    fi.cancel();
    fi.reportFinished();
    return fi.future();
}

// T can't be deduced from the argument and must be named by the caller. The reason is rethrown
// inside the task, so it should derive from QException to keep its type on the way out.
template <typename T>
QPromise<T> rejected(std::exception_ptr reason)
{
    return QtPromise::resolve(QtConcurrent::run([reason]() -> T { std::rethrow_exception(reason); }));
}

// The promise may still be pending on return, since the value comes from a pool thread.
QPromise<int> fulfilled(int v)
{
    return QtPromise::resolve(QtConcurrent::run([v] { return v; }));
}

} // namespace

class tst_Promise : public QObject
{
    Q_OBJECT

private slots:
    void resolveOutcome_data();
    void resolveOutcome();
    void continuationsRunQueuedOnGuiThread();
    void thenReturnShapes();
    void thenThrowRejects();
    void failMatching_data();
    void failMatching();
    void failPassesValueThrough();
    void finallyKeepsOutcome_data();
    void finallyKeepsOutcome();
    void allKeepsOrder();
    void allRejectsOnFirstFailure();
    void allOfNothing();
    void chainKeepsItselfAlive();
    void voidPromise();
};

// What a promise made from a future settles to.
void tst_Promise::resolveOutcome_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("fulfilledExpected");
    QTest::addColumn<QString>("reason");
    QTest::newRow("value") << 0 << true << QString();
    QTest::newRow("QException in task") << 1 << false << "task error";
    QTest::newRow("std exception in task") << 2 << false << "unhandled";
    QTest::newRow("cancelled") << 3 << false << "canceled";
}

void tst_Promise::resolveOutcome()
{
    QFETCH(int, kind);
    QFETCH(bool, fulfilledExpected);
    QFETCH(QString, reason);

    QFuture<int> future;
    switch (kind) {
    case 0: future = QtConcurrent::run([] { return 42; }); break;
    case 1: future = QtConcurrent::run([]() -> int { throw TaskError(); }); break;
    case 2: future = QtConcurrent::run([]() -> int { throw std::runtime_error("boom"); }); break;
    default: future = canceledFuture(); break;
    }

    // Stays -1 when the promise is rejected, because then() is skipped; the comparison with 42 is
    // then false, as those rows expect.
    int value = -1;
    QString caught;
    // The handlers go from specific to general: QUnhandledException is itself a std::exception, so
    // the last handler would take it if placed first. A handler's return value fulfils the rest of
    // the chain. In the cancelled row the second handler sets "canceled" and returns -3, and the
    // third doesn't run.
    auto p = QtPromise::resolve(future)
                 .then([&](int v) { value = v; return v; })
                 .fail([&](const QUnhandledException &) { caught = "unhandled"; return -2; })
                 .fail([&](const QtPromise::QPromiseCanceledException &) { caught = "canceled"; return -3; })
                 .fail([&](const std::exception &e) { caught = QString::fromLatin1(e.what()); return -4; });
    p.wait();
    // Holds for the failing rows too, since a handled rejection turns into a fulfilled promise.
    QVERIFY(p.isFulfilled());
    QCOMPARE(value == 42, fulfilledExpected);
    QCOMPARE(caught, reason);
}

void tst_Promise::continuationsRunQueuedOnGuiThread()
{
    auto source = fulfilled(1);
    // Settles the source before then() is attached, which is the case where an inline call would
    // be tempting.
    source.wait();
    QVERIFY(source.isFulfilled());

    QThread *ranOn = nullptr;
    bool chainedFirst = false;
    // Set after then() has returned. The continuation copies it into chainedFirst, so true there
    // proves that the call came later.
    bool returned = false;
    source.then([&](int) {
        ranOn = QThread::currentThread();
        chainedFirst = returned;
    });
    // Even on a settled promise, then() must not run the continuation inline.
    returned = true;
    QVERIFY(ranOn == nullptr);
    // Spins the event loop, which is what delivers the queued continuation.
    QTRY_VERIFY(ranOn != nullptr);
    QCOMPARE(ranOn, qApp->thread());
    QVERIFY(chainedFirst);
}

void tst_Promise::thenReturnShapes()
{
    QString text;
    // The value goes 2, 20, "20", then nothing, and the last step starts a new chain that gives 7
    // + 1 = 8.
    auto p = fulfilled(2)
                 .then([](int v) { return v * 10; })                           // value
                 .then([](int v) { return QString::number(v); })               // other type
                 .then([&](const QString &s) { text = s; })                    // void
                 .then([]() { return fulfilled(7).then([](int v) { return v + 1; }); });  // promise
    // A promise returned from a continuation is unwrapped, so the type isn't
    // QPromise<QPromise<int>>.
    static_assert(std::is_same_v<decltype(p), QPromise<int>>);
    int last = 0;
    p.then([&](int v) { last = v; }).wait();
    QCOMPARE(text, QStringLiteral("20"));
    QCOMPARE(last, 8);
}

void tst_Promise::thenThrowRejects()
{
    // Starts true and is cleared by the continuation that must not run after the throw.
    bool skipped = true;
    QString reason;
    auto p = fulfilled(1)
                 .then([](int) -> int { throw std::logic_error("from continuation"); })
                 .then([&](int) { skipped = false; })
                 .fail([&](const std::exception &e) { reason = QString::fromLatin1(e.what()); });
    p.wait();
    QVERIFY(skipped);
    QCOMPARE(reason, QStringLiteral("from continuation"));
}

// Which handler takes which reason; a reason of another type passes on.
void tst_Promise::failMatching_data()
{
    QTest::addColumn<int>("reasonKind");
    QTest::addColumn<QString>("handledBy");
    QTest::newRow("derived std exception") << 0 << "std::exception";
    QTest::newRow("exact type") << 1 << "logic_error";
    QTest::newRow("not an exception") << 2 << "catch-all";
}

void tst_Promise::failMatching()
{
    QFETCH(int, reasonKind);
    QFETCH(QString, handledBy);
    std::exception_ptr reason = reasonKind == 0   ? std::make_exception_ptr(std::runtime_error("r"))
                                : reasonKind == 1 ? std::make_exception_ptr(std::logic_error("l"))
                                                  : std::make_exception_ptr(NotAnException{5});
    QString got;
    // Tasks that throw something not derived from QException arrive as
    // QUnhandledException, so the reasons are injected through a continuation.
    auto injected = fulfilled(0).then([reason](int) -> int { std::rethrow_exception(reason); });
    // A runtime_error isn't a logic_error, so the first handler passes it on and the second takes
    // it. Once a handler has returned, the later ones see a fulfilled promise and can't overwrite
    // the recorded name.
    injected
        .fail([&](const std::logic_error &) { got = "logic_error"; return 1; })
        .fail([&](const std::exception &) { got = "std::exception"; return 2; })
        .fail([&]() { got = "catch-all"; return 3; })
        .wait();
    QCOMPARE(got, handledBy);
}

void tst_Promise::failPassesValueThrough()
{
    int value = 0;
    bool failed = false;
    // This handler would accept any reason, so its silence shows that a fulfilled promise bypasses
    // fail().
    fulfilled(5).fail([&]() { failed = true; return 0; }).then([&](int v) { value = v; }).wait();
    QVERIFY(!failed);
    QCOMPARE(value, 5);
}

void tst_Promise::finallyKeepsOutcome_data()
{
    QTest::addColumn<bool>("reject");
    QTest::newRow("fulfilled") << false;
    QTest::newRow("rejected") << true;
}

void tst_Promise::finallyKeepsOutcome()
{
    QFETCH(bool, reject);
    auto source = reject ? rejected<int>(std::make_exception_ptr(TaskError())) : fulfilled(9);
    bool ran = false;
    auto p = source.finally([&] { ran = true; });
    p.wait();
    QVERIFY(ran);
    QCOMPARE(p.isRejected(), reject);
    // Remains 0 for the rejected row: finally() passes the reason on, then() is skipped and the
    // empty handler ends the chain.
    int value = 0;
    p.then([&](int v) { value = v; }).fail([](const std::exception &) {}).wait();
    QCOMPARE(value, reject ? 0 : 9);
}

void tst_Promise::allKeepsOrder()
{
    // The first finishes last.
    QFutureInterface<int> slow;
    // Keeps the first promise pending until the test reports its result below.
    slow.reportStarted();
    QVector<QPromise<int>> promises{QtPromise::resolve(slow.future()), fulfilled(2), fulfilled(3)};
    QVector<int> values;
    auto p = QtPromise::all(promises).then([&](const QVector<int> &v) { values = v; });
    // Both later promises are settled here while the combined one must still wait for the first.
    QTRY_VERIFY(promises.at(1).isFulfilled() && promises.at(2).isFulfilled());
    QVERIFY(p.isPending());
    const int one = 1;
    // Stores the result and finishes in one call. Completion order is 2, 3, 1, yet the values must
    // come out as 1, 2, 3.
    slow.reportFinished(&one);
    p.wait();
    QCOMPARE(values, (QVector<int>{1, 2, 3}));
}

void tst_Promise::allRejectsOnFirstFailure()
{
    QString reason;
    bool fulfilledAll = false;
    QtPromise::all(QVector<QPromise<int>>{fulfilled(1), rejected<int>(std::make_exception_ptr(TaskError()))})
        .then([&](const QVector<int> &) { fulfilledAll = true; })
        .fail([&](const std::exception &e) { reason = QString::fromLatin1(e.what()); })
        .wait();
    QVERIFY(!fulfilledAll);
    QCOMPARE(reason, QStringLiteral("task error"));
}

void tst_Promise::allOfNothing()
{
    // A start value of -1 tells "continuation did not run" from "ran with an empty vector".
    int count = -1;
    QtPromise::all(QVector<QPromise<int>>{}).then([&](const QVector<int> &v) { count = v.size(); }).wait();
    QCOMPARE(count, 0);
}

void tst_Promise::chainKeepsItselfAlive()
{
    int value = 0;
    {
        // Nothing of the chain is kept by the caller.
        QtPromise::resolve(QtConcurrent::run([] { return 11; })).then([&](int v) { value = v; });
    }
    // Polls the event loop and also keeps the captured local in scope until the continuation has
    // written it.
    QTRY_COMPARE(value, 11);
}

void tst_Promise::voidPromise()
{
    int calls = 0;
    QPromise<void> p = QtPromise::resolve(QtConcurrent::run([] {}));
    p.then([&] { ++calls; }).finally([&] { ++calls; }).wait();
    // One call comes from then() and one from finally().
    QCOMPARE(calls, 2);

    bool handled = false;
    // Matching on TaskError itself shows that a void task keeps the exact exception type.
    QtPromise::resolve(QtConcurrent::run([] { throw TaskError(); }))
        .fail([&](const TaskError &) { handled = true; })
        .wait();
    QVERIFY(handled);
}

// No widgets are used, so a QCoreApplication is enough to run the queued continuations.
QTEST_GUILESS_MAIN(tst_Promise)
#include "tst_Promise.moc"
