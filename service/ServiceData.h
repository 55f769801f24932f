#pragma once

#include "service/ServiceUser.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace classroom {

// Users and rooms of the service. Rooms are kept as JSON objects with the
// room record's keys, in file order. Not thread-safe: owned and used by the
// service thread only.
//
// File format: {"users": [{"username", "userId", "roles": [...], "perms": [...]
// (optional), "salt", "hash", "iterations"}], "rooms": [{"id", "name", ...}]}
class ServiceData
{
public:
    ServiceData();

    bool loadFile(const QString &path, QString *error);
    bool load(const QJsonObject &root, QString *error);

    const ServiceUser *user(const QString &username) const;
    // An account that matches no password, hashed at the highest cost of the
    // real ones: checking against it for an unknown name takes as long as a
    // real check, so the time of a refusal does not tell which names exist.
    const ServiceUser &decoy() const { return m_decoy; }
    void addUser(const ServiceUser &user);  // replaces a user of the same name
    bool setPermissions(const QString &username, const QStringList &perms);
    QStringList permissions(const QString &username) const;

    const QList<QJsonObject> &rooms() const { return m_rooms; }
    QJsonObject room(const QString &id) const;  // empty when unknown
    bool hasRoom(const QString &id) const;
    void setRooms(const QList<QJsonObject> &rooms);
    void upsertRoom(const QJsonObject &room);
    bool setLiveStatus(const QString &id, int liveStatus);

    static QStringList defaultPermissions(const QStringList &roles);
    static QJsonObject userEntry(const ServiceUser &user);

private:
    int roomIndex(const QString &id) const;
    void updateDecoy();

    QHash<QString, ServiceUser> m_users;
    QList<QJsonObject> m_rooms;
    ServiceUser m_decoy;
};

} // namespace classroom
