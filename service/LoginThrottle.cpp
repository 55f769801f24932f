/*
 * Counts failed logins in fixed time windows, in three tables keyed by user and peer together, by
 * user, and by peer. allows() only reads these counts and recordFailure() adds to all three, so an
 * attempt weighs on later ones only once it is recorded. The caller supplies the time, which must
 * come from one clock throughout.
 */
#include "service/LoginThrottle.h"

namespace classroom {

QString LoginThrottle::pairKey(const QString &username, const QString &peer)
{
    // An address never holds a line feed, so no two pairs share a key.
    return peer + QLatin1Char('\n') + username;
}

int LoginThrottle::failures(const Table &table, const QString &key, qint64 nowMs) const
{
    const auto it = table.constFind(key);
    // An expired window counts as zero but stays in the table until count() restarts or purges it.
    if (it == table.constEnd() || nowMs - it->startMs >= m_limits.loginWindowMs)
        return 0;
    return it->failures;
}

bool LoginThrottle::allows(const QString &username, const QString &peer, qint64 nowMs) const
{
    if (failures(m_pairs, pairKey(username, peer), nowMs) >= m_limits.loginFailuresPerUserAndPeer
        || failures(m_peers, peer, nowMs) >= m_limits.loginFailuresPerPeer)
        return false;
    if (failures(m_users, username, nowMs) < m_limits.loginFailuresPerUser)
        return true;
    // Past the per-user limit, attempts are spaced out, not blocked: with a back-off of 5000 and a
    // last failure at 20000, the next is allowed from 25000.
    return nowMs - m_users.value(username).lastFailureMs >= m_limits.loginUserBackoffMs;
}

void LoginThrottle::count(Table &table, const QString &key, qint64 nowMs)
{
    auto it = table.find(key);
    if (it == table.end()) {
        if (table.size() >= MaxTracked) {
            for (auto e = table.begin(); e != table.end();) {
                if (nowMs - e->startMs >= m_limits.loginWindowMs)
                    e = table.erase(e);
                else
                    ++e;
            }
            // Still full: forget everything rather than grow without bound.
            if (table.size() >= MaxTracked)
                table.clear();
        }
        it = table.insert(key, Window{nowMs, nowMs, 0});
    } else if (nowMs - it->startMs >= m_limits.loginWindowMs) {
        *it = Window{nowMs, nowMs, 0};
    }
    // A fresh window starts at 0, so this makes its first failure 1.
    ++it->failures;
    it->lastFailureMs = nowMs;
}

void LoginThrottle::recordFailure(const QString &username, const QString &peer, qint64 nowMs)
{
    count(m_pairs, pairKey(username, peer), nowMs);
    count(m_users, username, nowMs);
    count(m_peers, peer, nowMs);
}

void LoginThrottle::recordSuccess(const QString &username, const QString &peer)
{
    // The user and peer counts stay, so one good login does not reset a peer's failures on other
    // names.
    m_pairs.remove(pairKey(username, peer));
}

void LoginThrottle::clear()
{
    m_pairs.clear();
    m_users.clear();
    m_peers.clear();
}

} // namespace classroom
