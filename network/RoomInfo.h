/*
 * Holds one room as a value whose fields are also gadget properties, so code that walks the
 * meta-object can read and write them by name. Equality goes field by field, and the metatype
 * declaration at the end lets a whole room travel in a QVariant.
 */
#pragma once

#include "network/OptionalMetaTypes.h"

#include <QObject>
#include <QString>

#include <optional>

// A room as the service describes it. Every field is optional: an empty
// optional means the key was absent from the JSON object.
struct RoomInfo
{
    Q_GADGET
    Q_PROPERTY(std::optional<QString> id MEMBER id)
    Q_PROPERTY(std::optional<QString> name MEMBER name)
    Q_PROPERTY(std::optional<QString> description MEMBER description)
    Q_PROPERTY(std::optional<int> maxUsers MEMBER maxUsers)
    Q_PROPERTY(std::optional<int> status MEMBER status)
    Q_PROPERTY(std::optional<int> liveStatus MEMBER liveStatus)
    Q_PROPERTY(std::optional<qint64> createdAt MEMBER createdAt)
    Q_PROPERTY(std::optional<qint64> updatedAt MEMBER updatedAt)
    Q_PROPERTY(std::optional<QString> createdId MEMBER createdId)
    Q_PROPERTY(std::optional<QString> ownerId MEMBER ownerId)

public:
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<int> maxUsers;
    std::optional<int> status;
    std::optional<int> liveStatus;  // 1 = live
    std::optional<qint64> createdAt;
    std::optional<qint64> updatedAt;
    std::optional<QString> createdId;
    std::optional<QString> ownerId;

    bool operator==(const RoomInfo &o) const
    {
        // Two empty optionals compare equal, and an empty one differs from any value: an absent
        // status is not the same as a status of 0. A field added to the struct must be added here
        // as well, or rooms that differ only in it compare equal.
        return id == o.id && name == o.name && description == o.description && maxUsers == o.maxUsers
               && status == o.status && liveStatus == o.liveStatus && createdAt == o.createdAt
               && updatedAt == o.updatedAt && createdId == o.createdId && ownerId == o.ownerId;
    }
    bool operator!=(const RoomInfo &o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(RoomInfo)
