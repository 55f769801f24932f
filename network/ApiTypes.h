#pragma once

// Conversion of the REST records from and to JSON.

#include "network/RoomInfo.h"
#include "network/RoomListData.h"
#include "network/UserInfo.h"

#include <QJsonObject>
#include <QJsonValue>

// A record with every field absent when the object does not fit (logged).
RoomInfo roomInfoFromJson(const QJsonObject &object);
// Absent fields become null; Null when the record cannot be converted (logged).
QJsonValue roomInfoToJson(const RoomInfo &room);
// Total 0 and no rooms when the object does not fit (logged).
RoomListData roomListDataFromJson(const QJsonObject &object);
// Reads each field that is present and convertible; never fails.
UserInfo userInfoFromJson(const QJsonValue &value);

// Registers the records and their converters; called once at start-up on the
// GUI thread (later calls do nothing).
void registerApiTypes();
