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
// A list longer than this keeps its first rooms only (logged).
constexpr int MaxRoomsPerList = 10000;
// Reads the total and each room on its own: a part that does not fit is
// logged and left out (a bad total reads as 0, a bad room is skipped), the
// rest is kept. Thread-safe once registerApiTypes has run.
RoomListData roomListDataFromJson(const QJsonObject &object);
// Reads each field that is present and convertible; never fails.
UserInfo userInfoFromJson(const QJsonValue &value);

// Registers the records and their converters; called once at start-up on the
// GUI thread (later calls do nothing).
void registerApiTypes();
