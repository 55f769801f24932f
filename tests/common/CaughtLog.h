#pragma once

#include <QStringList>
#include <QtGlobal>

// Qt log messages caught while a test watches the log: install catchLog with
// qInstallMessageHandler. Messages come from every thread (request threads,
// the service's thread), so the store is locked.
void catchLog(QtMsgType type, const QMessageLogContext &context, const QString &message);
QStringList caughtLog();
void clearLog();
