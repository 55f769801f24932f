#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace QtJsonSerializer {

// Thrown by JsonSerializer when a JSON value does not fit the target type or
// a value has no converter.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &message)
        : m_message(message)
        , m_what(message.toUtf8())
    {
    }

    QString message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;  // what() must outlive the call, so the UTF-8 text is kept
};

} // namespace QtJsonSerializer
