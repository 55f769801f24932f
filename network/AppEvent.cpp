/*
 * Holds the process-wide session: token, expiry, roles, user, language and machine code. GUI and
 * request threads share the one instance, so the accessors here take the same mutex and hand out
 * copies, never references. Token renewal goes through a compare-and-replace, so that a late
 * result cannot overwrite a newer token.
 */
#include "network/AppEvent.h"

#include "platform/NetworkAdapters.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QMutexLocker>
#include <QThread>

AppEvent *AppEvent::instance()
{
    // Thread-safe one-time creation; never deleted, since request threads may
    // still read it while the process ends.
    static AppEvent *const self = [] {
        auto *event = new AppEvent();
        // The first call may come from a request thread that ends later: the
        // object belongs with the GUI thread.
        if (QCoreApplication *app = QCoreApplication::instance())
            event->moveToThread(app->thread());
        return event;
    }();
    return self;
}

// Needs no lock: other threads calling instance wait until the static initialisation has finished.
AppEvent::AppEvent()
{
    m_session.language = QLocale::system().name();
    m_session.machineCode = machineCodeFrom(NetworkAdapters::machineCodeSource());
    m_session.configuration.insert(QStringLiteral("serverIP"), QStringLiteral("127.0.0.1"));
    m_session.configuration.insert(QStringLiteral("serverPort"), QStringLiteral("8080"));
    m_session.configuration.insert(QStringLiteral("webSocketIP"), QStringLiteral("127.0.0.1"));
    m_session.configuration.insert(QStringLiteral("webSocketPort"), QStringLiteral("8081"));
}

// Depends on the source alone, so the same source gives the same 32 lowercase hex digits on each
// start.
QString AppEvent::machineCodeFrom(const QString &source)
{
    return QString::fromLatin1(QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString AppEvent::token() const
{
    QMutexLocker locker(&m_mutex);
    return m_session.token;
}

// Leaves the expiry as it was; setTokenExpiry has to follow for a token with a new lifetime.
void AppEvent::setToken(const QString &token)
{
    QMutexLocker locker(&m_mutex);
    m_session.token = token;
}

bool AppEvent::isUsableToken(const QString &token)
{
    if (token.isEmpty() || token.size() > MaxTokenLength)
        return false;
    for (const QChar c : token) {
        // Accepts visible ASCII only: space (0x20), line breaks, other control characters and
        // anything beyond '~' are refused.
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// The comparison and the store share one lock. If two requests both started with token A and the
// first stores B, the second still expects A, gets false and leaves B in place.
bool AppEvent::replaceToken(const QString &expected, const QString &token)
{
    QMutexLocker locker(&m_mutex);
    if (m_session.token != expected)
        return false;
    m_session.token = token;
    return true;
}

// Seconds since the epoch, the unit isTokenExpired compares with.
void AppEvent::setTokenExpiry(qint64 expiry)
{
    QMutexLocker locker(&m_mutex);
    m_session.tokenExpiry = expiry;
}

bool AppEvent::isTokenExpired() const
{
    QMutexLocker locker(&m_mutex);
    // Without a token nothing counts as expired. The limit itself is still valid: an expiry of
    // 1000 holds at second 1000 and has passed at 1001.
    return !m_session.token.isEmpty() && QDateTime::currentSecsSinceEpoch() > m_session.tokenExpiry;
}

bool AppEvent::autoRefreshToken() const
{
    QMutexLocker locker(&m_mutex);
    return m_session.autoRefreshToken;
}

QString AppEvent::machineCode() const
{
    QMutexLocker locker(&m_mutex);
    return m_session.machineCode;
}

QString AppEvent::language() const
{
    QMutexLocker locker(&m_mutex);
    return m_session.language;
}

void AppEvent::setRoles(const QStringList &roles)
{
    QMutexLocker locker(&m_mutex);
    m_session.roles = roles;
}

// The match is exact, so "Admin" does not satisfy a test for "admin".
bool AppEvent::hasRole(const QString &role) const
{
    QMutexLocker locker(&m_mutex);
    return m_session.roles.contains(role, Qt::CaseSensitive);
}

void AppEvent::setUserId(const QString &userId)
{
    QMutexLocker locker(&m_mutex);
    m_session.userId = userId;
}

void AppEvent::setUsername(const QString &username)
{
    QMutexLocker locker(&m_mutex);
    m_session.username = username;
}

// The copy is made under the lock, so a later setUsername does not change what the caller holds.
QString AppEvent::username() const
{
    QMutexLocker locker(&m_mutex);
    return m_session.username;
}
