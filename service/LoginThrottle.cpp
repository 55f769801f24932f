#include "service/LoginThrottle.h"

namespace classroom {

bool LoginThrottle::within(const Table &table, const QString &key, int limit, qint64 nowMs) const
{
    const auto it = table.constFind(key);
    if (it == table.constEnd() || nowMs - it->startMs >= m_limits.loginWindowMs)
        return true;
    return it->failures < limit;
}

bool LoginThrottle::allows(const QString &username, const QString &peer, qint64 nowMs) const
{
    return within(m_users, username, m_limits.loginFailuresPerUser, nowMs)
           && within(m_peers, peer, m_limits.loginFailuresPerPeer, nowMs);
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
        it = table.insert(key, Window{nowMs, 0});
    } else if (nowMs - it->startMs >= m_limits.loginWindowMs) {
        *it = Window{nowMs, 0};
    }
    ++it->failures;
}

void LoginThrottle::recordFailure(const QString &username, const QString &peer, qint64 nowMs)
{
    count(m_users, username, nowMs);
    count(m_peers, peer, nowMs);
}

void LoginThrottle::recordSuccess(const QString &username)
{
    m_users.remove(username);
}

void LoginThrottle::clear()
{
    m_users.clear();
    m_peers.clear();
}

} // namespace classroom
