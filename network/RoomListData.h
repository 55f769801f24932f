#pragma once

#include "network/RoomInfo.h"

#include <QList>

// One page of rooms.
struct RoomListData
{
    Q_GADGET
    Q_PROPERTY(qlonglong total MEMBER total)
    Q_PROPERTY(QList<RoomInfo> data MEMBER data)

public:
    qlonglong total = 0;
    QList<RoomInfo> data;  // in reply order

    QList<RoomInfo> rooms() const { return data; }
};

Q_DECLARE_METATYPE(RoomListData)
