#pragma once

#include <QDateTime>
#include <QString>

// Output file names from a template with date and time placeholders.
class FileNameTemplate
{
public:
    // Replaces every "%Y" (four-digit year), then "%m", "%d", "%H" (00-23),
    // "%M" and "%S" (two digits each) by the parts of `when`, and appends "."
    // and the container. Case-sensitive; every other character, other
    // percent sequences included, stays as it is.
    static QString expand(const QString &pattern, const QString &container, const QDateTime &when);
};
