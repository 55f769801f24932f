#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace classroom {

// A user account as the service keeps it: never a password, only its salted hash.
struct ServiceUser
{
    QString username;
    QString userId;
    QStringList roles;
    QStringList perms;  // empty: derived from the roles
    QByteArray salt;    // hex
    QByteArray hash;    // hex PBKDF2-HMAC-SHA256
    int iterations = 0;
};

} // namespace classroom
