/*
 * Builds an output file name by replacing the placeholders one kind after another and appending
 * the container.
 */
#include "recorder/FileNameTemplate.h"

QString FileNameTemplate::expand(const QString &pattern, const QString &container, const QDateTime &when)
{
    const QDate date = when.date();
    const QTime time = when.time();
    auto twoDigits = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    QString name = pattern;
    // Inserted values hold no percent sign, so later replacements cannot match inside them:
    // "%Y%m%d" on 5 March 2024 gives "20240305".
    name.replace(QLatin1String("%Y"), QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')));
    name.replace(QLatin1String("%m"), twoDigits(date.month()));
    name.replace(QLatin1String("%d"), twoDigits(date.day()));
    name.replace(QLatin1String("%H"), twoDigits(time.hour()));
    name.replace(QLatin1String("%M"), twoDigits(time.minute()));
    name.replace(QLatin1String("%S"), twoDigits(time.second()));
    return name + QLatin1Char('.') + container;
}
