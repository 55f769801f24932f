/*
 * Runs the Api calls against a local TestService and checks both ends: the reply the caller
 * receives and the request the service recorded. The service address and captcha values reach the
 * client through QSettings, written once before the first test. The session token lives in the
 * AppEvent singleton shared by all tests, so it is cleared along with the service fixture before
 * each one. Tests that need a signed-in user take a token straight from the service, and the last
 * one goes through the whole sign-in as a promise chain.
 */
#include "common/CaughtLog.h"
#include "common/TestService.h"
#include "network/Api.h"
#include "network/AppEvent.h"
#include "support/Promise.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QMutex>
#include <QtTest>

namespace {

// A body that is not a JSON object comes back as an empty object, so it fails the comparison with
// the expected fields.
QJsonObject bodyOf(const RecordedRequest &req)
{
    return QJsonDocument::fromJson(req.body).object();
}

} // namespace

class tst_Api : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void login_data();
    void login();
    void loginBodyAndLog();
    void userInfoAndPerm();
    void roomList_data();
    void roomList();
    void roomInfo();
    void signInChain();

private:
    TestService m_service;
};

void tst_Api::initTestCase()
{
    registerApiTypes();
    QVERIFY(m_service.start());
    QSettings settings;
    // The service must already be running here, since its address is known only after start().
    settings.setValue(QStringLiteral("deployment/defaultBaseUrl"), m_service.baseUrl());
    // loginBodyAndLog expects these two captcha values in the login request, so both places must
    // change together.
    settings.setValue(QStringLiteral("deployment/captchaId"), QStringLiteral("abcdefghijklmnopqrst"));
    settings.setValue(QStringLiteral("deployment/captchaAnswer"), QStringLiteral("vwxyz"));
}

void tst_Api::init()
{
    // Qt calls init() before every test function and every data row. loginBodyAndLog relies on
    // this: it expects exactly one recorded login although the rows of login() have run before it.
    m_service.resetFixture();
    AppEvent::instance()->setToken(QString());
}

void tst_Api::login_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("viewer") << "viewer" << "viewer123" << true;
    QTest::newRow("wrong password") << "viewer" << "nope" << false;
    QTest::newRow("unknown user") << "ghost" << "viewer123" << false;
}

void tst_Api::login()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    const HttpResponse r = Api::login(user, password).result();
    // Code, token and message must agree: a rejected login has a non-zero code, no token and a
    // text saying why.
    QCOMPARE(r.code == 0, accepted);
    QCOMPARE(r.data.isObject() && r.data.toObject().value("token").isString(), accepted);
    if (!accepted)
        QVERIFY(!r.msg.isEmpty());
}

void tst_Api::loginBodyAndLog()
{
    clearLog();
    // The handler is in place only for the duration of the call, so the caught log holds nothing
    // from the checks, and the previous handler is back before any of them can fail.
    QtMessageHandler previous = qInstallMessageHandler(catchLog);
    const HttpResponse r = Api::login(QStringLiteral("viewer"), QStringLiteral("viewer123")).result();
    qInstallMessageHandler(previous);
    QCOMPARE(r.code, 0);

    const QList<RecordedRequest> recorded = m_service.requests(QStringLiteral("/user/login"));
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(recorded.first().method, QByteArray("POST"));
    const QJsonObject expected{{"username", "viewer"},
                               {"password", "viewer123"},
                               {"captchaId", "abcdefghijklmnopqrst"},
                               {"captcha", "vwxyz"}};
    // Whole objects are compared, so an extra field in the request fails as well as a missing one.
    QCOMPARE(bodyOf(recorded.first()), expected);

    // Neither the password nor the issued token reaches the log.
    const QString all = caughtLog().join('\n');
    // Proves that the request was logged at all; on an empty log the two checks below would pass
    // without meaning anything.
    QVERIFY(all.contains(QStringLiteral("/user/login")));
    QVERIFY(!all.contains(QStringLiteral("viewer123")));
    // Every string contains the empty string, so this also fails if the reply carried no token.
    QVERIFY(!all.contains(r.data.toObject().value("token").toString()));
}

void tst_Api::userInfoAndPerm()
{
    // Cuts the presenter down to a single permission, so the exact array can be compared below.
    m_service.setPermissions(QStringLiteral("presenter"), {QStringLiteral("room.publish")});
    AppEvent::instance()->setToken(m_service.issueToken(QStringLiteral("presenter")));
    const HttpResponse info = Api::getUserInfo().result();
    const HttpResponse perm = Api::getUserPerm().result();
    QCOMPARE(info.code, 0);
    const UserInfo user = userInfoFromJson(info.data);
    QCOMPARE(user.username, QStringLiteral("presenter"));
    QVERIFY(user.roleName.contains(QStringLiteral("role.admin")));
    QVERIFY(!user.userId.isEmpty());
    QCOMPARE(perm.code, 0);
    QCOMPARE(perm.data, QJsonValue(QJsonArray{"room.publish"}));
    QCOMPARE(m_service.requests(QStringLiteral("/user/info")).first().method, QByteArray("GET"));
}

void tst_Api::roomList_data()
{
    QTest::addColumn<RoomInfo>("filter");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("rooms");

    RoomInfo byName;
    byName.name = QStringLiteral("物理");
    byName.liveStatus = 2;
    // Unset optional fields must be left out of the body, not sent as null. With no filter the
    // fixture yields all three rooms.
    QTest::newRow("empty filter") << RoomInfo() << QJsonObject{{"page", 1}, {"pageSize", 100}} << 3;
    QTest::newRow("present fields only")
        << byName << QJsonObject{{"page", 1}, {"pageSize", 100}, {"name", "物理"}, {"liveStatus", 2}} << 1;
}

void tst_Api::roomList()
{
    QFETCH(RoomInfo, filter);
    QFETCH(QJsonObject, body);
    QFETCH(int, rooms);
    AppEvent::instance()->setToken(m_service.issueToken(QStringLiteral("viewer")));
    const HttpResponse r = Api::getRoomList(filter, 1, 100).result();
    QCOMPARE(r.code, 0);
    QCOMPARE(bodyOf(m_service.requests(QStringLiteral("/room/list")).first()), body);
    const RoomListData page = roomListDataFromJson(r.data.toObject());
    // The total comes from the service and the size from the parsed list. They agree because a
    // page of 100 has space for every room in the fixture.
    QCOMPARE(page.total, qlonglong(rooms));
    QCOMPARE(page.rooms().size(), rooms);
    QVERIFY(page.rooms().first().id.has_value());
    QVERIFY(page.rooms().first().name.has_value());
}

void tst_Api::roomInfo()
{
    // Changes the fixture before the request; the liveStatus of 1 expected below is the result.
    m_service.setRoomLive(QStringLiteral("room-2"), true);
    AppEvent::instance()->setToken(m_service.issueToken(QStringLiteral("viewer")));
    const HttpResponse r = Api::getRoomInfo(QStringLiteral("room-2")).result();
    QCOMPARE(r.code, 0);
    // The extra parentheses keep the macro from splitting the braced initialiser at its comma.
    QCOMPARE(bodyOf(m_service.requests(QStringLiteral("/room")).first()), (QJsonObject{{"id", "room-2"}}));
    const RoomInfo room = roomInfoFromJson(r.data.toObject());
    QCOMPARE(room.id, std::optional<QString>(QStringLiteral("room-2")));
    QCOMPARE(room.liveStatus, std::optional<int>(1));
}

// The calls chained as promises, the way the sign-in does it.
void tst_Api::signInChain()
{
    QStringList roles;
    QList<RoomInfo> rooms;
    auto chain = QtPromise::resolve(Api::login(QStringLiteral("viewer"), QStringLiteral("viewer123")))
                     .then([](const HttpResponse &reply) {
                         // The token has to be stored before the next two requests are made, as
                         // they are sent on behalf of the signed-in user.
                         AppEvent::instance()->setToken(reply.data.toObject().value("token").toString());
                         // Both requests run side by side, and the replies come in the order of
                         // this vector, not of arrival: index 0 is the user info.
                         return QtPromise::all(QVector<QtPromise::QPromise<HttpResponse>>{
                             QtPromise::resolve(Api::getUserInfo()), QtPromise::resolve(Api::getUserPerm())});
                     })
                     .then([&](const QVector<HttpResponse> &replies) {
                         roles = userInfoFromJson(replies.at(0).data).roleName;
                         return QtPromise::resolve(Api::getRoomList(RoomInfo(), 1, 100));
                     })
                     .then([&](const HttpResponse &reply) { rooms = roomListDataFromJson(reply.data.toObject()).rooms(); });
    // wait() also returns when a step was rejected, so success is checked separately. It also
    // keeps roles and rooms alive while the lambdas that capture them by reference run.
    chain.wait();
    QVERIFY(chain.isFulfilled());
    QCOMPARE(roles, QStringList{QStringLiteral("role.user")});
    QCOMPARE(rooms.size(), 3);
    QCOMPARE(rooms.first().id, std::optional<QString>(QStringLiteral("room-1")));
}

QTEST_GUILESS_MAIN(tst_Api)
#include "tst_Api.moc"
