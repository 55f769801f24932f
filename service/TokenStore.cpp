/*
 * Keeps tokens in a hash and decides from their expiry and retirement times what each is still
 * good for. issue() adds an entry, check() judges it without changing it, and refresh() retires it
 * in favour of a successor made by issue(). spent() is the one rule for when an entry can go,
 * shared by refresh() and purge().
 */
#include "service/TokenStore.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace classroom {

QByteArray TokenStore::issue(const QString &username)
{
    // Amortised: a purge walks the store once each time it has doubled.
    if (m_tokens.size() >= m_purgeAt) {
        purge();
        // If 3000 entries survive, the next purge comes at 6000; if 100 survive, at 1024.
        m_purgeAt = qMax(MinPurgeSize, 2 * m_tokens.size());
    }
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    const QByteArray token = raw.toHex();
    Entry entry;
    entry.username = username;
    entry.expiresAtMs = QDateTime::currentMSecsSinceEpoch() + qint64(m_ttlSeconds) * 1000;
    m_tokens.insert(token, entry);
    return token;
}

TokenStore::State TokenStore::check(const QByteArray &token, QString *username) const
{
    const auto it = m_tokens.constFind(token);
    if (token.isEmpty() || it == m_tokens.constEnd() || it->retiredAtMs != 0)
        return State::Unknown;
    // The name is filled in for an expired token too, so callers must look at the state and not at
    // the name.
    if (username)
        *username = it->username;
    return QDateTime::currentMSecsSinceEpoch() < it->expiresAtMs ? State::Valid : State::Expired;
}

bool TokenStore::spent(const Entry &entry, qint64 nowMs) const
{
    // Once retired, a token is judged by its retirement time alone; its own expiry no longer
    // counts.
    if (entry.retiredAtMs != 0)
        return nowMs - entry.retiredAtMs > RefreshGraceMs;
    return nowMs - entry.expiresAtMs > qint64(m_refreshWindowSeconds) * 1000;
}

QByteArray TokenStore::refresh(const QByteArray &token)
{
    const auto it = m_tokens.find(token);
    if (token.isEmpty() || it == m_tokens.end())
        return QByteArray();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (spent(*it, now)) {
        m_tokens.erase(it);
        return QByteArray();
    }
    if (it->retiredAtMs != 0) {
        // A late refresh with the same token gets the one successor, while
        // that is still in use.
        const QByteArray successor = it->successor;
        return check(successor) == State::Unknown ? QByteArray() : successor;
    }

    // Copied out now, because issue() inserts and may erase, after which the iterator must not be
    // used. With A refreshed to B, refreshing B yields C and drops A.
    const QString username = it->username;
    const QByteArray predecessor = it->predecessor;
    const QByteArray successor = issue(username);  // may purge: look the token up again
    const auto self = m_tokens.find(token);
    if (self == m_tokens.end())
        return QByteArray();
    self->retiredAtMs = now;
    self->successor = successor;
    self->predecessor.clear();
    m_tokens[successor].predecessor = token;
    // The chain has moved on: its older link can no longer yield a usable token.
    if (!predecessor.isEmpty())
        m_tokens.remove(predecessor);
    return successor;
}

void TokenStore::expireAll(qint64 agoMs)
{
    const qint64 at = QDateTime::currentMSecsSinceEpoch() - agoMs;
    // qMin keeps an earlier expiry, so a long expired token does not regain part of its refresh
    // window.
    for (Entry &entry : m_tokens)
        entry.expiresAtMs = qMin(entry.expiresAtMs, at);
}

void TokenStore::purge()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto it = m_tokens.begin(); it != m_tokens.end();) {
        if (spent(*it, now))
            it = m_tokens.erase(it);
        else
            ++it;
    }
}

void TokenStore::clear()
{
    m_tokens.clear();
    m_purgeAt = MinPurgeSize;
}

} // namespace classroom

