#pragma once

// Promises over QFuture: a future's outcome is handed to continuations chained
// with then / fail / finally, and every continuation runs queued on the GUI
// thread (the thread of QCoreApplication::instance()), never synchronously
// inside the call that chains it.
//
// Lifetime: a chain keeps itself alive. Each promise is a handle to a shared
// state; a state holds the callbacks of the promises chained on it, and each
// callback holds the state it settles. The root state is held by the
// QFutureWatcher that watches the future until the future finishes (or the
// application object goes).

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QVector>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace QtPromise {

// The reason of a promise made from a cancelled future (or from a finished
// future that holds no result).
class QPromiseCanceledException : public std::exception
{
public:
    const char *what() const noexcept override { return "promise canceled"; }
};

template <typename T>
class QPromise;

namespace detail {

// Queues f on the GUI thread. Without an application object there is no
// event loop to deliver to, so the continuation is dropped.
inline void postToGuiThread(std::function<void()> f)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

template <typename T>
struct ValueOf
{
    using type = T;
};
template <>
struct ValueOf<void>
{
    using type = std::monostate;
};

// Settled once; later settle calls are ignored. The value and reason are
// written before the status under the mutex and never change afterwards, so
// callbacks (which run after settlement) read them without the lock.
//
// Ownership runs downstream only: a state owns its callbacks, and a callback
// owns the states it settles, never the state it is registered on (that one
// is handed to it when it runs). A chain is therefore owned by whatever holds
// its root (the future's watcher) and has no cycles: a root that is dropped
// unsettled frees the whole chain.
template <typename T>
class State : public std::enable_shared_from_this<State<T>>
{
public:
    using Value = typename ValueOf<T>::type;
    using Callback = std::function<void(const State<T> &)>;
    enum class Status { Pending, Fulfilled, Rejected };

    void fulfill(Value value)
    {
        std::vector<Callback> callbacks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_status != Status::Pending)
                return;
            m_value = std::move(value);
            m_status = Status::Fulfilled;
            callbacks.swap(m_callbacks);
        }
        dispatch(std::move(callbacks));
    }

    void reject(std::exception_ptr reason)
    {
        std::vector<Callback> callbacks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_status != Status::Pending)
                return;
            m_reason = std::move(reason);
            m_status = Status::Rejected;
            callbacks.swap(m_callbacks);
        }
        dispatch(std::move(callbacks));
    }

    // cb runs queued on the GUI thread once the state is settled.
    void onSettled(Callback cb)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_status == Status::Pending) {
                m_callbacks.push_back(std::move(cb));
                return;
            }
        }
        std::vector<Callback> one;
        one.push_back(std::move(cb));
        dispatch(std::move(one));
    }

    Status status() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }

    // Only after settlement.
    const Value &value() const { return m_value; }
    std::exception_ptr reason() const { return m_reason; }

private:
    // The settled state stays alive until its queued callbacks have run.
    void dispatch(std::vector<Callback> callbacks)
    {
        auto self = this->shared_from_this();
        for (auto &cb : callbacks)
            postToGuiThread([self, cb = std::move(cb)]() { cb(*self); });
    }

    mutable std::mutex m_mutex;
    Status m_status = Status::Pending;
    Value m_value{};
    std::exception_ptr m_reason;
    std::vector<Callback> m_callbacks;
};

template <typename T>
using StatePtr = std::shared_ptr<State<T>>;

struct Access
{
    template <typename T>
    static const StatePtr<T> &state(const QPromise<T> &p)
    {
        return p.m_state;
    }
    template <typename T>
    static QPromise<T> make(StatePtr<T> state)
    {
        return QPromise<T>(std::move(state));
    }
};

template <typename R>
struct IsPromise : std::false_type
{
};
template <typename U>
struct IsPromise<QPromise<U>> : std::true_type
{
    using ValueType = U;
};

// The value type of the promise a continuation returning R produces.
template <typename R, bool = IsPromise<R>::value>
struct Unwrap
{
    using type = R;
};
template <typename R>
struct Unwrap<R, true>
{
    using type = typename IsPromise<R>::ValueType;
};

template <typename T>
void adopt(const StatePtr<T> &target, const StatePtr<T> &source)
{
    source->onSettled([target](const State<T> &settled) {
        if (settled.status() == State<T>::Status::Rejected)
            target->reject(settled.reason());
        else
            target->fulfill(settled.value());
    });
}

// Runs fn and settles target with what it returns: a value, nothing (void),
// or another promise whose outcome is adopted. An exception thrown by fn
// rejects target.
template <typename U, typename Fn>
void settleWith(const StatePtr<U> &target, Fn &&fn)
{
    using R = std::invoke_result_t<Fn>;
    try {
        if constexpr (IsPromise<R>::value) {
            R inner = fn();
            adopt<U>(target, Access::state(inner));
        } else if constexpr (std::is_void_v<R>) {
            fn();
            target->fulfill(typename State<U>::Value{});
        } else {
            target->fulfill(typename State<U>::Value(fn()));
        }
    } catch (...) {
        target->reject(std::current_exception());
    }
}

// Argument type of a callable's (non-generic) call operator.
template <typename F>
struct CallableTraits : CallableTraits<decltype(&F::operator())>
{
};
template <typename C, typename R, typename... A>
struct CallableTraits<R (C::*)(A...) const>
{
    using Args = std::tuple<A...>;
};
template <typename C, typename R, typename... A>
struct CallableTraits<R (C::*)(A...)>
{
    using Args = std::tuple<A...>;
};
template <typename R, typename... A>
struct CallableTraits<R (*)(A...)>
{
    using Args = std::tuple<A...>;
};
template <typename R, typename... A>
struct CallableTraits<R(A...)>
{
    using Args = std::tuple<A...>;
};

template <typename F>
using ArgsOf = typename CallableTraits<std::decay_t<F>>::Args;

} // namespace detail

template <typename T>
class QPromise
{
    using State = detail::State<T>;
    using Status = typename State::Status;

public:
    // Continuation on fulfilment; f takes const T& (nothing for void).
    template <typename F>
    auto then(F f) const
    {
        using R = std::conditional_t<std::is_void_v<T>, std::invoke_result<F>,
                                     std::invoke_result<F, const typename State::Value &>>;
        using U = typename detail::Unwrap<std::decay_t<typename R::type>>::type;
        auto next = std::make_shared<detail::State<U>>();
        m_state->onSettled([next, f](const State &settled) mutable {
            if (settled.status() == Status::Rejected) {
                next->reject(settled.reason());
                return;
            }
            if constexpr (std::is_void_v<T>)
                detail::settleWith<U>(next, [&f]() { return f(); });
            else
                detail::settleWith<U>(next, [&f, &settled]() { return f(settled.value()); });
        });
        return detail::Access::make<U>(next);
    }

    // Handler of a rejection. With a parameter const E&, it handles reasons of
    // type E or derived from it; other reasons pass on. Without a parameter,
    // it handles any reason. It returns the value that replaces the failure.
    template <typename F>
    QPromise<T> fail(F f) const
    {
        using Args = detail::ArgsOf<F>;
        static_assert(std::tuple_size<Args>::value <= 1, "fail handler takes at most one argument");
        auto next = std::make_shared<State>();
        m_state->onSettled([next, f](const State &settled) mutable {
            if (settled.status() == Status::Fulfilled) {
                next->fulfill(settled.value());
                return;
            }
            if constexpr (std::tuple_size<Args>::value == 0) {
                detail::settleWith<T>(next, [&f]() { return f(); });
            } else {
                using E = std::decay_t<std::tuple_element_t<0, Args>>;
                try {
                    std::rethrow_exception(settled.reason());
                } catch (const E &e) {
                    detail::settleWith<T>(next, [&f, &e]() { return f(e); });
                } catch (...) {
                    next->reject(settled.reason());
                }
            }
        });
        return QPromise<T>(next);
    }

    // f runs whatever the outcome; the result keeps this promise's outcome
    // unless f throws, which rejects it with what f threw.
    template <typename F>
    QPromise<T> finally(F f) const
    {
        auto next = std::make_shared<State>();
        m_state->onSettled([next, f](const State &settled) mutable {
            try {
                f();
            } catch (...) {
                next->reject(std::current_exception());
                return;
            }
            if (settled.status() == Status::Rejected)
                next->reject(settled.reason());
            else
                next->fulfill(settled.value());
        });
        return QPromise<T>(next);
    }

    bool isPending() const { return m_state->status() == Status::Pending; }
    bool isFulfilled() const { return m_state->status() == Status::Fulfilled; }
    bool isRejected() const { return m_state->status() == Status::Rejected; }

    // Processes events on the calling (GUI) thread until settled; for tests.
    const QPromise<T> &wait() const
    {
        while (isPending())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return *this;
    }

private:
    friend struct detail::Access;
    template <typename>
    friend class QPromise;

    explicit QPromise(detail::StatePtr<T> state)
        : m_state(std::move(state))
    {
    }

    detail::StatePtr<T> m_state;
};

// A promise of the future's outcome. The watcher lives on the GUI thread
// (created there by a queued call), so the settlement is delivered there. It
// holds the chain until the future finishes; as a child of the application
// object it cannot outlive it, even when the future never finishes.
template <typename T>
QPromise<T> resolve(const QFuture<T> &future)
{
    auto state = std::make_shared<detail::State<T>>();
    detail::postToGuiThread([state, future]() {
        auto *watcher = new QFutureWatcher<T>(QCoreApplication::instance());
        auto settle = [state, watcher]() {
            QFuture<T> f = watcher->future();
            watcher->disconnect();
            watcher->deleteLater();
            try {
                // Rethrows the exception the task stored (QException or
                // QUnhandledException).
                f.waitForFinished();
            } catch (...) {
                state->reject(std::current_exception());
                return;
            }
            if constexpr (std::is_void_v<T>) {
                if (f.isCanceled())
                    state->reject(std::make_exception_ptr(QPromiseCanceledException()));
                else
                    state->fulfill(std::monostate{});
            } else {
                if (f.isCanceled() || f.resultCount() == 0)
                    state->reject(std::make_exception_ptr(QPromiseCanceledException()));
                else
                    state->fulfill(f.result());
            }
        };
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, settle);
        watcher->setFuture(future);
    });
    return detail::Access::make<T>(state);
}

// Fulfils with the values in input order once all are fulfilled; the first
// rejection rejects.
template <typename T>
QPromise<QVector<T>> all(const QVector<QPromise<T>> &promises)
{
    auto next = std::make_shared<detail::State<QVector<T>>>();
    if (promises.isEmpty()) {
        next->fulfill(QVector<T>());
        return detail::Access::make<QVector<T>>(next);
    }
    struct Gather
    {
        QVector<T> values;
        int remaining = 0;
    };
    auto gather = std::make_shared<Gather>();
    gather->values.resize(promises.size());
    gather->remaining = promises.size();
    for (int i = 0; i < promises.size(); ++i) {
        // Callbacks all run on the GUI thread, so gather needs no lock.
        detail::Access::state(promises.at(i))->onSettled([next, gather, i](const detail::State<T> &settled) {
            if (settled.status() == detail::State<T>::Status::Rejected) {
                next->reject(settled.reason());
                return;
            }
            gather->values[i] = settled.value();
            if (--gather->remaining == 0)
                next->fulfill(gather->values);
        });
    }
    return detail::Access::make<QVector<T>>(next);
}

} // namespace QtPromise
