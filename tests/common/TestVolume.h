#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/resource.h>

// A small volume of the test's own, to run out of space on: a tmpfs of the
// given size mounted on a fresh folder (the tests run as root), unmounted
// with the object. Where mounting is refused, the folder is an ordinary one
// and exhaust() limits the size of the files this process may write instead
// (RLIMIT_FSIZE, with SIGXFSZ ignored), until the object goes: writes then
// fail with EFBIG where they would have failed with ENOSPC.
class TestVolume {
public:
    explicit TestVolume(qint64 bytes);
    ~TestVolume();
    TestVolume(const TestVolume &) = delete;
    TestVolume &operator=(const TestVolume &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    // A volume of its own (its free space is its own, not its parent's).
    bool isMounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // From now on nothing more fits: a mounted volume is filled up with a
    // file of its own; otherwise no file may grow past the size `growing`
    // has now. False when neither could be done.
    bool exhaust(const QString &growing);
    // For outputs that must run full by themselves: true on a mounted
    // volume; otherwise no file may grow past the volume's size from now on
    // (as if each file had a volume of its own). False when that failed.
    bool fillsBySize();
    // No file this process writes may grow past `bytes` from now on (writes
    // fail with EFBIG there), until the object goes. False when refused.
    bool limitFileSize(qint64 bytes);

private:

    qint64 m_bytes = 0;
    QTemporaryDir m_dir;
    bool m_mounted = false;
    bool m_limited = false;
    struct rlimit m_previousLimit {};
};
