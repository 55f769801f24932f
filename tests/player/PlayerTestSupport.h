#pragma once

#include <QFile>
#include <QLoggingCategory>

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
