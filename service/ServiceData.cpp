/*
 * Holds the accounts in a hash by user name and the rooms in a list searched by id. loadFile()
 * reads and parses the JSON, then hands the root object to load(), which builds new tables and
 * swaps them in once everything has been accepted. The decoy account's cost depends on the
 * accounts, so load() and addUser() both end in updateDecoy(). Permissions are worked out when
 * asked for, from the account's own list or its roles.
 */
#include "service/ServiceData.h"

#include "service/PasswordHasher.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace classroom {

namespace {

// Appends the strings of a JSON array to out. A missing or null value counts as an empty list,
// while one non-string element fails the whole read and may leave earlier elements in out.
bool readStringList(const QJsonValue &value, QStringList *out)
{
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray())
        return false;
    for (const QJsonValue &v : value.toArray()) {
        if (!v.isString())
            return false;
        out->append(v.toString());
    }
    return true;
}

} // namespace

ServiceData::ServiceData()
{
    m_decoy.salt = PasswordHasher::newSalt();
    // As long as a real hash, 2 * 32 = 64 hex digits: sameSecret() returns early on unequal sizes,
    // which would cut the comparison short.
    m_decoy.hash = QByteArray(2 * PasswordHasher::KeyBytes, '0');
    updateDecoy();
}

void ServiceData::updateDecoy()
{
    int iterations = 0;
    // With accounts at 50000 and 200000 iterations the decoy gets 200000; with no accounts it gets
    // the default of 100000. Any new way to change an account's iterations has to call this too.
    for (const ServiceUser &u : qAsConst(m_users))
        iterations = qMax(iterations, u.iterations);
    m_decoy.iterations = iterations > 0 ? iterations : PasswordHasher::DefaultIterations;
}

bool ServiceData::loadFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1: %2 at offset %3").arg(path, parseError.errorString()).arg(parseError.offset);
        return false;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("%1: the top level is not an object").arg(path);
        return false;
    }
    return load(doc.object(), error);
}

// Fills local tables first, so a refused file leaves the current users, rooms and decoy untouched.
// A missing "users" or "rooms" key is accepted and leaves that table empty; it does not keep the
// old one.
bool ServiceData::load(const QJsonObject &root, QString *error)
{
    QHash<QString, ServiceUser> users;
    QList<QJsonObject> rooms;

    const QJsonValue usersValue = root.value(QStringLiteral("users"));
    if (!usersValue.isUndefined() && !usersValue.isArray()) {
        *error = QStringLiteral("\"users\" is not an array");
        return false;
    }
    const QJsonArray userArray = usersValue.toArray();
    for (int i = 0; i < userArray.size(); ++i) {
        // An element that is not an object turns into an empty one and is refused below for its
        // missing username.
        const QJsonObject u = userArray.at(i).toObject();
        ServiceUser user;
        user.username = u.value(QStringLiteral("username")).toString();
        // Goes through a variant so that a numeric id is accepted as well: 7 becomes "7".
        user.userId = u.value(QStringLiteral("userId")).toVariant().toString();
        user.salt = u.value(QStringLiteral("salt")).toString().toLatin1();
        user.hash = u.value(QStringLiteral("hash")).toString().toLatin1();
        // A missing count takes the default, but an explicit 0 or negative one is kept and makes
        // the entry fail below.
        user.iterations = u.value(QStringLiteral("iterations")).toInt(PasswordHasher::DefaultIterations);
        if (user.username.isEmpty() || user.salt.isEmpty() || user.hash.isEmpty() || user.iterations <= 0
            || !readStringList(u.value(QStringLiteral("roles")), &user.roles)
            || !readStringList(u.value(QStringLiteral("perms")), &user.perms)) {
            *error = QStringLiteral("user entry %1 is incomplete or malformed (needs username, salt, hash, "
                                    "roles as strings)")
                         .arg(i);
            return false;
        }
        if (user.userId.isEmpty())
            user.userId = user.username;
        // When a user name appears twice, the later entry wins; room ids, in contrast, must be
        // unique.
        users.insert(user.username, user);
    }

    const QJsonValue roomsValue = root.value(QStringLiteral("rooms"));
    if (!roomsValue.isUndefined() && !roomsValue.isArray()) {
        *error = QStringLiteral("\"rooms\" is not an array");
        return false;
    }
    const QJsonArray roomArray = roomsValue.toArray();
    for (int i = 0; i < roomArray.size(); ++i) {
        const QJsonObject room = roomArray.at(i).toObject();
        const QString id = room.value(QStringLiteral("id")).toString();
        if (id.isEmpty()) {
            *error = QStringLiteral("room entry %1 has no text \"id\"").arg(i);
            return false;
        }
        // Compares with each room accepted so far, so the work grows with the square of the number
        // of rooms.
        for (const QJsonObject &other : qAsConst(rooms)) {
            if (other.value(QStringLiteral("id")).toString() == id) {
                *error = QStringLiteral("room id %1 appears twice").arg(id);
                return false;
            }
        }
        rooms.append(room);
    }

    m_users = users;
    m_rooms = rooms;
    updateDecoy();
    return true;
}

// The pointer leads into m_users: use it at once and do not keep it across addUser() or a load. It
// is null for an unknown name.
const ServiceUser *ServiceData::user(const QString &username) const
{
    const auto it = m_users.constFind(username);
    return it == m_users.constEnd() ? nullptr : &it.value();
}

void ServiceData::addUser(const ServiceUser &user)
{
    m_users.insert(user.username, user);
    updateDecoy();
}

bool ServiceData::setPermissions(const QString &username, const QStringList &perms)
{
    auto it = m_users.find(username);
    if (it == m_users.end())
        return false;
    // An empty list does not take all permissions away: permissions() then falls back to those of
    // the roles.
    it->perms = perms;
    return true;
}

QStringList ServiceData::permissions(const QString &username) const
{
    const ServiceUser *u = user(username);
    if (!u)
        return QStringList();
    return u->perms.isEmpty() ? defaultPermissions(u->roles) : u->perms;
}

// Everyone may view and chat; "role.admin" adds publish and record, which makes four entries.
// Other roles add nothing.
QStringList ServiceData::defaultPermissions(const QStringList &roles)
{
    QStringList perms{QStringLiteral("room:view"), QStringLiteral("chat:send")};
    if (roles.contains(QStringLiteral("role.admin")))
        perms << QStringLiteral("room:publish") << QStringLiteral("room:record");
    return perms;
}

QJsonObject ServiceData::userEntry(const ServiceUser &user)
{
    return QJsonObject{{QStringLiteral("username"), user.username},
                       {QStringLiteral("userId"), user.userId},
                       {QStringLiteral("roles"), QJsonArray::fromStringList(user.roles)},
                       {QStringLiteral("salt"), QString::fromLatin1(user.salt)},
                       {QStringLiteral("hash"), QString::fromLatin1(user.hash)},
                       {QStringLiteral("iterations"), user.iterations}};
}

// A linear search that returns the first match, or -1. The index holds only until the list is next
// replaced.
int ServiceData::roomIndex(const QString &id) const
{
    for (int i = 0; i < m_rooms.size(); ++i) {
        if (m_rooms[i].value(QStringLiteral("id")).toString() == id)
            return i;
    }
    return -1;
}

QJsonObject ServiceData::room(const QString &id) const
{
    const int i = roomIndex(id);
    return i < 0 ? QJsonObject() : m_rooms[i];
}

bool ServiceData::hasRoom(const QString &id) const
{
    return roomIndex(id) >= 0;
}

// Takes the list as it is, without load()'s checks for missing or repeated ids; of two rooms with
// one id, the lookups find the first.
void ServiceData::setRooms(const QList<QJsonObject> &rooms)
{
    m_rooms = rooms;
}

// A known room is replaced whole and keeps its place in the list: keys absent from the new object
// are lost, not merged.
void ServiceData::upsertRoom(const QJsonObject &room)
{
    const int i = roomIndex(room.value(QStringLiteral("id")).toString());
    if (i < 0)
        m_rooms.append(room);
    else
        m_rooms[i] = room;
}

// Changes these two keys in place and leaves the rest of the record alone. Returns false for an
// unknown id and creates no room.
bool ServiceData::setLiveStatus(const QString &id, int liveStatus)
{
    const int i = roomIndex(id);
    if (i < 0)
        return false;
    m_rooms[i].insert(QStringLiteral("liveStatus"), liveStatus);
    m_rooms[i].insert(QStringLiteral("updatedAt"), QDateTime::currentMSecsSinceEpoch());
    return true;
}

} // namespace classroom
