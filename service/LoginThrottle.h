#pragma once

#include "service/ServiceLimits.h"

#include <QHash>
#include <QString>

namespace classroom {

// Counts failed sign-ins per user name and per peer within a fixed window
// (ServiceLimits::loginWindowMs); beyond the limit for either, attempts are
// refused without a password check until the window has passed. Unknown user
// names are counted like real ones, so a refusal says nothing about whether a
// name exists. Memory is bounded: windows that have passed are dropped when a
// table grows, and a table that is still full then starts over.
//
// Used by the service thread only; reads the limits of its owner.
class LoginThrottle
{
public:
    static constexpr int MaxTracked = 65536;  // entries per table

    explicit LoginThrottle(const ServiceLimits &limits) : m_limits(limits) {}

    bool allows(const QString &username, const QString &peer, qint64 nowMs) const;
    void recordFailure(const QString &username, const QString &peer, qint64 nowMs);
    void recordSuccess(const QString &username);  // the user's count starts over; the peer's stays
    void clear();

private:
    struct Window
    {
        qint64 startMs = 0;
        int failures = 0;
    };
    using Table = QHash<QString, Window>;

    bool within(const Table &table, const QString &key, int limit, qint64 nowMs) const;
    void count(Table &table, const QString &key, qint64 nowMs);

    const ServiceLimits &m_limits;
    Table m_users;
    Table m_peers;
};

} // namespace classroom
