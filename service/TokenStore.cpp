#include "service/TokenStore.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace classroom {

QByteArray TokenStore::issue(const QString &username)
{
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
    if (username)
        *username = it->username;
    return QDateTime::currentMSecsSinceEpoch() < it->expiresAtMs ? State::Valid : State::Expired;
}

QByteArray TokenStore::refresh(const QByteArray &token)
{
    const auto it = m_tokens.find(token);
    if (token.isEmpty() || it == m_tokens.end())
        return QByteArray();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (it->retiredAtMs != 0 && now - it->retiredAtMs > RefreshGraceMs)
        return QByteArray();
    if (it->retiredAtMs == 0)
        it->retiredAtMs = now;
    const QString username = it->username;
    return issue(username);
}

void TokenStore::expireAll()
{
    for (Entry &entry : m_tokens)
        entry.expiresAtMs = 0;
}

void TokenStore::clear()
{
    m_tokens.clear();
}

} // namespace classroom
