#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace classroom {

// Bearer tokens issued at login: random 32-byte values in hex, each bound to
// a user name and an expiry. An expired token is refused on protected paths
// but can be exchanged for a new one within the refresh window after its
// expiry; later it is refused and forgotten.
//
// A refresh retires the token at once and links it to its one successor. For
// a short grace period the retired token can still be exchanged, and always
// yields that same successor, so that requests which failed together with
// the same token may each refresh it without minting more tokens. Once the
// successor is refreshed in turn, the retired token is forgotten.
//
// Tokens past their use (retired beyond the grace, expired beyond the
// refresh window) are purged as the store grows and by purge().
// Used by the service thread only.
class TokenStore
{
public:
    static constexpr qint64 RefreshGraceMs = 30000;
    static constexpr int DefaultRefreshWindowSeconds = 12 * 3600;

    enum class State { Unknown, Valid, Expired };

    QByteArray issue(const QString &username);
    State check(const QByteArray &token, QString *username = nullptr) const;
    // Exchanges a known token for a new one (see above); empty when refused.
    QByteArray refresh(const QByteArray &token);
    // Every token expires agoMs before now (or stays expired when it already is).
    void expireAll(qint64 agoMs = 0);
    void purge();
    void clear();
    int size() const { return m_tokens.size(); }

    void setTtlSeconds(int seconds) { m_ttlSeconds = seconds; }
    int ttlSeconds() const { return m_ttlSeconds; }
    void setRefreshWindowSeconds(int seconds) { m_refreshWindowSeconds = seconds; }
    int refreshWindowSeconds() const { return m_refreshWindowSeconds; }

private:
    struct Entry
    {
        QString username;
        qint64 expiresAtMs = 0;
        qint64 retiredAtMs = 0;  // replaced by a refresh: unknown except to refresh() within the grace
        QByteArray successor;    // set when retired
        QByteArray predecessor;  // the retired token this one replaced, while that one is kept
    };

    bool spent(const Entry &entry, qint64 nowMs) const;

    QHash<QByteArray, Entry> m_tokens;
    int m_ttlSeconds = 3600;
    int m_refreshWindowSeconds = DefaultRefreshWindowSeconds;
    int m_purgeAt = MinPurgeSize;  // the store's size that triggers the next purge on issue()

    static constexpr int MinPurgeSize = 1024;
};

} // namespace classroom
