#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

// A folder that fills up after `bytes`, for outputs that must meet a full
// disk: a tmpfs of that size mounted on a temporary folder (the tests run as
// root), or, where mounting is refused, a limit on the size of every file
// this process writes (RLIMIT_FSIZE, with SIGXFSZ ignored so that the write
// fails with an error instead of ending the process) while the object lives.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes)
    {
        if (!m_dir.isValid())
            return;
        m_mounted = run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"),
                                                  m_dir.path()});
        if (m_mounted)
            return;
        getrlimit(RLIMIT_FSIZE, &m_savedLimit);
        const rlimit limit{rlim_t(bytes), m_savedLimit.rlim_max};
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_limited = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }

    ~SmallDisk()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir.path()});
        if (m_limited) {
            setrlimit(RLIMIT_FSIZE, &m_savedLimit);
            std::signal(SIGXFSZ, m_previousHandler);
        }
    }

    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isValid() const { return m_mounted || m_limited; }
    QString path() const { return m_dir.path(); }

private:
    static bool run(const QString &program, const QStringList &args)
    {
        QProcess process;
        process.start(program, args);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    bool m_mounted = false;
    bool m_limited = false;
    rlimit m_savedLimit{};
    void (*m_previousHandler)(int) = SIG_DFL;
};
