#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace classroom {

// Bearer tokens issued at login: random 32-byte values in hex, each bound to
// a user name and an expiry. An expired token is refused on protected paths
// but can still be exchanged for a new one. A refreshed token is retired at
// once; for a short grace period it can still be exchanged, so that requests
// which failed together with the same token may each refresh it. Used by the
// service thread only.
class TokenStore
{
public:
    static constexpr qint64 RefreshGraceMs = 30000;

    enum class State { Unknown, Valid, Expired };

    QByteArray issue(const QString &username);
    State check(const QByteArray &token, QString *username = nullptr) const;
    // Exchanges a known token (valid or expired) for a new one; empty when unknown.
    QByteArray refresh(const QByteArray &token);
    void expireAll();
    void clear();

    void setTtlSeconds(int seconds) { m_ttlSeconds = seconds; }
    int ttlSeconds() const { return m_ttlSeconds; }

private:
    struct Entry
    {
        QString username;
        qint64 expiresAtMs = 0;
        qint64 retiredAtMs = 0;  // replaced by a refresh: unknown except to refresh() within the grace
    };

    QHash<QByteArray, Entry> m_tokens;
    int m_ttlSeconds = 3600;
};

} // namespace classroom
