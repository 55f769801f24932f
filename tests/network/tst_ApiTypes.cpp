/*
 * Checks how JSON becomes room and user records and how rooms are turned back into JSON. The type
 * registration runs once, ahead of the tests that depend on it. Table rows pair a JSON text with
 * the record expected from it, and the rows about bad input fix how much is lost: a room with one
 * bad field is dropped whole, while a list or a user loses only the part that does not fit.
 * Further tests cover the length cap, the registered type names and the containers of rooms.
 */
#include "network/ApiTypes.h"
#include "support/JsonSerializer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLinkedList>
#include <QQueue>
#include <QRegularExpression>
#include <QStack>
#include <QVector>
#include <QtTest>

Q_DECLARE_METATYPE(QList<RoomInfo>)

namespace {

// Malformed text gives an empty object without any error, so a typo in a row shows up as a record
// with nothing in it.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// Arguments left out stay nullopt, meaning the field is absent, which is not the same as an empty
// string.
RoomInfo room(std::optional<QString> id, std::optional<QString> name = std::nullopt,
              std::optional<int> liveStatus = std::nullopt)
{
    RoomInfo r;
    r.id = id;
    r.name = name;
    r.liveStatus = liveStatus;
    return r;
}

} // namespace

namespace QTest {
// QCOMPARE uses this to print both rooms when they differ. The text is allocated with qstrdup
// because QTest releases it with delete[].
template <>
char *toString(const RoomInfo &r)
{
    return qstrdup(QJsonDocument(roomInfoToJson(r).toObject()).toJson(QJsonDocument::Compact).constData());
}
} // namespace QTest

class tst_ApiTypes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerApiTypes(); }
    void roomInfoFromJson_data();
    void roomInfoFromJson();
    void roomListDataFromJson_data();
    void roomListDataFromJson();
    void roomListIsCapped();
    void userInfoFromJson_data();
    void userInfoFromJson();
    void roomInfoToJsonWritesAbsentAsNull();
    void registeredNames();
    void roomContainers_data();
    void roomContainers();
};

void tst_ApiTypes::roomInfoFromJson_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<RoomInfo>("expected");

    RoomInfo full;
    full.id = "r1";
    full.name = "数学";
    // Present but empty: it must come back as an empty string, not as an absent field.
    full.description = "";
    full.maxUsers = 100;
    full.status = 1;
    full.liveStatus = 2;
    // Too large for 32 bits, yet well within the integers a JSON double holds exactly. The next
    // value differs by 1, so rounding or swapped fields would be noticed.
    full.createdAt = Q_INT64_C(1765929600000);
    full.updatedAt = Q_INT64_C(1765929600001);
    full.createdId = "1002";
    full.ownerId = "1003";

    QTest::newRow("id and liveStatus only") << json(R"({"id":"r","liveStatus":1})") << room("r", std::nullopt, 1);
    QTest::newRow("every field") << json(R"({"id":"r1","name":"数学","description":"","maxUsers":100,"status":1,
        "liveStatus":2,"createdAt":1765929600000,"updatedAt":1765929600001,"createdId":"1002","ownerId":"1003"})")
                                 << full;
    QTest::newRow("empty object") << QJsonObject() << RoomInfo();
    QTest::newRow("nulls stay absent") << json(R"({"id":null,"name":"n"})") << room(std::nullopt, "n");
    QTest::newRow("unknown keys ignored") << json(R"({"id":"x","teacher":{"a":1}})") << room("x");
    // The numeric id costs the valid name too: a room is read completely or not at all.
    QTest::newRow("mismatch gives an empty record") << json(R"({"id":5,"name":"n"})") << RoomInfo();
    // 1.5 is a mismatch and is not cut down to 1.
    QTest::newRow("fraction in an int field") << json(R"({"name":"n","maxUsers":1.5})") << RoomInfo();
}

void tst_ApiTypes::roomInfoFromJson()
{
    QFETCH(QJsonObject, input);
    QFETCH(RoomInfo, expected);
    // The leading :: is needed because the test method of the same name hides the free function
    // inside this class.
    QCOMPARE(::roomInfoFromJson(input), expected);
}

void tst_ApiTypes::roomListDataFromJson_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<QList<RoomInfo>>("rooms");
    QTest::addColumn<QStringList>("skipped");  // logged: "跳过第 <n> 个房间记录"

    // The two rooms carry different fields, so a value leaking from one record into the next would
    // show.
    QTest::newRow("two rooms with one field each")
        << json(R"({"total":2,"data":[{"name":"a"},{"id":"b"}]})") << 2LL
        << QList<RoomInfo>{room(std::nullopt, "a"), room("b")} << QStringList();
    QTest::newRow("no keys") << QJsonObject() << 0LL << QList<RoomInfo>() << QStringList();
    QTest::newRow("empty data") << json(R"({"total":0,"data":[]})") << 0LL << QList<RoomInfo>() << QStringList();
    // A part that does not fit costs that part only.
    QTest::newRow("total not a number") << json(R"({"total":"2","data":[{"id":"a"}]})") << 0LL
                                        << QList<RoomInfo>{room("a")} << QStringList();
    QTest::newRow("data not a list") << json(R"({"total":1,"data":{"id":"a"}})") << 1LL << QList<RoomInfo>()
                                     << QStringList();
    // Positions count from 0. Entry 1 is not an object, 2 has a numeric id and 3 a fractional
    // maxUsers, so entries 0 and 4 remain. The total stays 5, as it is taken from the input and
    // not counted.
    QTest::newRow("bad rooms skipped, the others kept")
        << json(R"({"total":5,"data":[{"id":"a"},1,{"id":5},{"id":"d","maxUsers":1.5},{"name":"e"}]})") << 5LL
        << QList<RoomInfo>{room("a"), room(std::nullopt, "e")} << QStringList{"1", "2", "3"};
}

void tst_ApiTypes::roomListDataFromJson()
{
    QFETCH(QJsonObject, input);
    QFETCH(qlonglong, total);
    QFETCH(QList<RoomInfo>, rooms);
    QFETCH(QStringList, skipped);
    // Each announced warning must really appear, or QTest fails the test, so this checks the
    // skipped positions as well as keeping the output quiet.
    for (const QString &n : skipped)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Deserialization error: 跳过第 %1 个房间记录: .+").arg(n)));
    const RoomListData page = ::roomListDataFromJson(input);
    QCOMPARE(page.total, total);
    QCOMPARE(page.rooms(), rooms);
}

// A list longer than the cap keeps its first rooms, and says so in the log.
void tst_ApiTypes::roomListIsCapped()
{
    QJsonArray data;
    for (int i = 0; i < MaxRoomsPerList + 5; ++i)
        data.append(QJsonObject{{"id", QString::number(i)}});
    // The figures here and below assume a MaxRoomsPerList of 10000, with 10000 + 5 rooms sent. If
    // the constant changes, these literals must follow.
    QTest::ignoreMessage(QtWarningMsg, "房间列表有 10005 个房间，超过上限，只取前 10000 个");
    const RoomListData page = ::roomListDataFromJson(QJsonObject{{"total", 10005}, {"data", data}});
    // The total is passed through uncapped, so it may exceed the number of rooms held.
    QCOMPARE(page.total, 10005LL);
    QCOMPARE(page.data.size(), 10000);
    // The ids count from 0, so the last of the first 10000 rooms is 9999.
    QCOMPARE(page.data.last().id, std::optional<QString>("9999"));
}

void tst_ApiTypes::userInfoFromJson_data()
{
    // The column is a QJsonValue, not an object, so that null and an array can be passed in as
    // well.
    QTest::addColumn<QJsonValue>("input");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QStringList>("roles");

    // A numeric id is turned into text, 7 into "7", and a missing name becomes an empty string.
    QTest::newRow("number id, roles, no name") << QJsonValue(json(R"({"userId":7,"roleName":["role.admin","x"]})"))
                                               << "7" << "" << QStringList{"role.admin", "x"};
    QTest::newRow("all text") << QJsonValue(json(R"({"userId":"u1","username":"李雷","roleName":[],"extra":1})"))
                              << "u1" << "李雷" << QStringList();
    QTest::newRow("null") << QJsonValue() << "" << "" << QStringList();
    QTest::newRow("array") << QJsonValue(QJsonArray{1, 2}) << "" << "" << QStringList();
    // Unlike a room, a user keeps its good fields: the object id is lost but the name "n" remains.
    QTest::newRow("object id not convertible") << QJsonValue(json(R"({"userId":{"a":1},"username":"n"})")) << ""
                                               << "n" << QStringList();
}

void tst_ApiTypes::userInfoFromJson()
{
    QFETCH(QJsonValue, input);
    QFETCH(QString, userId);
    QFETCH(QString, username);
    QFETCH(QStringList, roles);
    const UserInfo user = ::userInfoFromJson(input);
    QCOMPARE(user.userId, userId);
    QCOMPARE(user.username, username);
    QCOMPARE(user.roleName, roles);
}

void tst_ApiTypes::roomInfoToJsonWritesAbsentAsNull()
{
    RoomInfo r = room("r", std::nullopt, 1);
    r.createdAt = Q_INT64_C(1765929600000);
    const QJsonValue v = roomInfoToJson(r);
    QVERIFY(v.isObject());
    const QJsonObject o = v.toObject();
    // All ten fields are written: the three set above and the seven checked for null below.
    QCOMPARE(o.size(), 10);
    QCOMPARE(o.value("id"), QJsonValue("r"));
    QCOMPARE(o.value("liveStatus"), QJsonValue(1));
    // JSON numbers are doubles, and this timestamp is small enough to be held exactly.
    QCOMPARE(o.value("createdAt").toDouble(), 1765929600000.0);
    for (const char *key : {"name", "description", "maxUsers", "status", "updatedAt", "createdId", "ownerId"})
        QVERIFY2(o.value(key).isNull(), key);
    // Null reads back as absent, so the round trip restores an equal record.
    QCOMPARE(::roomInfoFromJson(o), r);
}

void tst_ApiTypes::registeredNames()
{
    // Looking a type up by its name works only after registration at run time, and the spelling
    // must match exactly, including the one inside the angle brackets.
    for (const char *name : {"RoomInfo", "RoomListData", "std::optional<QString>", "std::optional<int>",
                             "std::optional<qint64>", "HttpResponse", "ChatMessage"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
}

// Every sequential container of rooms registered at start-up converts from
// a JSON array, in order.
void tst_ApiTypes::roomContainers_data()
{
    QTest::addColumn<int>("typeId");
    QTest::newRow("QList") << qMetaTypeId<QList<RoomInfo>>();
    // Qt marks QLinkedList as deprecated; the warning is switched off for this row alone.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QTest::newRow("QLinkedList") << qMetaTypeId<QLinkedList<RoomInfo>>();
    QT_WARNING_POP
    QTest::newRow("QVector") << qMetaTypeId<QVector<RoomInfo>>();
    QTest::newRow("QStack") << qMetaTypeId<QStack<RoomInfo>>();
    QTest::newRow("QQueue") << qMetaTypeId<QQueue<RoomInfo>>();
}

void tst_ApiTypes::roomContainers()
{
    QFETCH(int, typeId);
    // One room has only an id and the other only a name, so a changed order would be seen in the
    // checks below.
    const QJsonArray rooms{QJsonObject{{"id", "a"}}, QJsonObject{{"name", "b"}}};
    const QVariant v = QtJsonSerializer::JsonSerializer().deserializeValue(typeId, rooms);
    // The result must be the very container asked for, not a generic list that merely holds the
    // same rooms.
    QCOMPARE(v.userType(), typeId);
    const QJsonValue back = QtJsonSerializer::JsonSerializer().serializeValue(v);
    QVERIFY(back.isArray());
    QCOMPARE(back.toArray().size(), 2);
    QCOMPARE(back.toArray().at(0).toObject().value("id"), QJsonValue("a"));
    QCOMPARE(back.toArray().at(1).toObject().value("name"), QJsonValue("b"));
}

QTEST_GUILESS_MAIN(tst_ApiTypes)
#include "tst_ApiTypes.moc"
