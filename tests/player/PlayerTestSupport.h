#pragma once

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

// Keeps the engine's per-packet debug lines and FFmpeg's stream dumps out of
// the test output; warnings still show.
inline void quietPlayerLogs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    av_log_set_level(AV_LOG_ERROR);
}

// Watches how far this process's resident memory rises from now on: the
// kernel's high-water mark is reset at construction (Linux).
class PeakMemoryWatch
{
public:
    PeakMemoryWatch()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        m_reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        m_startKb = statusKb("VmRSS:");
    }
    // False when the high-water mark could not be reset.
    bool valid() const { return m_reset && m_startKb > 0; }
    // Peak resident size since construction above the size then, in MiB.
    qint64 growthMb() const { return (statusKb("VmHWM:") - m_startKb) / 1024; }
    // A bound of `mb` for a plain or AddressSanitizer build, as it applies
    // to this build: ThreadSanitizer keeps several bytes of shadow for every
    // byte of memory touched.
    static qint64 boundMb(qint64 mb)
    {
#if defined(__SANITIZE_THREAD__)
        return mb * 5;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
        return mb * 5;
#endif
#endif
        return mb;
    }

private:
    static qint64 statusKb(const char *field)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith(field))
                return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }
    bool m_reset = false;
    qint64 m_startKb = -1;
};

// A FIFO at `path` and a writer for it on a thread of its own: once a reader
// opens the FIFO, the writer sends `bytes` and then keeps its end open (the
// reader sees no end of input) until the object goes. Without `bytes` no
// writer ever comes.
class FifoWriter
{
public:
    FifoWriter(const QString &path, const QByteArray &bytes, bool writer = true)
        : m_path(QFile::encodeName(path))
    {
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
        if (m_made && writer)
            m_thread = std::thread([this, bytes] { run(bytes); });
    }
    ~FifoWriter()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_cond.notify_all();
        if (m_thread.joinable()) {
            // A writer still waiting for a reader is let through by one.
            const int reader = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK);
            m_thread.join();
            if (reader >= 0)
                ::close(reader);
        }
        ::unlink(m_path.constData());
    }
    bool made() const { return m_made; }
    // Bytes the reader has taken so far.
    qint64 written() const { return m_written; }

private:
    bool released()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_release;
    }
    void run(const QByteArray &bytes)
    {
        const int fd = ::open(m_path.constData(), O_WRONLY);  // until a reader comes
        if (fd < 0)
            return;
        ::signal(SIGPIPE, SIG_IGN);  // a reader that goes is not this process's end
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        // Written as the reader takes it, and given up once released, so that
        // a reader that stops taking never holds this thread.
        qint64 at = 0;
        while (at < bytes.size() && !released()) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
            if (n < 0 && errno == EAGAIN)
                continue;
            if (n <= 0)
                break;
            at += n;
            m_written = at;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_release; });
        ::close(fd);
    }

    QByteArray m_path;
    bool m_made = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_release = false;  // guarded by m_mutex
    std::atomic<qint64> m_written{0};
};
