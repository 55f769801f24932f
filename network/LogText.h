#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// Bounded texts for the log. A reply or a chat line may be megabytes long,
// and writing it whole costs the log (and the thread that formats it) as
// much; the log gets its beginning and the full size.
namespace LogText {

constexpr int MaxChars = 300;

// The text, or its first maxChars characters followed by "…" and the total.
QString prefix(const QString &text, int maxChars = MaxChars);
// The bytes as UTF-8, bounded the same way (by bytes).
QString prefix(const QByteArray &bytes, int maxChars = MaxChars);
QString prefix(const QStringList &list, int maxChars = MaxChars);
// Compact JSON of the value, written only up to maxChars characters, so a
// huge value costs no more than a small one.
QString prefix(const QJsonValue &value, int maxChars = MaxChars);

} // namespace LogText
