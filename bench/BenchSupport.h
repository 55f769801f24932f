#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSurfaceFormat>
#include <QTimer>

#include <functional>

// Shared by the benchmarks that run the player's widgets.
namespace bench {

// The video widget's tip draws with fixed-function GL: a compatibility
// context, asked for before the application object exists.
inline void useCompatibilityGl()
{
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    QSurfaceFormat::setDefaultFormat(format);
}

// The waits wait in a real event loop: spinning processEvents() would burn
// the CPU that the benchmark measures.

// Polls pred every pollMs until it holds or timeoutMs has passed; returns pred().
inline bool waitFor(const std::function<bool()> &pred, int timeoutMs, int pollMs = 10)
{
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred() || t.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(pollMs);
    if (!pred())
        loop.exec();
    return pred();
}

// Lets the event loop run for ms.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace bench
