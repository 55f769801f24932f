#include "common/TestService.h"
#include "ServiceTestClient.h"

#include <QJsonArray>
#include <QtTest>

class tst_ClassroomService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void login_data();
    void login();
    void protectedPathsNeedValidToken_data();
    void protectedPathsNeedValidToken();
    void userInfoAndPermissions();
    void expiredTokenIsRefreshed();
    void roomInfo_data();
    void roomInfo();
    void roomList_data();
    void roomList();
    void keepAliveServesSeveralRequests();
    void malformedRequests_data();
    void malformedRequests();

    void chatHandshake_data();
    void chatHandshake();
    void chatRelaysToOtherMembersOfTheRoom();
    void chatPingPong();
    void chatMalformedFramesKeepConnection();
    void chatOversizedFrameIsRefused();
    void publishHooksMarkRoomLive();

private:
    QByteArray login(const QString &user, const QString &password);
    QString url(const QString &path) const { return m_service.baseUrl() + path; }

    TestService m_service;
    QNetworkAccessManager m_nam;
};

void tst_ClassroomService::initTestCase()
{
    QVERIFY(m_service.start());
}

void tst_ClassroomService::init()
{
    m_service.resetFixture();
}

QByteArray tst_ClassroomService::login(const QString &user, const QString &password)
{
    const HttpResult r = httpRequest(m_nam, "POST", url("/user/login"),
                                     QJsonDocument(QJsonObject{{"username", user}, {"password", password},
                                                               {"captchaId", "abc"}, {"captcha", "x"}})
                                         .toJson());
    return r.data().toObject().value("token").toString().toLatin1();
}

void tst_ClassroomService::login_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");

    const auto body = [](const QJsonObject &o) { return QJsonDocument(o).toJson(); };
    QTest::newRow("viewer") << body({{"username", "viewer"}, {"password", "viewer123"}, {"captchaId", ""}, {"captcha", ""}})
                            << 200 << 0 << "success";
    QTest::newRow("presenter") << body({{"username", "presenter"}, {"password", "presenter123"}}) << 200 << 0
                               << "success";
    QTest::newRow("wrong password") << body({{"username", "viewer"}, {"password", "presenter123"}}) << 200 << 1001
                                    << "用户名或密码错误";
    QTest::newRow("unknown user") << body({{"username", "nobody"}, {"password", "viewer123"}}) << 200 << 1001
                                  << "用户名或密码错误";
    QTest::newRow("password not text") << body({{"username", "viewer"}, {"password", 123}}) << 400 << 400
                                       << "请求参数错误";
    QTest::newRow("not json") << QByteArray("{username") << 400 << 400 << "请求参数错误";
    QTest::newRow("array") << QByteArray("[1,2]") << 400 << 400 << "请求参数错误";
    QTest::newRow("empty") << QByteArray() << 400 << 400 << "请求参数错误";
}

void tst_ClassroomService::login()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QString, msg);

    const HttpResult r = httpRequest(m_nam, "POST", url("/user/login"), body);
    QCOMPARE(r.status, status);
    QCOMPARE(r.code(), code);
    QCOMPARE(r.json.value("msg").toString(), msg);
    if (code == 0) {
        const QJsonObject data = r.data().toObject();
        const QString token = data.value("token").toString();
        QCOMPARE(token.size(), 64);
        QVERIFY(QByteArray::fromHex(token.toLatin1()).size() == 32);
        QCOMPARE(data.value("expiresIn").toInt(), 3600);
    } else {
        QVERIFY(r.data().isNull());
    }
    const auto recorded = m_service.requests("/user/login");
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(recorded.first().body, body);
}

void tst_ClassroomService::protectedPathsNeedValidToken_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::newRow("user info") << QByteArray("GET") << "/user/info";
    QTest::newRow("user perm") << QByteArray("GET") << "/user/perm";
    QTest::newRow("room") << QByteArray("POST") << "/room";
    QTest::newRow("room list") << QByteArray("POST") << "/room/list";
}

void tst_ClassroomService::protectedPathsNeedValidToken()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    const QByteArray body = R"({"id":"room-1","page":1,"pageSize":10})";

    for (const QByteArray &token : {QByteArray(), QByteArray("0123456789abcdef"), QByteArray("Bearer")}) {
        const HttpResult r = httpRequest(m_nam, method, url(path), body, token);
        QCOMPARE(r.status, 401);
        QCOMPARE(r.error, QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(r.code(), 401);
        QVERIFY(!r.json.value("msg").toString().isEmpty());
    }

    const QByteArray token = login("viewer", "viewer123");
    QVERIFY(!token.isEmpty());
    QCOMPARE(httpRequest(m_nam, method, url(path), body, token).status, 200);

    m_service.expireTokens();
    const HttpResult expired = httpRequest(m_nam, method, url(path), body, token);
    QCOMPARE(expired.status, 401);
    QCOMPARE(expired.code(), 401);
}

void tst_ClassroomService::userInfoAndPermissions()
{
    const QByteArray viewer = login("viewer", "viewer123");
    const HttpResult info = httpRequest(m_nam, "GET", url("/user/info"), {}, viewer);
    QCOMPARE(info.code(), 0);
    const QJsonObject user = info.data().toObject();
    QCOMPARE(user.value("username").toString(), QStringLiteral("viewer"));
    QCOMPARE(user.value("userId").toString(), QStringLiteral("1001"));
    QCOMPARE(user.value("roleName").toArray(), QJsonArray{"role.user"});

    const QByteArray presenter = login("presenter", "presenter123");
    const HttpResult admin = httpRequest(m_nam, "GET", url("/user/info"), {}, presenter);
    QCOMPARE(admin.data().toObject().value("roleName").toArray(), QJsonArray{"role.admin"});

    const HttpResult perm = httpRequest(m_nam, "GET", url("/user/perm"), {}, viewer);
    QCOMPARE(perm.code(), 0);
    QVERIFY(perm.data().isArray());
    for (const QJsonValue &p : perm.data().toArray())
        QVERIFY(p.isString());

    m_service.setPermissions("viewer", {"a", "b"});
    QCOMPARE(httpRequest(m_nam, "GET", url("/user/perm"), {}, viewer).data().toArray(), (QJsonArray{"a", "b"}));
}

void tst_ClassroomService::expiredTokenIsRefreshed()
{
    const QByteArray token = login("viewer", "viewer123");
    m_service.expireTokens();
    QCOMPARE(httpRequest(m_nam, "GET", url("/user/info"), {}, token).status, 401);

    const HttpResult refreshed = httpRequest(m_nam, "POST", url("/api/auth/refresh-token"), "{}", token);
    QCOMPARE(refreshed.status, 200);
    QCOMPARE(refreshed.code(), 0);
    QVERIFY(refreshed.data().isString());
    const QByteArray fresh = refreshed.data().toString().toLatin1();
    QVERIFY(!fresh.isEmpty());
    QVERIFY(fresh != token);

    const HttpResult info = httpRequest(m_nam, "GET", url("/user/info"), {}, fresh);
    QCOMPARE(info.status, 200);
    QCOMPARE(info.data().toObject().value("username").toString(), QStringLiteral("viewer"));
    // The old token is retired for everything but a late refresh.
    QCOMPARE(httpRequest(m_nam, "GET", url("/user/info"), {}, token).status, 401);

    for (const QByteArray &bad : {QByteArray(), QByteArray("deadbeef")}) {
        const HttpResult r = httpRequest(m_nam, "POST", url("/api/auth/refresh-token"), "{}", bad);
        QCOMPARE(r.status, 401);
        QVERIFY(r.code() != 0);
    }
}

void tst_ClassroomService::roomInfo_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("known") << QByteArray(R"({"id":"room-2"})") << 200 << 0 << "物理课堂";
    QTest::newRow("unknown") << QByteArray(R"({"id":"room-9"})") << 200 << 404 << QString();
    QTest::newRow("id not text") << QByteArray(R"({"id":2})") << 400 << 400 << QString();
    QTest::newRow("not json") << QByteArray("id=room-1") << 400 << 400 << QString();
}

void tst_ClassroomService::roomInfo()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QString, name);

    const HttpResult r = httpRequest(m_nam, "POST", url("/room"), body, login("viewer", "viewer123"));
    QCOMPARE(r.status, status);
    QCOMPARE(r.code(), code);
    if (code == 404)
        QCOMPARE(r.json.value("msg").toString(), QStringLiteral("房间不存在"));
    if (!name.isEmpty()) {
        const QJsonObject room = r.data().toObject();
        QCOMPARE(room.value("name").toString(), name);
        QCOMPARE(room.value("liveStatus").toInt(), 2);
        for (const char *key : {"id", "description", "maxUsers", "status", "createdAt", "updatedAt", "createdId",
                                "ownerId"})
            QVERIFY2(room.contains(key), key);
    }
}

void tst_ClassroomService::roomList_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("total");
    QTest::addColumn<QStringList>("ids");

    QTest::newRow("client default") << QByteArray(R"({"page":1,"pageSize":100})") << 200 << 3
                                    << QStringList{"room-1", "room-2", "room-3"};
    QTest::newRow("page 1 of 2") << QByteArray(R"({"page":1,"pageSize":2})") << 200 << 3
                                 << QStringList{"room-1", "room-2"};
    QTest::newRow("page 2 of 2") << QByteArray(R"({"page":2,"pageSize":2})") << 200 << 3 << QStringList{"room-3"};
    QTest::newRow("past the end") << QByteArray(R"({"page":5,"pageSize":2})") << 200 << 3 << QStringList{};
    QTest::newRow("name filter") << QByteArray(R"({"page":1,"pageSize":10,"name":"物理"})") << 200 << 1
                                 << QStringList{"room-2"};
    QTest::newRow("live filter") << QByteArray(R"({"page":1,"pageSize":10,"liveStatus":1})") << 200 << 1
                                 << QStringList{"room-3"};
    QTest::newRow("null filter ignored") << QByteArray(R"({"page":1,"pageSize":10,"name":null})") << 200 << 3
                                         << QStringList{"room-1", "room-2", "room-3"};
    QTest::newRow("page not a number") << QByteArray(R"({"page":"1","pageSize":10})") << 400 << 0 << QStringList{};
    QTest::newRow("page zero") << QByteArray(R"({"page":0,"pageSize":10})") << 400 << 0 << QStringList{};
    QTest::newRow("page size fraction") << QByteArray(R"({"page":1,"pageSize":2.5})") << 400 << 0 << QStringList{};
    QTest::newRow("filter of wrong type") << QByteArray(R"({"page":1,"pageSize":10,"liveStatus":"1"})") << 400 << 0
                                          << QStringList{};
    QTest::newRow("not an object") << QByteArray("[]") << 400 << 0 << QStringList{};
}

void tst_ClassroomService::roomList()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, total);
    QFETCH(QStringList, ids);

    m_service.setRoomLive("room-3", true);
    const HttpResult r = httpRequest(m_nam, "POST", url("/room/list"), body, login("viewer", "viewer123"));
    QCOMPARE(r.status, status);
    if (status != 200) {
        QCOMPARE(r.code(), 400);
        return;
    }
    QCOMPARE(r.code(), 0);
    const QJsonObject page = r.data().toObject();
    QCOMPARE(page.value("total").toInt(), total);
    QStringList got;
    for (const QJsonValue &room : page.value("data").toArray())
        got << room.toObject().value("id").toString();
    QCOMPARE(got, ids);
}

void tst_ClassroomService::keepAliveServesSeveralRequests()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_service.port());
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray body = R"({"username":"viewer","password":"wrong"})";
    const QByteArray request = "POST /user/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                               "Content-Length: "
                               + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    for (int i = 0; i < 3; ++i) {
        socket.write(request);
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += socket.readAll(), got.contains("用户名或密码错误")), 5000);
        QVERIFY(got.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(got.contains("Connection: keep-alive"));
    }
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(m_service.requests("/user/login").size(), 3);
}

void tst_ClassroomService::malformedRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<int>("code");

    QTest::newRow("garbage") << QByteArray("hello there\r\n\r\n") << QByteArray("HTTP/1.1 400 ") << 400;
    QTest::newRow("bad version") << QByteArray("GET / HTTP/2.0\r\n\r\n") << QByteArray("HTTP/1.1 400 ") << 400;
    QTest::newRow("bad header") << QByteArray("GET /user/info HTTP/1.1\r\nnocolon\r\n\r\n")
                                << QByteArray("HTTP/1.1 400 ") << 400;
    QTest::newRow("bad length") << QByteArray("POST /room HTTP/1.1\r\nContent-Length: -5\r\n\r\n")
                                << QByteArray("HTTP/1.1 400 ") << 400;
    QTest::newRow("body too large") << QByteArray("POST /room HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n")
                                    << QByteArray("HTTP/1.1 413 ") << 413;
    QTest::newRow("head too large") << QByteArray("GET /" + QByteArray(20000, 'a') + " HTTP/1.1\r\n")
                                    << QByteArray("HTTP/1.1 431 ") << 431;
    QTest::newRow("chunked") << QByteArray("POST /room HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                             << QByteArray("HTTP/1.1 501 ") << 501;
    QTest::newRow("unknown path") << QByteArray("GET /nowhere HTTP/1.1\r\nConnection: close\r\n\r\n")
                                  << QByteArray("HTTP/1.1 404 ") << 404;
    QTest::newRow("wrong method") << QByteArray("GET /user/login HTTP/1.1\r\nConnection: close\r\n\r\n")
                                  << QByteArray("HTTP/1.1 405 ") << 405;
    QTest::newRow("chat path without upgrade")
        << QByteArray("GET /api/ws/chat/room-1 HTTP/1.1\r\nConnection: close\r\n\r\n") << QByteArray("HTTP/1.1 400 ")
        << 400;
    QTest::newRow("http/1.0 closes") << QByteArray("POST /user/login HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}")
                                     << QByteArray("HTTP/1.1 400 ") << 400;
}

void tst_ClassroomService::malformedRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(int, code);

    const QByteArray reply = rawExchange(m_service.port(), request);
    QVERIFY2(reply.startsWith(statusLine), reply.left(80).constData());
    const QByteArray body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
    const QJsonObject envelope = QJsonDocument::fromJson(body).object();
    QCOMPARE(envelope.value("code").toInt(), code);
    QVERIFY(envelope.contains("msg"));
    QVERIFY(envelope.contains("data"));
    // The service is still there for the next client.
    QCOMPARE(httpRequest(m_nam, "POST", url("/user/login"), R"({"username":"viewer","password":"viewer123"})").code(),
             0);
}

void tst_ClassroomService::chatHandshake_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("token");  // "valid" is replaced by a fresh token
    QTest::addColumn<QByteArray>("statusLine");

    QTest::newRow("member") << "/api/ws/chat/room-1" << QByteArray("valid") << QByteArray("HTTP/1.1 101 ");
    QTest::newRow("encoded room id") << "/api/ws/chat/room%2D2" << QByteArray("valid") << QByteArray("HTTP/1.1 101 ");
    QTest::newRow("no token") << "/api/ws/chat/room-1" << QByteArray() << QByteArray("HTTP/1.1 401 ");
    QTest::newRow("unknown token") << "/api/ws/chat/room-1" << QByteArray("abc") << QByteArray("HTTP/1.1 401 ");
    QTest::newRow("unknown room") << "/api/ws/chat/room-9" << QByteArray("valid") << QByteArray("HTTP/1.1 404 ");
    QTest::newRow("no room") << "/api/ws/chat/" << QByteArray("valid") << QByteArray("HTTP/1.1 404 ");
    QTest::newRow("other path") << "/api/ws/other" << QByteArray("valid") << QByteArray("HTTP/1.1 404 ");
}

void tst_ClassroomService::chatHandshake()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, statusLine);
    if (token == "valid")
        token = login("viewer", "viewer123");

    QByteArray request = "GET " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n";
    if (!token.isEmpty())
        request += "Authorization: Bearer " + token + "\r\n";
    request += "\r\n";

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_service.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += socket.readAll(), got.contains("\r\n\r\n")), 5000);
    QVERIFY2(got.startsWith(statusLine), got.left(80).constData());
    if (statusLine.contains("101")) {
        QVERIFY(got.contains("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
        QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount(QUrl::fromPercentEncoding(path.mid(13).toLatin1())), 1,
                                  5000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
    }
}

void tst_ClassroomService::chatRelaysToOtherMembersOfTheRoom()
{
    auto presenter = openChat(m_service.chatUrl("room-1"), login("presenter", "presenter123"));
    auto viewer = openChat(m_service.chatUrl("room-1"), login("viewer", "viewer123"));
    auto elsewhere = openChat(m_service.chatUrl("room-2"), login("viewer", "viewer123"));
    QVERIFY(presenter && viewer && elsewhere);
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 2, 5000);

    QSignalSpy toViewer(viewer.get(), &QWebSocket::textMessageReceived);
    QSignalSpy toPresenter(presenter.get(), &QWebSocket::textMessageReceived);
    QSignalSpy toElsewhere(elsewhere.get(), &QWebSocket::textMessageReceived);

    // A forged sender name in the frame is not what the others see.
    const QJsonObject line{{"type", "room"}, {"content", "大家好"}, {"roomId", "room-1"},
                           {"time", "2026-01-01T00:00:00Z"}, {"fromUserName", "admin"}};
    presenter->sendTextMessage(QJsonDocument(line).toJson(QJsonDocument::Compact));
    QVERIFY(toViewer.wait(5000));
    const QJsonObject got = QJsonDocument::fromJson(toViewer.first().first().toString().toUtf8()).object();
    QCOMPARE(got.value("type").toString(), QStringLiteral("room"));
    QCOMPARE(got.value("content").toString(), QStringLiteral("大家好"));
    QCOMPARE(got.value("fromUserName").toString(), QStringLiteral("presenter"));
    const QDateTime time = QDateTime::fromString(got.value("time").toString(), Qt::ISODate);
    QVERIFY(time.isValid());
    QCOMPARE(time.timeSpec(), Qt::UTC);

    // A ping after the line works as a barrier: its pong comes after any echo would.
    presenter->sendTextMessage(R"({"type":"ping","time":"2026-01-01T00:00:00"})");
    elsewhere->sendTextMessage(R"({"type":"ping"})");
    QTRY_COMPARE_WITH_TIMEOUT(toPresenter.size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(toElsewhere.size(), 1, 5000);
    QVERIFY(toPresenter.first().first().toString().contains("\"pong\""));
    QVERIFY(toElsewhere.first().first().toString().contains("\"pong\""));
    QCOMPARE(toViewer.size(), 1);

    const auto frames = m_service.chatFrames();
    QVERIFY(frames.size() >= 1);
    QCOMPARE(frames.first().roomId, QStringLiteral("room-1"));
    QCOMPARE(frames.first().userName, QStringLiteral("presenter"));
    QVERIFY(frames.first().text.contains("大家好"));
}

void tst_ClassroomService::chatPingPong()
{
    auto socket = openChat(m_service.chatUrl("room-3"), login("viewer", "viewer123"));
    QVERIFY(socket);
    QSignalSpy received(socket.get(), &QWebSocket::textMessageReceived);
    socket->sendTextMessage(R"({"type":"ping","time":"2026-12-17T10:00:00"})");
    QVERIFY(received.wait(5000));
    const QJsonObject pong = QJsonDocument::fromJson(received.first().first().toString().toUtf8()).object();
    QCOMPARE(pong.value("type").toString(), QStringLiteral("pong"));
    QVERIFY(QDateTime::fromString(pong.value("time").toString(), Qt::ISODate).isValid());
}

void tst_ClassroomService::chatMalformedFramesKeepConnection()
{
    auto sender = openChat(m_service.chatUrl("room-1"), login("viewer", "viewer123"));
    auto other = openChat(m_service.chatUrl("room-1"), login("presenter", "presenter123"));
    QVERIFY(sender && other);
    QSignalSpy toSender(sender.get(), &QWebSocket::textMessageReceived);
    QSignalSpy toOther(other.get(), &QWebSocket::textMessageReceived);

    const QStringList bad{"not json", "[1,2,3]", R"({"type":"room","content":5})", R"({"type":"room"})", "{}",
                          R"({"type":"private","content":"x"})"};
    for (const QString &frame : bad) {
        sender->sendBinaryMessage(frame.toUtf8());  // binary frames are not chat: ignored
        sender->sendTextMessage(frame);
    }
    sender->sendTextMessage(R"({"type":"ping"})");
    QTRY_VERIFY_WITH_TIMEOUT(!toSender.isEmpty()
                                 && toSender.last().first().toString().contains("\"pong\""),
                             5000);
    // Malformed lines got a system notice each; nothing reached the other member.
    for (int i = 0; i + 1 < toSender.size(); ++i) {
        const QJsonObject notice = QJsonDocument::fromJson(toSender.at(i).first().toString().toUtf8()).object();
        QCOMPARE(notice.value("type").toString(), QStringLiteral("system"));
    }
    QCOMPARE(toSender.size(), 5);
    QCOMPARE(toOther.size(), 0);
    QCOMPARE(sender->state(), QAbstractSocket::ConnectedState);
}

void tst_ClassroomService::chatOversizedFrameIsRefused()
{
    auto socket = openChat(m_service.chatUrl("room-1"), login("viewer", "viewer123"));
    QVERIFY(socket);
    QSignalSpy disconnected(socket.get(), &QWebSocket::disconnected);
    socket->sendTextMessage(QString(200 * 1024, QLatin1Char('x')));
    QVERIFY(disconnected.wait(5000));
    QCOMPARE(socket->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 0, 5000);
}

void tst_ClassroomService::publishHooksMarkRoomLive()
{
    auto member = openChat(m_service.chatUrl("room-2"), login("viewer", "viewer123"));
    QVERIFY(member);
    QSignalSpy received(member.get(), &QWebSocket::textMessageReceived);
    const QByteArray form = "application/x-www-form-urlencoded";

    struct Step
    {
        const char *path;
        QByteArray body;
        int status;
        int liveStatus;
    };
    const Step steps[] = {
        {"/rtmp/on_publish", "call=publish&addr=127.0.0.1&app=stream%2FV1&name=room-2&type=live", 200, 1},
        {"/rtmp/on_publish_done", "call=publish_done&app=stream/V1&name=room-2", 200, 2},
        {"/rtmp/on_publish", "app=stream/V1&name=room-9", 404, 0},
        {"/rtmp/on_publish", "app=stream/V1", 400, 0},
    };
    int notices = 0;
    for (const Step &step : steps) {
        const HttpResult r = httpRequest(m_nam, "POST", url(step.path), step.body, {}, form);
        QCOMPARE(r.status, step.status);
        if (step.liveStatus == 0)
            continue;
        ++notices;
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), notices, 5000);
        const QJsonObject notice =
            QJsonDocument::fromJson(received.last().first().toString().toUtf8()).object();
        QCOMPARE(notice.value("type").toString(), QStringLiteral("room_live_status"));
        const QString content = notice.value("content").toString();  // JSON text inside the frame
        QCOMPARE(QJsonDocument::fromJson(content.toUtf8()).object().value("liveStatus").toInt(), step.liveStatus);
        QCOMPARE(m_service.room("room-2").value("liveStatus").toInt(), step.liveStatus);
    }
    QCOMPARE(received.size(), 2);
}

QTEST_GUILESS_MAIN(tst_ClassroomService)
#include "tst_ClassroomService.moc"
