/*
 * Collects message texts in one mutex-guarded list: catchLog appends, clearLog empties it, and
 * caughtLog returns a copy made under the lock.
 */
#include "CaughtLog.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex g_logMutex;
QStringList g_log;  // guarded by g_logMutex

} // namespace

void catchLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&g_logMutex);
    g_log.append(message);
}

QStringList caughtLog()
{
    QMutexLocker locker(&g_logMutex);
    return g_log;
}

void clearLog()
{
    QMutexLocker locker(&g_logMutex);
    g_log.clear();
}
