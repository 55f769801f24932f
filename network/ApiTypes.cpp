/*
 * Converts REST records between JSON and their C++ types, relying on Qt's meta-type system. Room
 * records go through the serializer, which needs its converters registered, so each of those
 * functions first calls registerApiTypes. User records are filled by walking the gadget's
 * properties and need no registration. Serializer exceptions are caught and logged here, and
 * callers get a default, null or partial result instead.
 */
#include "network/ApiTypes.h"

#include "network/ChatMessage.h"
#include "network/HttpResponse.h"
#include "network/LogText.h"
#include "support/JsonSerializer.h"

#include <QDebug>
#include <QJsonArray>
#include <QLinkedList>
#include <QMetaProperty>
#include <QQueue>
#include <QStack>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <mutex>

// call_once makes concurrent first callers wait until the registration is complete, so none of
// them converts with half the converters in place.
void registerApiTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QtJsonSerializer::registerTypes();
        QtJsonSerializer::JsonSerializer::registerOptionalConverters<QString>();
        QtJsonSerializer::JsonSerializer::registerOptionalConverters<int>();
        QtJsonSerializer::JsonSerializer::registerOptionalConverters<qint64>();
        QtJsonSerializer::JsonSerializer::registerSequenceConverters<QList<RoomInfo>>();
        // Deprecated in Qt 5.15 but still a container a record may be read into.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QtJsonSerializer::JsonSerializer::registerSequenceConverters<QLinkedList<RoomInfo>>();
        QT_WARNING_POP
        QtJsonSerializer::JsonSerializer::registerSequenceConverters<QVector<RoomInfo>>();
        QtJsonSerializer::JsonSerializer::registerSequenceConverters<QStack<RoomInfo>>();
        QtJsonSerializer::JsonSerializer::registerSequenceConverters<QQueue<RoomInfo>>();
        // Registration by name lets these types travel as arguments of queued signals and be
        // looked up at run time.
        qRegisterMetaType<RoomInfo>("RoomInfo");
        qRegisterMetaType<RoomListData>("RoomListData");
        qRegisterMetaType<std::optional<QString>>("std::optional<QString>");
        qRegisterMetaType<std::optional<int>>("std::optional<int>");
        qRegisterMetaType<std::optional<qint64>>("std::optional<qint64>");
        qRegisterMetaType<HttpResponse>("HttpResponse");
        qRegisterMetaType<ChatMessage>("ChatMessage");
    });
}

RoomInfo roomInfoFromJson(const QJsonObject &object)
{
    // Conversion needs the converters; registering here keeps a caller that
    // converts before start-up registration from silently getting nothing.
    registerApiTypes();
    try {
        return QtJsonSerializer::JsonSerializer().deserialize<RoomInfo>(object);
    } catch (const QtJsonSerializer::Exception &e) {
        qDebug() << e.message();
        return RoomInfo();
    }
}

// Callers tell failure from success with isObject, as a converted record is an object and a failed
// one is Null.
QJsonValue roomInfoToJson(const RoomInfo &room)
{
    registerApiTypes();
    try {
        return QtJsonSerializer::JsonSerializer().serialize(room);
    } catch (const QtJsonSerializer::Exception &e) {
        qDebug() << e.message();
        return QJsonValue(QJsonValue::Null);
    }
}

RoomListData roomListDataFromJson(const QJsonObject &object)
{
    registerApiTypes();
    RoomListData page;
    const QtJsonSerializer::JsonSerializer serializer;
    // Each part on its own: a bad total or a bad room costs that part only.
    const QJsonValue total = object.value(QLatin1String("total"));
    // A missing or null total keeps its default and is not logged, unlike one of the wrong type.
    if (!total.isUndefined() && !total.isNull()) {
        try {
            // Read as 64 bits, so a total beyond the range of int survives.
            page.total = serializer.deserializeValue(QMetaType::LongLong, total).toLongLong();
        } catch (const QtJsonSerializer::Exception &e) {
            qDebug() << "Deserialization error:" << e.message();
        }
    }
    const QJsonValue data = object.value(QLatin1String("data"));
    // No list is a valid answer: the page comes back with its total and no rooms.
    if (data.isUndefined() || data.isNull())
        return page;
    if (!data.isArray()) {
        qDebug() << "Deserialization error: \"data\" is not an array";
        return page;
    }
    const QJsonArray rooms = data.toArray();
    if (rooms.size() > MaxRoomsPerList) {
        qWarning().noquote() << QStringLiteral("房间列表有 %1 个房间，超过上限，只取前 %2 个")
                                    .arg(rooms.size())
                                    .arg(MaxRoomsPerList);
    }
    const int roomType = qMetaTypeId<RoomInfo>();
    // 12000 records give a count of 10000, which bounds both the reservation and the loop.
    const int count = std::min(int(rooms.size()), MaxRoomsPerList);
    page.data.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The try sits inside the loop so that one bad record does not end it. If record 2 of 0 to
        // 4 fails, four rooms remain in their order, and the later ones sit one place lower than
        // in the JSON.
        try {
            page.data.append(serializer.deserializeValue(roomType, rooms.at(i)).value<RoomInfo>());
        } catch (const QtJsonSerializer::Exception &e) {
            // The logged number is the zero-based index in the received array.
            qWarning().noquote() << QStringLiteral("Deserialization error: 跳过第 %1 个房间记录: %2")
                                        .arg(i)
                                        .arg(LogText::prefix(e.message()));
        }
    }
    return page;
}

// Matches JSON keys to property names exactly, case included, so a property added to UserInfo is
// read with no change here, while renaming one changes the key it expects.
UserInfo userInfoFromJson(const QJsonValue &value)
{
    UserInfo user;
    if (!value.isObject())
        return user;
    const QJsonObject object = value.toObject();
    const QMetaObject &meta = UserInfo::staticMetaObject;
    for (int i = 0; i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QString key = QString::fromLatin1(property.name());
        // Skipping an absent key leaves the field at its default.
        if (!object.contains(key))
            continue;
        QVariant v = object.value(key).toVariant();
        // canConvert looks only at the types, convert at the value: for an int property, "42" is
        // stored as 42, while "abc" passes the first test, fails the second and leaves the
        // default.
        if (v.canConvert(property.userType()) && v.convert(property.userType()))
            property.writeOnGadget(&user, v);
    }
    return user;
}
