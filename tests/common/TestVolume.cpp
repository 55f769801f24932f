/*
 * Gives a test a folder that can run out of space. The constructor tries to mount a tmpfs, and
 * m_mounted then decides whether exhaust() and fillsBySize() rely on that mount or on a file size
 * limit for the whole process. The destructor undoes whichever is in force.
 */
#include "TestVolume.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <vector>

#include <sys/mount.h>

TestVolume::TestVolume(qint64 bytes)
    : m_bytes(bytes)
{
    if (!m_dir.isValid())
        return;
    const QByteArray target = QFile::encodeName(m_dir.path());
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    m_mounted = ::mount("tmpfs", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
}

TestVolume::~TestVolume()
{
    if (m_limited)
        setrlimit(RLIMIT_FSIZE, &m_previousLimit);
    // Lazily: a file still open somewhere must not keep the mount behind.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool TestVolume::exhaust(const QString &growing)
{
    if (m_mounted) {
        QFile filler(m_dir.filePath(QStringLiteral("filler")));
        // Unbuffered, so a full volume shows up in write() itself and ends the loop below.
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const std::vector<char> block(4096, 'x');
        while (filler.write(block.data(), qint64(block.size())) > 0) {
        }
        return true;
    }
    // A missing file has size 0, which means that no file may grow at all.
    return limitFileSize(QFileInfo(growing).size());
}

bool TestVolume::fillsBySize()
{
    return m_mounted || limitFileSize(m_bytes);
}

bool TestVolume::limitFileSize(qint64 bytes)
{
    // A second limit is refused, because saving again would overwrite the original limit with the
    // lowered one.
    if (m_limited || getrlimit(RLIMIT_FSIZE, &m_previousLimit) != 0)
        return false;
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = m_previousLimit;
    // Only the soft limit is lowered; the hard limit stays, so the destructor may raise it again
    // without privileges.
    limit.rlim_cur = rlim_t(bytes);
    m_limited = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    return m_limited;
}
