#pragma once

#include "service/ServiceLimits.h"

#include <QHash>
#include <QString>

namespace classroom {

// Counts failed sign-ins within a fixed window (ServiceLimits::loginWindowMs)
// per user name and address together, per address, and per user name from
// all addresses. Beyond the limit of the first two, attempts from that
// address (for that name) are refused without a password check until the
// window has passed: a guesser locks out only itself. Beyond the looser
// limit per name, the name backs off instead: one attempt is checked, then
// the next only loginUserBackoffMs after the name's last failure, so a guess
// spread over many addresses stays slow while the real user can still get in.
// Unknown user names are counted like real ones, so a refusal says nothing
// about whether a name exists. Memory is bounded: windows that have passed
// are dropped when a table grows, and a table that is still full then starts
// over.
//
// Used by the service thread only; reads the limits of its owner.
class LoginThrottle
{
public:
    static constexpr int MaxTracked = 65536;  // entries per table

    explicit LoginThrottle(const ServiceLimits &limits) : m_limits(limits) {}

    bool allows(const QString &username, const QString &peer, qint64 nowMs) const;
    void recordFailure(const QString &username, const QString &peer, qint64 nowMs);
    // The name's count from that address starts over; the others stay.
    void recordSuccess(const QString &username, const QString &peer);
    void clear();

private:
    struct Window
    {
        qint64 startMs = 0;
        qint64 lastFailureMs = 0;
        int failures = 0;
    };
    using Table = QHash<QString, Window>;

    // The failures counted for key in the current window (0 when it has passed).
    int failures(const Table &table, const QString &key, qint64 nowMs) const;
    void count(Table &table, const QString &key, qint64 nowMs);
    static QString pairKey(const QString &username, const QString &peer);

    const ServiceLimits &m_limits;
    Table m_pairs;
    Table m_users;
    Table m_peers;
};

} // namespace classroom
