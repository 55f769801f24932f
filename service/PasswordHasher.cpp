/*
 * Derives a key from a password and a hex salt and returns it as hex; a check derives again from
 * the candidate password and compares the two hex texts. The salt, hash and iteration count given
 * to verify() must therefore come from the same hash() call.
 */
#include "service/PasswordHasher.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <atomic>

namespace classroom {

namespace {

std::atomic<quint64> g_iterationsDone{0};

} // namespace

QByteArray PasswordHasher::newSalt()
{
    QByteArray salt(SaltBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    return salt.toHex();
}

QByteArray PasswordHasher::hash(const QString &password, const QByteArray &saltHex, int iterations)
{
    // A negative count adds nothing here; cast unclamped, it would wrap to a huge number.
    g_iterationsDone += quint64(qMax(iterations, 0));
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(),
                                              QByteArray::fromHex(saltHex), iterations, KeyBytes)
        .toHex();
}

bool PasswordHasher::verify(const QString &password, const QByteArray &saltHex, const QByteArray &hashHex,
                            int iterations)
{
    if (saltHex.isEmpty() || hashHex.isEmpty() || iterations <= 0)
        return false;
    // toHex() writes lower-case digits, so a stored hash in upper case has to be lowered to match.
    return sameSecret(hash(password, saltHex, iterations), hashHex.toLower());
}

bool PasswordHasher::sameSecret(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // The time taken says nothing about how much matched.
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

quint64 PasswordHasher::iterationsDone()
{
    return g_iterationsDone.load();
}

} // namespace classroom
