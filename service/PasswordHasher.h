#pragma once

#include <QByteArray>
#include <QString>

namespace classroom {

// Salted PBKDF2-HMAC-SHA256 password hashes; only salt, hash and iteration
// count are ever stored. Thread-safe (no state but an atomic counter).
class PasswordHasher
{
public:
    static constexpr int DefaultIterations = 100000;
    static constexpr int SaltBytes = 16;
    static constexpr int KeyBytes = 32;

    static QByteArray newSalt();  // hex text of SaltBytes random bytes
    static QByteArray hash(const QString &password, const QByteArray &saltHex, int iterations);
    static bool verify(const QString &password, const QByteArray &saltHex, const QByteArray &hashHex,
                       int iterations);
    // Compares two secrets in time that does not depend on where they differ.
    static bool sameSecret(const QByteArray &a, const QByteArray &b);
    // PBKDF2 iterations computed by this process so far: the work that
    // password checks cost, whatever their outcome.
    static quint64 iterationsDone();
};

} // namespace classroom
