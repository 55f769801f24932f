/*
 * Runs the classroom service on loopback and checks from the client's side its sign-in, tokens,
 * rooms, chat, stream hooks and limits. Requests go through QNetworkAccessManager and QWebSocket,
 * or through raw QTcpSockets where exact bytes, the source address or the reading pace matter. One
 * service object lives through the whole run: it is started before the first test, and its fixture
 * is reset before each test and each data row, so records and counts start afresh. Tests take
 * tokens from login() and hand them on to requests or chat sockets. To show that something was not
 * sent, chat tests send a later message as a barrier and look at what came before it.
 */
#include "common/CaughtLog.h"
#include "common/TestService.h"
#include "ServiceTestClient.h"
#include "service/HttpConnection.h"
#include "service/PasswordHasher.h"
#include "service/TokenStore.h"

#include <QJsonArray>
#include <QtTest>

// Qt Test finds its tests by the private slots declared here and runs them in this order. A slot
// whose name ends in _data supplies the rows for the slot of the same name without the suffix, so
// the two have to be renamed together. A helper has to stay out of the slots section, or it would
// be run as a test.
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
    void tokenRefreshRules();
    void spentTokensArePurged();
    void unknownUserCostsAFullHash();
    void signInAttemptsAreLimited();
    void roomInfo_data();
    void roomInfo();
    void roomList_data();
    void roomList();
    void keepAliveServesSeveralRequests();
    void malformedRequests_data();
    void malformedRequests();
    void requestTimeoutsAndConnectionCaps();
    void unreadRepliesStallTheConnection();
    void logPathsAreEscaped();

    void chatHandshake_data();
    void chatHandshake();
    void chatRelaysToOtherMembersOfTheRoom();
    void chatPingPong();
    void chatMalformedFramesKeepConnection();
    void chatOversizedFrameIsRefused();
    void chatProtocolViolationsClose_data();
    void chatProtocolViolationsClose();
    void chatRoomMembersAreCapped();
    void slowChatMembersAreDropped();
    void chatMessagesAreRateLimited_data();
    void chatMessagesAreRateLimited();
    void chatSendNeedsPermission();
    void publishHookNeedsPresenterToken();

private:
    // Signs in over HTTP and returns the token, or an empty array when the sign-in was refused.
    // The overload without parameters above is a test slot, not a shorthand for this one.
    QByteArray login(const QString &user, const QString &password);
    // Returns the successor of the token, or an empty array when the service refuses it. Tests
    // that need the status of a refusal send the request themselves.
    QByteArray refresh(const QByteArray &token);
    // Joins a room on a raw socket; null when the service did not answer 101.
    std::unique_ptr<QTcpSocket> rawChat(const QString &roomId, const QByteArray &token);
    // The path has to start with a slash, as it is appended to the base URL without a separator.
    QString url(const QString &path) const { return m_service.baseUrl() + path; }

    // Shared by the tests, so state that one of them needs has to be set up in that test, after
    // init() has run. It is declared before m_nam and therefore destroyed after it, so the
    // client's connections go first.
    TestService m_service;
    // Keeps connections open for reuse between requests. Tests that count the service's open
    // connections have to call clearConnectionCache() first, or the idle ones would be counted
    // too.
    QNetworkAccessManager m_nam;
};

// A failure here makes Qt Test skip the test functions altogether, so no test has to check again
// that the service is running.
void tst_ClassroomService::initTestCase()
{
    QVERIFY(m_service.start());
}

// Runs before each data row as well as before each test. The exact counts of recorded requests and
// chat frames further down, such as the single record expected in login(), depend on it.
void tst_ClassroomService::init()
{
    m_service.resetFixture();
}

QByteArray tst_ClassroomService::login(const QString &user, const QString &password)
{
    // The captcha fields hold arbitrary text. The "presenter" row of login_data() leaves them out
    // and still signs in.
    const HttpResult r = httpRequest(m_nam, "POST", url("/user/login"),
                                     QJsonDocument(QJsonObject{{"username", user}, {"password", password},
                                                               {"captchaId", "abc"}, {"captcha", "x"}})
                                         .toJson());
    // Nothing is asserted here: when data is null, toObject() gives an empty object and the
    // missing token becomes an empty string. A test that would be misled by an empty token has to
    // check it.
    return r.data().toObject().value("token").toString().toLatin1();
}

QByteArray tst_ClassroomService::refresh(const QByteArray &token)
{
    const HttpResult r = httpRequest(m_nam, "POST", url("/api/auth/refresh-token"), "{}", token);
    // The code in the envelope decides, not the presence of data, so a refusal gives an empty
    // array whatever else the reply holds.
    return r.code() == 0 ? r.data().toString().toLatin1() : QByteArray();
}

// Opens a chat connection without QWebSocket, so that a test can send broken frames or stop
// reading. After a 101 the socket is positioned just behind the head, and frames that follow are
// still in it for readUntilClosed(). The waits block this thread without running its event loop,
// so they work only with a service that does not depend on that loop.
std::unique_ptr<QTcpSocket> tst_ClassroomService::rawChat(const QString &roomId, const QByteArray &token)
{
    auto socket = std::make_unique<QTcpSocket>();
    // A small receive window, so that a member that stops reading is soon behind.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    if (!connectFrom(*socket, m_service.port()))
        return nullptr;
    socket->write(chatOpening("/api/ws/chat/" + roomId, token));
    QByteArray head;
    // One deadline covers the whole head, so a reply that trickles in line by line cannot stretch
    // the wait beyond five seconds.
    QDeadlineTimer deadline(5000);
    // Line by line, so that no frame behind the head is taken with it.
    while (!head.endsWith("\r\n\r\n") && !deadline.hasExpired()) {
        // readLine() would return a partial line if no line end had arrived yet, hence the check
        // first. When no full line is there, the wait is at least 1 ms, even if the deadline
        // passes between the loop's test and the call.
        if (socket->canReadLine())
            head += socket->readLine();
        else if (!socket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    // The loop also ends on a time-out or a lost connection, so the status line alone is not
    // enough: a head without its closing blank line counts as a failure too.
    if (!head.startsWith("HTTP/1.1 101 ") || !head.endsWith("\r\n\r\n"))
        return nullptr;
    return socket;
}

// Two kinds of failure are kept apart. Credentials that do not match are answered with HTTP 200
// and code 1001 in the envelope, while a body that cannot be read as a sign-in gets HTTP 400 and
// code 400.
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
    // The password is valid, but for the other account, so this row also shows that a password is
    // checked against the named user.
    QTest::newRow("wrong password") << body({{"username", "viewer"}, {"password", "presenter123"}}) << 200 << 1001
                                    << "用户名或密码错误";
    // The code and the text are the same as for a wrong password, so the reply does not tell
    // whether the name exists.
    QTest::newRow("unknown user") << body({{"username", "nobody"}, {"password", "viewer123"}}) << 200 << 1001
                                  << "用户名或密码错误";
    QTest::newRow("password not text") << body({{"username", "viewer"}, {"password", 123}}) << 400 << 400
                                       << "请求参数错误";
    QTest::newRow("not json") << QByteArray("{username") << 400 << 400 << "请求参数错误";
    QTest::newRow("array") << QByteArray("[1,2]") << 400 << 400 << "请求参数错误";
    QTest::newRow("empty") << QByteArray() << 400 << 400 << "请求参数错误";
}

// Checks the reply of a sign-in and then what the service recorded of the request, for refused
// bodies as well as accepted ones.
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
        // fromHex() skips characters that are not hex digits, so 64 characters give 32 bytes only
        // if each of them is a digit.
        QVERIFY(QByteArray::fromHex(token.toLatin1()).size() == 32);
        QCOMPARE(data.value("expiresIn").toInt(), 3600);
    } else {
        QVERIFY(r.data().isNull());
    }
    // The record has to hold the body byte for byte, even where it is empty or not JSON. The count
    // of one holds because init() has cleared the sign-ins of earlier rows.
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
    // One body serves all four paths: id is for /room, page and pageSize are for /room/list.
    // Without them the request with a valid token would fail on its parameters and not return 200.
    const QByteArray body = R"({"id":"room-1","page":1,"pageSize":10})";

    // No token, a token that was never issued, and the name of the scheme in the place of a token
    // are to be refused alike.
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

    // The same token has just been accepted with the same request, so its expiry is the only
    // difference that can explain the 401.
    m_service.expireTokens();
    const HttpResult expired = httpRequest(m_nam, method, url(path), body, token);
    QCOMPARE(expired.status, 401);
    QCOMPARE(expired.code(), 401);
}

// Reads the profile and permissions of both fixture users, then changes the viewer's permissions
// while the viewer's token is in use.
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
    // The fixture's own permission names are not fixed here, only their type. An empty list would
    // pass this loop, so the contents are checked with a known list below.
    for (const QJsonValue &p : perm.data().toArray())
        QVERIFY(p.isString());

    // The token was issued before this change and still yields the new list, so permissions are
    // looked up at request time and not frozen at sign-in.
    m_service.setPermissions("viewer", {"a", "b"});
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
    // the comma between "a" and "b" would split the macro's argument.
    QCOMPARE(httpRequest(m_nam, "GET", url("/user/perm"), {}, viewer).data().toArray(), (QJsonArray{"a", "b"}));
}

// Follows one token from sign-in through expiry to its replacement. An expired token is refused by
// /user/info and yet accepted by the refresh path, which is the one place where it still has a
// use.
void tst_ClassroomService::expiredTokenIsRefreshed()
{
    const QByteArray token = login("viewer", "viewer123");
    m_service.expireTokens();
    QCOMPARE(httpRequest(m_nam, "GET", url("/user/info"), {}, token).status, 401);

    const HttpResult refreshed = httpRequest(m_nam, "POST", url("/api/auth/refresh-token"), "{}", token);
    QCOMPARE(refreshed.status, 200);
    QCOMPARE(refreshed.code(), 0);
    QVERIFY(refreshed.data().isString());
    // The new token is the data value itself, a plain string, unlike the sign-in reply, where it
    // is a field of an object.
    const QByteArray fresh = refreshed.data().toString().toLatin1();
    QVERIFY(!fresh.isEmpty());
    QVERIFY(fresh != token);

    const HttpResult info = httpRequest(m_nam, "GET", url("/user/info"), {}, fresh);
    QCOMPARE(info.status, 200);
    QCOMPARE(info.data().toObject().value("username").toString(), QStringLiteral("viewer"));
    // The old token is retired for everything but a late refresh.
    QCOMPARE(httpRequest(m_nam, "GET", url("/user/info"), {}, token).status, 401);

    // A refresh has to name a token the service knows. Without one, or with an unknown one, it
    // fails with 401 and issues nothing.
    for (const QByteArray &bad : {QByteArray(), QByteArray("deadbeef")}) {
        const HttpResult r = httpRequest(m_nam, "POST", url("/api/auth/refresh-token"), "{}", bad);
        QCOMPARE(r.status, 401);
        QVERIFY(r.code() != 0);
    }
}

// A well-formed id that matches no room is HTTP 200 with code 404, whereas a body of the wrong
// shape is HTTP 400. The name column is empty for rows that return no room.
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
    // A non-empty name marks the row that expects a room. Its liveStatus is 2, not live;
    // publishHookNeedsPresenterToken() shows it going to 1 when a broadcast starts and back to 2
    // when it ends.
    if (!name.isEmpty()) {
        const QJsonObject room = r.data().toObject();
        QCOMPARE(room.value("name").toString(), name);
        QCOMPARE(room.value("liveStatus").toInt(), 2);
        // Only the presence of these keys is checked. QVERIFY2 prints the key, so a failure tells
        // which one is absent.
        for (const char *key : {"id", "description", "maxUsers", "status", "createdAt", "updatedAt", "createdId",
                                "ownerId"})
            QVERIFY2(room.contains(key), key);
    }
}

// The total column is the number of rooms that match the filters before paging. Rows with status
// 400 carry 0 and an empty list as fillers, since roomList() returns before it looks at them.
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
    // Three rooms at two a page: page 2 starts at offset (2 - 1) * 2 = 2 and holds just the third
    // room.
    QTest::newRow("page 2 of 2") << QByteArray(R"({"page":2,"pageSize":2})") << 200 << 3 << QStringList{"room-3"};
    // Offset (5 - 1) * 2 = 8 lies beyond the three rooms. That is an empty page with the full
    // total, not an error.
    QTest::newRow("past the end") << QByteArray(R"({"page":5,"pageSize":2})") << 200 << 3 << QStringList{};
    QTest::newRow("name filter") << QByteArray(R"({"page":1,"pageSize":10,"name":"物理"})") << 200 << 1
                                 << QStringList{"room-2"};
    QTest::newRow("live filter") << QByteArray(R"({"page":1,"pageSize":10,"liveStatus":1})") << 200 << 1
                                 << QStringList{"room-3"};
    // A filter sent as null counts as absent, so all three rooms come back. A filter of the wrong
    // type is an error, as the row with liveStatus "1" shows.
    QTest::newRow("null filter ignored") << QByteArray(R"({"page":1,"pageSize":10,"name":null})") << 200 << 3
                                         << QStringList{"room-1", "room-2", "room-3"};
    QTest::newRow("page not a number") << QByteArray(R"({"page":"1","pageSize":10})") << 400 << 0 << QStringList{};
    QTest::newRow("page zero") << QByteArray(R"({"page":0,"pageSize":10})") << 400 << 0 << QStringList{};
    QTest::newRow("page size fraction") << QByteArray(R"({"page":1,"pageSize":2.5})") << 400 << 0 << QStringList{};
    // The page is 2^60. Its offset, (2^60 - 1) * 10, is about 1.15e19 and does not fit into a
    // signed 64-bit integer, whose largest value is about 9.22e18, so the page has to be refused
    // before the multiplication.
    QTest::newRow("page overflows") << QByteArray(R"({"page":1152921504606846976,"pageSize":10})") << 400 << 0
                                    << QStringList{};
    // 1e300 is a valid JSON number but lies outside the range of 64-bit integers, so it has to be
    // refused before it is converted to one.
    QTest::newRow("page beyond any integer") << QByteArray(R"({"page":1e300,"pageSize":10})") << 400 << 0
                                             << QStringList{};
    // One more than the 1000 that unreadRepliesStallTheConnection() asks for.
    QTest::newRow("page size too large") << QByteArray(R"({"page":1,"pageSize":1001})") << 400 << 0 << QStringList{};
    QTest::newRow("page size negative") << QByteArray(R"({"page":1,"pageSize":-10})") << 400 << 0 << QStringList{};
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

    // Set again for each row, because init() has reset the fixture. It gives the "live filter" row
    // exactly one match and leaves the other rows' results as they are.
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
    // The ids are collected in the order of the reply, so the comparison checks the sorting and
    // the cut of the page together.
    QStringList got;
    for (const QJsonValue &room : page.value("data").toArray())
        got << room.toObject().value("id").toString();
    QCOMPARE(got, ids);
}

// Sends three sign-ins one after another on a single socket. Their password is wrong on purpose:
// the refusal's message then serves as the mark that the reply's body has arrived.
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
        // The macro evaluates its condition again and again, and the comma expression appends what
        // has arrived before each test. A reply split over several reads is thus put together.
        QTRY_VERIFY_WITH_TIMEOUT((got += socket.readAll(), got.contains("用户名或密码错误")), 5000);
        // The buffer is new for each round, and a request is sent only after the reply before it
        // was read. Bytes left over from an earlier reply would therefore show up here in front of
        // the status line.
        QVERIFY(got.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(got.contains("Connection: keep-alive"));
    }
    // Three records and a socket that is still connected show that the requests shared one
    // connection.
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(m_service.requests("/user/login").size(), 3);
}

// Rows that get past the parsing send "Connection: close", since an HTTP/1.1 connection is
// otherwise kept open after its reply. The HTTP/1.0 row does without, as its name says.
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
    // Only the head is sent. The 413 has to follow from the announced length, without waiting for
    // any of the body.
    QTest::newRow("body too large") << QByteArray("POST /room HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n")
                                    << QByteArray("HTTP/1.1 413 ") << 413;
    // The head never ends: no blank line follows the 20000 characters. The refusal has to come as
    // soon as the 16 KiB bound is passed.
    QTest::newRow("head too large") << QByteArray("GET /" + QByteArray(20000, 'a') + " HTTP/1.1\r\n")
                                    << QByteArray("HTTP/1.1 431 ") << 431;
    // With lengths of 2 and 40 the end of the body would depend on which header is believed, so
    // the request is refused even though two bytes of body are there.
    QTest::newRow("repeated length")
        << QByteArray("POST /user/login HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\n{}")
        << QByteArray("HTTP/1.1 400 ") << 400;
    // Number parsers commonly accept "+2", but a Content-Length consists of digits only.
    QTest::newRow("length with a sign") << QByteArray("POST /user/login HTTP/1.1\r\nContent-Length: +2\r\n\r\n{}")
                                        << QByteArray("HTTP/1.1 400 ") << 400;
    // A chunked body is complete here, yet it is answered with 501 rather than read, as only
    // bodies with a stated length are handled.
    QTest::newRow("chunked") << QByteArray("POST /room HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                             << QByteArray("HTTP/1.1 501 ") << 501;
    QTest::newRow("unknown path") << QByteArray("GET /nowhere HTTP/1.1\r\nConnection: close\r\n\r\n")
                                  << QByteArray("HTTP/1.1 404 ") << 404;
    QTest::newRow("wrong method") << QByteArray("GET /user/login HTTP/1.1\r\nConnection: close\r\n\r\n")
                                  << QByteArray("HTTP/1.1 405 ") << 405;
    QTest::newRow("chat path without upgrade")
        << QByteArray("GET /api/ws/chat/room-1 HTTP/1.1\r\nConnection: close\r\n\r\n") << QByteArray("HTTP/1.1 400 ")
        << 400;
    // The largest request the bounds allow is read whole: a head of 16 KiB
    // and a body of 1 MiB (a JSON object without the user's fields).
    const QByteArray head = "POST /user/login HTTP/1.1\r\nConnection: close\r\nContent-Length: 1048576\r\nX-Pad: ";
    // The padding fills the head to exactly MaxHeaderBytes, not counting the blank line, and the
    // body is 2 + (MaxBodyBytes - 2) bytes long. The 400 comes from the missing fields; a size
    // bound would have answered 431 or 413. The length in the head above is a literal, so it has
    // to be changed along with MaxBodyBytes.
    QTest::newRow("largest request")
        << head + QByteArray(classroom::HttpConnection::MaxHeaderBytes - head.size(), 'p') + "\r\n\r\n{}"
               + QByteArray(classroom::HttpConnection::MaxBodyBytes - 2, ' ')
        << QByteArray("HTTP/1.1 400 ") << 400;
    QTest::newRow("http/1.0 closes") << QByteArray("POST /user/login HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}")
                                     << QByteArray("HTTP/1.1 400 ") << 400;
}

// Sends the row's bytes as they are and checks that even a request that could not be parsed is
// answered with the usual JSON envelope of code, msg and data.
void tst_ClassroomService::malformedRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(int, code);

    const QByteArray reply = rawExchange(m_service.port(), request);
    // The first 80 bytes of the reply are printed on failure, enough to see the status line that
    // came instead.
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

// Each row changes one thing about an otherwise valid opening. The path column may also carry a
// key and a version, separated by spaces, which chatHandshake() takes apart.
void tst_ClassroomService::chatHandshake_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("token");  // "valid" is replaced by a fresh token
    QTest::addColumn<QByteArray>("statusLine");

    QTest::newRow("member") << "/api/ws/chat/room-1" << QByteArray("valid") << QByteArray("HTTP/1.1 101 ");
    // %2D is an encoded hyphen, so the room that is joined has to be room-2. The row fails if the
    // id is looked up without decoding it.
    QTest::newRow("encoded room id") << "/api/ws/chat/room%2D2" << QByteArray("valid") << QByteArray("HTTP/1.1 101 ");
    QTest::newRow("no token") << "/api/ws/chat/room-1" << QByteArray() << QByteArray("HTTP/1.1 401 ");
    QTest::newRow("unknown token") << "/api/ws/chat/room-1" << QByteArray("abc") << QByteArray("HTTP/1.1 401 ");
    QTest::newRow("unknown room") << "/api/ws/chat/room-9" << QByteArray("valid") << QByteArray("HTTP/1.1 404 ");
    QTest::newRow("no room") << "/api/ws/chat/" << QByteArray("valid") << QByteArray("HTTP/1.1 404 ");
    QTest::newRow("other path") << "/api/ws/other" << QByteArray("valid") << QByteArray("HTTP/1.1 404 ");
    QTest::newRow("closed room") << "/api/ws/chat/room-closed" << QByteArray("valid") << QByteArray("HTTP/1.1 403 ");
    // The room is open but has no seats, so it refuses even its first member. chatHandshake() adds
    // this room and room-closed.
    QTest::newRow("room for nobody") << "/api/ws/chat/room-empty" << QByteArray("valid")
                                     << QByteArray("HTTP/1.1 403 ");
    QTest::newRow("short key") << "/api/ws/chat/room-1 abc" << QByteArray("valid") << QByteArray("HTTP/1.1 400 ");
    QTest::newRow("key not base64") << "/api/ws/chat/room-1 !!!!!!!!!!!!!!!!!!!!!!!!" << QByteArray("valid")
                                    << QByteArray("HTTP/1.1 400 ");
    // This is valid base64 of the usual 24 characters, but 24 characters without padding decode to
    // 18 bytes, and a WebSocket key has 16.
    QTest::newRow("key of 18 bytes") << "/api/ws/chat/room-1 AAAAAAAAAAAAAAAAAAAAAAAA" << QByteArray("valid")
                                     << QByteArray("HTTP/1.1 400 ");
    // The hyphen keeps the default key, so the version 8 is the only thing wrong with this
    // opening.
    QTest::newRow("old version") << "/api/ws/chat/room-1 - 8" << QByteArray("valid") << QByteArray("HTTP/1.1 426 ");
}

void tst_ClassroomService::chatHandshake()
{
    QFETCH(QString, path);  // "<path> [<key> [<version>]]"; "-" keeps the default key
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, statusLine);
    if (token == "valid")
        token = login("viewer", "viewer123");
    // Both extra rooms are copies of room-1 with a new id and one changed field, so a refusal can
    // only be due to that field. They are added again for each row because the fixture was reset.
    QJsonObject closed = m_service.room("room-1");
    closed["id"] = "room-closed";
    closed["status"] = 0;
    m_service.addRoom(closed);
    QJsonObject empty = m_service.room("room-1");
    empty["id"] = "room-empty";
    empty["maxUsers"] = 0;
    m_service.addRoom(empty);

    // "/api/ws/chat/room-1 - 8" becomes the path, "-" and "8". Parts that are not there fall back
    // to the default key and to version 13.
    const QStringList parts = path.split(' ');
    path = parts.first();
    const QByteArray key = parts.value(1, "-") == "-" ? QByteArray("dGhlIHNhbXBsZSBub25jZQ==") : parts.at(1).toLatin1();
    const QByteArray request = chatOpening(path, token, key, parts.value(2, "13").toLatin1());

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_service.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += socket.readAll(), got.contains("\r\n\r\n")), 5000);
    QVERIFY2(got.startsWith(statusLine), got.left(80).constData());
    if (statusLine.contains("101")) {
        // This accept value belongs to the default key above, so a row that expects 101 has to
        // keep that key, and the two strings can only be changed together.
        QVERIFY(got.contains("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
        // The prefix "/api/ws/chat/" is 13 characters long, so mid(13) is the room id as sent. It
        // is decoded because the service counts members under the plain id: "room%2D2" is looked
        // up as "room-2".
        QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount(QUrl::fromPercentEncoding(path.mid(13).toLatin1())), 1,
                                  5000);
    } else {
        // A refused handshake also ends the connection; it is not kept open for another request. A
        // 426 has to name the version the service does speak.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
        if (statusLine.contains("426"))
            QVERIFY(got.contains("\r\nSec-WebSocket-Version: 13\r\n"));
    }
}

// Puts two members into one room and a third into another, sends one line and checks who got it
// and in what form. The viewer's account is in both rooms, so delivery has to go by room and not
// by user.
void tst_ClassroomService::chatRelaysToOtherMembersOfTheRoom()
{
    auto presenter = openChat(m_service.chatUrl("room-1"), login("presenter", "presenter123"));
    auto viewer = openChat(m_service.chatUrl("room-1"), login("viewer", "viewer123"));
    auto elsewhere = openChat(m_service.chatUrl("room-2"), login("viewer", "viewer123"));
    QVERIFY(presenter && viewer && elsewhere);
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 2, 5000);

    // The spies are in place before anything is sent, so no message can slip by uncounted.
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
    // The time has to be valid and in UTC. It is not compared with the time the sender put into
    // the frame.
    const QDateTime time = QDateTime::fromString(got.value("time").toString(), Qt::ISODate);
    QVERIFY(time.isValid());
    QCOMPARE(time.timeSpec(), Qt::UTC);

    // A ping after the line works as a barrier: its pong comes after any echo would.
    presenter->sendTextMessage(R"({"type":"ping","time":"2026-01-01T00:00:00"})");
    // This ping has no time field and is answered all the same.
    elsewhere->sendTextMessage(R"({"type":"ping"})");
    QTRY_COMPARE_WITH_TIMEOUT(toPresenter.size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(toElsewhere.size(), 1, 5000);
    // Had the line been echoed to its sender, or had it reached the other room, that text would
    // have come before the pong and be the first one here.
    QVERIFY(toPresenter.first().first().toString().contains("\"pong\""));
    QVERIFY(toElsewhere.first().first().toString().contains("\"pong\""));
    // The pings are answered to whoever sent them and are not relayed: the viewer still has the
    // one line.
    QCOMPARE(toViewer.size(), 1);

    const auto frames = m_service.chatFrames();
    // Pings are recorded as frames as well, so more than one may be here by now. The chat line was
    // the first to be sent.
    QVERIFY(frames.size() >= 1);
    QCOMPARE(frames.first().roomId, QStringLiteral("room-1"));
    QCOMPARE(frames.first().userName, QStringLiteral("presenter"));
    QVERIFY(frames.first().text.contains("大家好"));
}

// A ping is answered with a pong that carries a time. That time only has to parse; its value is
// not compared with the one in the ping.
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

// Sends frames that are no valid chat lines and then a ping. The pong shows that the connection
// has survived and that the frames before it have been dealt with.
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
    // The condition looks at the last message, as notices arrive before the pong. Once the pong is
    // there, nothing more is due for the frames sent earlier.
    QTRY_VERIFY_WITH_TIMEOUT(!toSender.isEmpty()
                                 && toSender.last().first().toString().contains("\"pong\""),
                             5000);
    // Malformed lines got a system notice each; nothing reached the other member.
    for (int i = 0; i + 1 < toSender.size(); ++i) {
        const QJsonObject notice = QJsonDocument::fromJson(toSender.at(i).first().toString().toUtf8()).object();
        QCOMPARE(notice.value("type").toString(), QStringLiteral("system"));
    }
    // Six text frames lead to four notices and one pong, which makes five: two of the six are
    // dropped without a notice, and the six binary frames add nothing.
    QCOMPARE(toSender.size(), 5);
    QCOMPARE(toOther.size(), 0);
    QCOMPARE(sender->state(), QAbstractSocket::ConnectedState);
}

void tst_ClassroomService::chatOversizedFrameIsRefused()
{
    auto socket = openChat(m_service.chatUrl("room-1"), login("viewer", "viewer123"));
    QVERIFY(socket);
    QSignalSpy disconnected(socket.get(), &QWebSocket::disconnected);
    // 200 * 1024 ASCII characters make a message of 204800 bytes, far above the 60000 character
    // lines that slowChatMembersAreDropped() gets through.
    socket->sendTextMessage(QString(200 * 1024, QLatin1Char('x')));
    QVERIFY(disconnected.wait(5000));
    QCOMPARE(socket->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // The member has to leave the room as well. That happens on the service's side and may come a
    // little later than the client's disconnect, hence the retry.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 0, 5000);
}

// Plays the form posts that nginx sends when a stream starts, goes on and ends. They decide who
// may broadcast to a room and when its members are told. The steps build on one another, so their
// order is part of the test.
void tst_ClassroomService::publishHookNeedsPresenterToken()
{
    m_service.addUser("presenter2", "presenter2pw", {"role.admin"}, "2002");
    // addRoom() puts the changed copy in the place of room-3. Without an ownerId the room may be
    // used by any presenter, but still not by a viewer.
    QJsonObject ownerless = m_service.room("room-3");
    ownerless.remove("ownerId");
    m_service.addRoom(ownerless);
    // An id that is not one plain URL segment: the publisher percent-encodes
    // it in its URL, nginx escapes that again in the form.
    const QString odd = QStringLiteral("直播 5/a+b%");
    QJsonObject oddRoom = m_service.room("room-2");
    oddRoom.insert("id", odd);
    m_service.addRoom(oddRoom);
    // Encoding twice turns a space into %20 and then %2520, and a slash into %2F and then %252F.
    // Undoing one layer would leave an encoded id that matches no room.
    const QByteArray oddName = QUrl::toPercentEncoding(QString::fromLatin1(QUrl::toPercentEncoding(odd)));
    const QByteArray presenter = login("presenter", "presenter123");
    const QByteArray other = login("presenter2", "presenter2pw");
    const QByteArray viewer = login("viewer", "viewer123");
    // With a lifetime of zero the token is expired from the start. It belongs to the owner of the
    // room, so nothing but its expiry can get it refused. The lifetime is put back at once.
    m_service.setTokenTtl(0);
    const QByteArray expired = m_service.issueToken("presenter").toLatin1();
    m_service.setTokenTtl(3600);

    // Only room-2 has a member listening here, so the notices counted below are those for room-2.
    auto member = openChat(m_service.chatUrl("room-2"), viewer);
    QVERIFY(member);
    QSignalSpy received(member.get(), &QWebSocket::textMessageReceived);
    const QByteArray form = "application/x-www-form-urlencoded";
    // The three prefixes end in "&", so that each step can append its own name, clientid and
    // token.
    const QByteArray nginx = "call=publish&addr=127.0.0.1&app=stream%2FV1&type=live&";
    const QByteArray done = "call=publish_done&addr=127.0.0.1&app=stream%2FV1&";
    const QByteArray update = "call=update_publish&addr=127.0.0.1&app=stream%2FV1&time=10&timestamp=9980&";

    // One post and what it should lead to. Notices are counted as the member of room-2 sees them,
    // so a broadcast that starts in another room has 0 here.
    struct Step
    {
        const char *what;
        const char *path;
        QByteArray body;
        int status;
        int notice;  // liveStatus of the notice that goes out, 0 for none
    };
    // Refusals leave the live status at 2 until client 7 is accepted and it becomes 1. The ends
    // that do not match client 7 and its token are answered with 200 but change nothing, and the
    // one that matches brings it back to 2. Client 13 then repeats the round, which shows that the
    // end has freed the room.
    const Step steps[] = {
        {"no token", "/rtmp/on_publish", nginx + "name=room-2&clientid=5", 403, 0},
        {"unknown token", "/rtmp/on_publish", nginx + "name=room-2&clientid=5&token=abc", 403, 0},
        {"viewer", "/rtmp/on_publish", nginx + "name=room-2&clientid=5&token=" + viewer, 403, 0},
        {"expired", "/rtmp/on_publish", nginx + "name=room-2&clientid=5&token=" + expired, 403, 0},
        {"not the owner", "/rtmp/on_publish", nginx + "name=room-2&clientid=5&token=" + other, 403, 0},
        {"owner", "/rtmp/on_publish", nginx + "name=room-2&clientid=7&token=" + presenter, 200, 1},
        // While live, a second publisher is refused, even the owner's, and
        // only the accepted publisher's end (its client id and its token,
        // which nginx passes on from the publish URL) ends the broadcast.
        {"second publisher", "/rtmp/on_publish", nginx + "name=room-2&clientid=9&token=" + presenter, 403, 0},
        {"end of another client", "/rtmp/on_publish_done", done + "name=room-2&clientid=5&token=" + presenter, 200, 0},
        {"end without the token", "/rtmp/on_publish_done", done + "name=room-2&clientid=7", 200, 0},
        {"end with another token", "/rtmp/on_publish_done", done + "name=room-2&clientid=7&token=" + other, 200, 0},
        {"end with a viewer's token", "/rtmp/on_publish_done", done + "name=room-2&clientid=7&token=" + viewer, 200, 0},
        {"update of the publisher", "/rtmp/on_update", update + "name=room-2&clientid=7&token=" + presenter, 200, 0},
        {"update of a viewer", "/rtmp/on_update", "call=update_play&name=room-2&clientid=8", 200, 0},
        {"end of the owner's", "/rtmp/on_publish_done", done + "name=room-2&clientid=7&token=" + presenter, 200, 2},
        {"owner again", "/rtmp/on_publish", nginx + "name=room-2&clientid=13&token=" + presenter, 200, 1},
        {"end of the new one", "/rtmp/on_publish_done", done + "name=room-2&clientid=13&token=" + presenter, 200, 2},
        {"viewer, room without owner", "/rtmp/on_publish", nginx + "name=room-3&clientid=9&token=" + viewer, 403, 0},
        {"room without owner", "/rtmp/on_publish", nginx + "name=room-3&clientid=9&token=" + other, 200, 0},
        {"no such room", "/rtmp/on_publish", nginx + "name=room-9&token=" + presenter, 404, 0},
        {"no name", "/rtmp/on_publish", nginx + "token=" + presenter, 400, 0},
        {"id escaped twice", "/rtmp/on_publish", nginx + "name=" + oddName + "&clientid=11&token=" + presenter, 200, 0},
    };
    int notices = 0;
    int room2 = 2;  // its live status as the steps so far leave it
    for (const Step &step : steps) {
        // No token goes into the request's header. The hooks take it from the form, where nginx
        // puts it, and they refuse with 403 where the other paths answer 401.
        const HttpResult r = httpRequest(m_nam, "POST", url(step.path), step.body, {}, form);
        QVERIFY2(r.status == step.status, step.what);
        // A step without a notice must leave the room as the step before it did, so the expected
        // status is carried along from step to step.
        room2 = step.notice == 0 ? room2 : step.notice;
        QVERIFY2(m_service.room("room-2").value("liveStatus").toInt() == room2, step.what);
        if (step.notice == 0)
            continue;
        ++notices;
        // The spy is never cleared, so the count is cumulative. Waiting for it here keeps last()
        // below from picking up the notice of an earlier step.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), notices, 5000);
        const QJsonObject notice =
            QJsonDocument::fromJson(received.last().first().toString().toUtf8()).object();
        QCOMPARE(notice.value("type").toString(), QStringLiteral("room_live_status"));
        const QString content = notice.value("content").toString();  // JSON text inside the frame
        QCOMPARE(QJsonDocument::fromJson(content.toUtf8()).object().value("liveStatus").toInt(), step.notice);
        QCOMPARE(m_service.room("room-2").value("liveStatus").toInt(), step.notice);
    }
    // Neither of these broadcasts was ended, so both rooms are still live. For the second one this
    // also shows that the id escaped twice was matched to the right room.
    QCOMPARE(m_service.room("room-3").value("liveStatus").toInt(), 1);
    QCOMPARE(m_service.room(odd).value("liveStatus").toInt(), 1);
    // A barrier: anything sent before it would have arrived first.
    m_service.sendToRoom("room-2", QJsonObject{{"type", "system"}, {"content", "barrier"}});
    QTRY_VERIFY_WITH_TIMEOUT(received.last().first().toString().contains("barrier"), 5000);
    // Four steps carry a notice, so five messages are due, the barrier being the fifth. A stray
    // notice from a refused or ignored step would make it more.
    QCOMPARE(received.size(), notices + 1);
}

// Follows a chain of three tokens from one sign-in and then checks both sides of the refresh
// window.
void tst_ClassroomService::tokenRefreshRules()
{
    // A retired token yields its one successor, however often it is tried.
    const QByteArray first = login("viewer", "viewer123");
    const QByteArray second = refresh(first);
    QVERIFY(!second.isEmpty() && second != first);
    QCOMPARE(refresh(first), second);
    QCOMPARE(refresh(first), second);
    // The two are the retired token and its successor. Repeated refreshes gave back the same
    // successor and did not add tokens.
    QCOMPARE(m_service.tokenCount(), 2);
    // Once the successor is refreshed in turn, the first token is gone.
    const QByteArray third = refresh(second);
    QVERIFY(!third.isEmpty() && third != second);
    // Only the latest retired token keeps its grace: the second one has taken that place, so the
    // first is unknown now.
    QVERIFY(refresh(first).isEmpty());
    QCOMPARE(refresh(second), third);
    QCOMPARE(httpRequest(m_nam, "GET", url("/user/info"), {}, third).status, 200);

    // An expired token is refreshed within the window after its expiry, never later.
    m_service.expireTokens(60);
    QVERIFY(!refresh(third).isEmpty());
    // A token of its own for the late case, as the refresh just above has already replaced the
    // other one.
    const QByteArray stale = login("viewer", "viewer123");
    // One minute past the window, where the case above was one minute past the expiry. The request
    // is sent directly because refresh() would hide the status.
    m_service.expireTokens(classroom::TokenStore::DefaultRefreshWindowSeconds + 60);
    const HttpResult late = httpRequest(m_nam, "POST", url("/api/auth/refresh-token"), "{}", stale);
    QCOMPARE(late.status, 401);
    QCOMPARE(late.code(), 401);
}

// Checks that the store stays small, both along a chain of refreshes and when many tokens are left
// to expire.
void tst_ClassroomService::spentTokensArePurged()
{
    // A long chain of refreshes keeps two tokens: the current one and the one it replaced.
    QByteArray token = login("viewer", "viewer123");
    // Fifty refreshes and the sign-in issue 51 tokens in all, of which two may remain.
    for (int i = 0; i < 50; ++i) {
        token = refresh(token);
        QVERIFY(!token.isEmpty());
    }
    QCOMPARE(m_service.tokenCount(), 2);

    // Tokens expired beyond the refresh window are dropped as the store grows.
    for (int i = 0; i < 1000; ++i)
        m_service.issueToken("viewer");
    // This makes the 1000 tokens useless but does not remove them. Nothing but the issuing of new
    // ones follows, so that is where the clean-up has to happen; without it about a thousand would
    // be counted.
    m_service.expireTokens(classroom::TokenStore::DefaultRefreshWindowSeconds + 60);
    for (int i = 0; i < 30; ++i)
        m_service.issueToken("presenter");
    // Left: the 30 new tokens and the chain's retired link, kept for its grace.
    QVERIFY2(m_service.tokenCount() <= 31, qPrintable(QString::number(m_service.tokenCount())));
}

// Counts hash iterations instead of measuring time, so the result does not depend on how busy the
// machine is. If unknown names were refused without hashing, the reply time would tell them from
// known ones.
void tst_ClassroomService::unknownUserCostsAFullHash()
{
    // Returns the iterations spent on one refused sign-in. The counter is shared by everything
    // that hashes, so nothing else may hash in the meantime. A reply other than 1001 gives 0,
    // which the checks below do not accept.
    const auto cost = [this](const char *user) {
        const quint64 before = classroom::PasswordHasher::iterationsDone();
        const HttpResult r = httpRequest(m_nam, "POST", url("/user/login"),
                                         QJsonDocument(QJsonObject{{"username", user}, {"password", "guess"}}).toJson());
        return r.code() == 1001 ? classroom::PasswordHasher::iterationsDone() - before : 0;
    };
    const quint64 known = cost("viewer");
    QVERIFY(known > 0);
    QCOMPARE(cost("nobody"), known);
    QCOMPARE(cost("presenter"), known);
}

void tst_ClassroomService::signInAttemptsAreLimited()
{
    classroom::ServiceLimits limits;
    limits.loginFailuresPerUserAndPeer = 3;
    limits.loginFailuresPerUser = 6;
    // Ten minutes is longer than the test runs, so the back-off cannot pass by itself before it is
    // shortened further down.
    limits.loginUserBackoffMs = 600000;
    limits.loginFailuresPerPeer = 8;
    m_service.setLimits(limits);
    // Goes through a raw exchange because the source address has to be chosen. It returns the code
    // of the envelope, or -1 when there is none, which matches no expected value.
    const auto loginFrom = [this](const QByteArray &user, const QByteArray &password, const QHostAddress &from) {
        const QByteArray body = QJsonDocument(QJsonObject{{"username", QString::fromUtf8(user)},
                                                          {"password", QString::fromUtf8(password)}})
                                    .toJson(QJsonDocument::Compact);
        const QByteArray reply = rawExchange(m_service.port(),
                                             "POST /user/login HTTP/1.1\r\nConnection: close\r\nContent-Length: "
                                                 + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                                             10000, from);
        return QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object().value("code").toInt(-1);
    };
    const QHostAddress here(QHostAddress::LocalHost);

    // One address guesses the viewer's password: three guesses are checked,
    // then that address is refused for that name. The viewer signs in from
    // another address, and the guessing address may still sign in as others.
    const QHostAddress guesser(QStringLiteral("127.0.0.2"));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(loginFrom("viewer", "guess" + QByteArray::number(i), guesser), 1001);
    // The password is right this time and still refused, so the refusal comes from the count and
    // not from the check.
    QCOMPARE(loginFrom("viewer", "viewer123", guesser), 429);
    // Three failures stand against the name, below its bound of 6. This success does not wipe them
    // out: just three more guesses are checked in the next part.
    QCOMPARE(loginFrom("viewer", "viewer123", here), 0);
    QCOMPARE(loginFrom("presenter", "presenter123", guesser), 0);

    // Forty attackers on forty addresses guess at once: the name's looser
    // bound lets three more guesses be checked, then the name backs off and
    // the rest are refused without a password check.
    const quint64 before = classroom::PasswordHasher::iterationsDone();
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    for (int i = 0; i < 40; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(connectFrom(*socket, m_service.port(), QHostAddress(QStringLiteral("127.0.1.%1").arg(i + 1))));
        const QByteArray body = R"({"username":"viewer","password":"guess)" + QByteArray::number(i) + "\"}";
        socket->write("POST /user/login HTTP/1.1\r\nConnection: close\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        attackers.push_back(std::move(socket));
    }
    QMap<int, int> codes;
    for (auto &socket : attackers) {
        QByteArray reply;
        QDeadlineTimer deadline(20000);
        // The service closes the connection after its reply, so the end of the connection marks
        // the end of the reply. What has arrived stays readable after that.
        while (socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            socket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        reply = socket->readAll();
        ++codes[QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object().value("code").toInt(-1)];
    }
    // Three failures from the first part and three here reach the bound of 6. The other 37 of the
    // 40 are refused.
    QCOMPARE(codes.value(1001), 3);
    QCOMPARE(codes.value(429), 37);
    const quint64 spent = classroom::PasswordHasher::iterationsDone() - before;
    // Allows up to 1000 iterations for each of the three checks. Hashing for the refused requests
    // as well would exceed it many times over.
    QVERIFY2(spent <= 3 * 1000, qPrintable(QString::number(spent)));
    // While the name backs off, every address waits; other names do not.
    QCOMPARE(loginFrom("viewer", "viewer123", here), 429);
    QCOMPARE(loginFrom("presenter", "presenter123", here), 0);
    // A back-off, not a lock: once it has passed, the viewer gets in.
    limits.loginUserBackoffMs = 300;
    // The name is still backing off from before. The shorter time takes effect for that one too,
    // otherwise the next line would have to wait for ten minutes.
    m_service.setLimits(limits);
    QTRY_COMPARE_WITH_TIMEOUT(loginFrom("viewer", "viewer123", here), 0, 10000);

    // One address trying many names is stopped as well; unknown names count alike.
    const QHostAddress peer(QStringLiteral("127.0.0.3"));
    // Each name fails once, far below its own bounds, but together they bring the address to its
    // bound of 8. Even a right password is refused from there, while other addresses are not
    // affected.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(loginFrom("nobody" + QByteArray::number(i), "x", peer), 1001);
    QCOMPARE(loginFrom("presenter", "presenter123", peer), 429);
    QCOMPARE(loginFrom("presenter", "presenter123", here), 0);
}

// Fills the service with requests that are never finished, up to the cap per address and then the
// cap on the total, and waits for the time-out to clear them.
void tst_ClassroomService::requestTimeoutsAndConnectionCaps()
{
    m_nam.clearConnectionCache();
    // Connections left from earlier tests would use up part of the cap of six, so the count has to
    // be at zero before the limits are set.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.openConnections(), 0, 10000);
    classroom::ServiceLimits limits;
    // It must be long enough for six connections and two refusals to take place before the first
    // one times out, or the counts below would not be reached.
    limits.requestTimeoutMs = 2500;
    limits.maxConnectionsPerPeer = 4;
    limits.maxConnections = 6;
    m_service.setLimits(limits);
    const QHostAddress peerA(QStringLiteral("127.0.0.3"));
    const QHostAddress peerB(QStringLiteral("127.0.0.4"));

    // Requests that never finish: a half-sent head, a head without its body,
    // and a connection that sends nothing at all.
    const QList<QByteArray> unfinished{"POST /user/login HTTP/1.1\r\nHost: x\r\n",
                                       "GET /user/info HTTP/1.1\r\nHo",
                                       "POST /user/login HTTP/1.1\r\nContent-Length: 50\r\n\r\n{\"user",
                                       QByteArray(),
                                       "POST /room/list HTTP/1.1\r\n",
                                       "POST /room HTTP/1.1\r\n"};
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < unfinished.size(); ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        // The first four belong to one address and fill its cap of 4. The last two come from
        // another and bring the total to 6.
        QVERIFY(connectFrom(*socket, m_service.port(), i < 4 ? peerA : peerB));
        socket->write(unfinished.at(i));
        // Pushes the bytes out now. Otherwise they could stay in the client's buffer and the
        // service would take a started request for an idle connection.
        socket->flush();
        held.push_back(std::move(socket));
        if (i == 3) {
            // The fifth connection of one peer is refused at once.
            QTRY_COMPARE_WITH_TIMEOUT(m_service.openConnections(), 4, 5000);
            // There are four connections in all, below the total cap of six, so this refusal can
            // only come from the cap per address.
            QVERIFY(rawExchange(m_service.port(), "GET /user/info HTTP/1.1\r\n\r\n", 5000, peerA)
                        .startsWith("HTTP/1.1 503 "));
        }
    }
    // Another peer got in, up to the cap on all connections.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.openConnections(), 6, 5000);
    // This address has no connection of its own yet, so here it is the cap on the total that
    // refuses.
    const QByteArray refused = rawExchange(m_service.port(), "GET /user/info HTTP/1.1\r\n\r\n", 5000);
    QVERIFY2(refused.startsWith("HTTP/1.1 503 "), refused.constData());
    QCOMPARE(QJsonDocument::fromJson(refused.mid(refused.indexOf("\r\n\r\n") + 4)).object().value("code").toInt(),
             503);

    // The time-out frees them all: 408 for a started request, nothing for the idle one.
    for (int i = 0; i < int(held.size()); ++i) {
        QTcpSocket &socket = *held[size_t(i)];
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += socket.readAll(), socket.state() == QAbstractSocket::UnconnectedState),
                                 15000);
        // Bytes may have arrived between the read and the look at the state in the condition
        // above, so the socket is read once more.
        got += socket.readAll();
        if (unfinished.at(i).isEmpty())
            QVERIFY2(got.isEmpty(), got.constData());
        else
            QVERIFY2(got.startsWith("HTTP/1.1 408 "), got.constData());
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_service.openConnections(), 0, 5000);
    // An ordinary request works again, so the refused and timed-out connections have given their
    // places back.
    QCOMPARE(httpRequest(m_nam, "POST", url("/user/login"), R"({"username":"viewer","password":"viewer123"})").code(),
             0);
}

// A client that sends request after request but reads no reply: the service
// stops answering once about a megabyte waits for it, stops reading as well
// (what it holds of the client's requests stays within one request's
// bounds), and the time-out ends the connection; it never holds all the
// replies, nor all the requests.
void tst_ClassroomService::unreadRepliesStallTheConnection()
{
    classroom::ServiceLimits limits;
    limits.requestTimeoutMs = 1000;
    m_service.setLimits(limits);
    // Fifty rooms make each reply about 20 kB.
    for (int i = 0; i < 50; ++i) {
        // Copies of room-1 under their own ids. The description of 300 characters makes up 15000
        // of each reply's bytes.
        QJsonObject room = m_service.room("room-1");
        room["id"] = QStringLiteral("room-x%1").arg(i);
        room["description"] = QString(300, QLatin1Char('d'));
        m_service.addRoom(room);
    }
    const QByteArray token = login("viewer", "viewer123");
    m_nam.clearConnectionCache();  // only the connection under test stays open
    // Starts the records from zero, so that what is counted at the end comes from the one
    // connection under test.
    m_service.clearRecords();
    const QByteArray body = R"({"page":1,"pageSize":1000})";
    const QByteArray request = "POST /room/list HTTP/1.1\r\nAuthorization: Bearer " + token
                               + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    QTcpSocket socket;
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    QVERIFY(connectFrom(socket, m_service.port()));
    // Without this limit Qt would go on taking data from the system into its own buffer while the
    // event loop runs. The client would then be reading after all, and the service would never
    // stall.
    socket.setReadBufferSize(1024);
    const int requests = 64 * 1024 * 1024 / request.size();  // 64 MiB of requests, about 2 GB of replies
    socket.write(request.repeated(requests));
    qint64 mostHeld = 0;
    // The memory held is sampled at each poll until the connection has gone, so mostHeld is the
    // highest value seen and short peaks between two polls can be missed.
    QTRY_VERIFY_WITH_TIMEOUT((mostHeld = qMax(mostHeld, m_service.bufferedRequestBytes()),
                              m_service.openConnections() == 0),
                             20000);
    const int served = m_service.requests("/room/list").size();
    // Some requests must have been served, or the test would prove nothing, and fewer than were
    // sent, as the connection has to end before the client is through.
    QVERIFY2(served > 0 && served < requests, qPrintable(QString::number(served)));
    QVERIFY2(mostHeld <= classroom::HttpConnection::MaxBufferedInputBytes,
             qPrintable(QString::number(mostHeld)));
}

// Requests a path with encoded line breaks that would look like a second log entry if they were
// written out decoded.
void tst_ClassroomService::logPathsAreEscaped()
{
    clearLog();
    qInstallMessageHandler(catchLog);
    const QByteArray reply = rawExchange(
        m_service.port(),
        "GET /x%0D%0A127.0.0.1%20POST%20/user/login%20200%0A%25 HTTP/1.1\r\nConnection: close\r\n\r\n");
    // Removed before the first check, because a failing QVERIFY leaves the function at once and
    // would leave the handler installed for the tests that follow.
    qInstallMessageHandler(nullptr);
    QVERIFY(reply.startsWith("HTTP/1.1 404 "));
    const QStringList log = caughtLog();
    // %20 shows up as a space, but the line breaks and the percent sign keep their encoded form,
    // so the text in the log cannot be taken for anything else. Exactly one line may match.
    QVERIFY2(log.filter("/x%0D%0A127.0.0.1 POST /user/login 200%0A%25 404").size() == 1, qPrintable(log.join('|')));
    for (const QString &line : log)
        QVERIFY2(!line.contains('\r') && !line.contains('\n'), qPrintable(line));
}

// The first byte of a frame holds the FIN bit 0x80, three reserved bits and the opcode. Close code
// 1002 stands for a breach of the protocol, 1007 for text that is not UTF-8 and 1009 for a message
// that is too big.
void tst_ClassroomService::chatProtocolViolationsClose_data()
{
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<int>("closeCode");
    QTest::addColumn<QString>("reply");  // a text the service answers before closing

    const QByteArray line = R"({"type":"room","content":"x"})";
    // A close frame starts with its code in two bytes, high byte first: 0x03E8 is 1000. The length
    // is given because this is binary data, not text.
    const QByteArray close1000("\x03\xE8", 2);
    QTest::newRow("masked ping, then close") << clientFrame(0x81, R"({"type":"ping"})") + clientFrame(0x88, close1000)
                                             << 1000 << "pong";
    QTest::newRow("unmasked text") << clientFrame(0x81, line, false) << 1002 << QString();
    // 0xC1 is a complete text frame, 0x81, with the reserved bit 0x40 added. No extension gave
    // that bit a meaning.
    QTest::newRow("reserved bit") << clientFrame(0xC1, line) << 1002 << QString();
    QTest::newRow("unknown opcode") << clientFrame(0x83, line) << 1002 << QString();
    // 0x09 is a ping without the FIN bit, but control frames may not be split. The row below has a
    // continuation, 0x80, with no message for it to continue.
    QTest::newRow("fragmented ping") << clientFrame(0x09, "x") << 1002 << QString();
    QTest::newRow("continuation first") << clientFrame(0x80, line) << 1002 << QString();
    // 0xC3 announces a second byte in the range 0x80 to 0xBF, and 0x28 is not in it.
    QTest::newRow("not UTF-8") << clientFrame(0x81, "\xC3\x28") << 1007 << QString();
    // The first part, 60000 bytes without FIN, and the second, 10000 bytes, are each small enough.
    // The bound has to be applied to the 70000 bytes they add up to.
    QTest::newRow("message too long") << clientFrame(0x01, QByteArray(60000, 'x')) + clientFrame(0x80, QByteArray(10000, 'x'))
                                      << 1009 << QString();
}

// Writes the frames of the row in one go and reads until the service closes. A second member stays
// in the room to show that nothing was passed on.
void tst_ClassroomService::chatProtocolViolationsClose()
{
    QFETCH(QByteArray, frames);
    QFETCH(int, closeCode);
    QFETCH(QString, reply);

    auto other = openChat(m_service.chatUrl("room-1"), login("presenter", "presenter123"));
    auto socket = rawChat("room-1", login("viewer", "viewer123"));
    QVERIFY(other && socket);
    QSignalSpy toOther(other.get(), &QWebSocket::textMessageReceived);
    socket->write(frames);
    QStringList texts;
    QCOMPARE(readUntilClosed(*socket, &texts), closeCode);
    // Only the ping row expects a text, the pong that has to arrive before the close does.
    QCOMPARE(texts.size(), reply.isEmpty() ? 0 : 1);
    if (!reply.isEmpty())
        QVERIFY(texts.first().contains(reply));
    // A broken frame is never taken as a message.
    QCOMPARE(m_service.chatFrames().size(), reply.isEmpty() ? 0 : 1);
    // One member is left, the presenter; the connection that broke the rules has been taken out of
    // the room.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 1, 5000);
    QCOMPARE(toOther.size(), 0);
}

// Seats go by user and chatMemberCount() goes by socket, so the two differ as soon as a user has
// several sockets.
void tst_ClassroomService::chatRoomMembersAreCapped()
{
    QJsonObject small = m_service.room("room-1");
    small["id"] = "room-small";
    small["maxUsers"] = 2;
    m_service.addRoom(small);
    m_service.addUser("guest", "guest123", {"role.user"}, "1003");
    const QByteArray viewer = login("viewer", "viewer123");
    const QByteArray guest = login("guest", "guest123");

    // One user's sockets share one seat: three of the viewer's and the
    // presenter's fill the room of two.
    std::vector<std::unique_ptr<QWebSocket>> viewerSockets;
    for (int i = 0; i < 3; ++i) {
        viewerSockets.push_back(openChat(m_service.chatUrl("room-small"), viewer));
        QVERIFY(viewerSockets.back());
    }
    auto presenter = openChat(m_service.chatUrl("room-small"), login("presenter", "presenter123"));
    QVERIFY(presenter);
    // Three sockets of the viewer and one of the presenter: four connections on two seats.
    QCOMPARE(m_service.chatMemberCount("room-small"), 4);
    // A raw exchange is used because it shows the 403. openChat() would tell only that the
    // connection failed.
    const QByteArray reply = rawExchange(m_service.port(), chatOpening("/api/ws/chat/room-small", guest));
    QVERIFY2(reply.startsWith("HTTP/1.1 403 "), reply.constData());
    // A user who has a seat may still add a socket.
    viewerSockets.push_back(openChat(m_service.chatUrl("room-small"), viewer));
    QVERIFY(viewerSockets.back());

    // The seat is free once the last of the user's sockets has gone.
    viewerSockets.pop_back();
    // The viewer had four sockets and keeps two. With the presenter's that makes three
    // connections, and both seats are still taken, so the guest is refused again.
    viewerSockets.pop_back();
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-small"), 3, 5000);
    QVERIFY(!openChat(m_service.chatUrl("room-small"), guest));
    viewerSockets.clear();
    // The service learns of the closed sockets a little later, so the count is awaited before the
    // guest tries again.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-small"), 1, 5000);
    QVERIFY(openChat(m_service.chatUrl("room-small"), guest));
}

// Sends lines to members that do not read until the service drops them, and checks that a member
// who does read is not affected.
void tst_ClassroomService::slowChatMembersAreDropped()
{
    classroom::ServiceLimits limits;
    limits.maxPendingChatBytes = 64 * 1024;
    // The rate is set far beyond what is sent here, so that no line is held back and only the
    // bound on waiting bytes can have an effect.
    limits.chatMessageBurst = 100000;
    limits.chatMessagesPerMinute = 6000000;
    limits.chatCloseGraceMs = 3000;
    m_service.setLimits(limits);
    const QByteArray token = login("viewer", "viewer123");
    auto sender = openChat(m_service.chatUrl("room-1"), login("presenter", "presenter123"));
    auto reader = openChat(m_service.chatUrl("room-1"), token);
    QVERIFY(sender && reader);
    // Members of the same account that never read what the room sends them.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 5; ++i) {
        slow.push_back(rawChat("room-1", token));
        QVERIFY(slow.back());
        slow.back()->setReadBufferSize(1024);
    }
    QCOMPARE(m_service.chatMemberCount("room-1"), 7);
    m_nam.clearConnectionCache();
    // Chat sockets count as open connections too: the sender, the reader and the five that do not
    // read. The connections used for signing in have to be gone for the number to be exact.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.openConnections(), 7, 5000);

    QSignalSpy got(reader.get(), &QWebSocket::textMessageReceived);
    const QString line = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"type", "room"}, {"content", QString(60000, QLatin1Char('x'))}})
            .toJson(QJsonDocument::Compact));
    // At most 24 MB in all; the members that do not read go long before.
    int sent = 0;
    // The 400 rounds are a stop for the case that nobody is dropped. Without it the loop would
    // never end.
    while (m_service.chatMemberCount("room-1") > 2 && sent < 400) {
        sender->sendTextMessage(line);
        ++sent;
        // Waits until the reader has the line before the next is sent. A line of a little over
        // 60000 bytes fits into the 65536 that may be waiting, but two would not, so without this
        // pause the reader could be dropped as well.
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), sent, 10000);
    }
    QCOMPARE(m_service.chatMemberCount("room-1"), 2);
    QVERIFY2(sent < 400, qPrintable(QString::number(sent)));
    QCOMPARE(reader->state(), QAbstractSocket::ConnectedState);

    // What a dropped member finds at the end of its backlog: close code 1008.
    slow.front()->setReadBufferSize(0);
    QCOMPARE(readUntilClosed(*slow.front(), nullptr, 20000), 1008);
    // None of them answers the close: after the grace they are gone, and
    // what was queued for them with them.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.openConnections(), 2, 20000);
}

// Both rows send six lines in all, so the same number has to get through whether they come from
// one socket or from three.
void tst_ClassroomService::chatMessagesAreRateLimited_data()
{
    QTest::addColumn<int>("sockets");     // of one user
    QTest::addColumn<int>("linesEach");  // sent on each

    QTest::newRow("one socket") << 1 << 6;
    QTest::newRow("three sockets of one user") << 3 << 2;
}

// One allowance per user, however many sockets it sends on.
void tst_ClassroomService::chatMessagesAreRateLimited()
{
    QFETCH(int, sockets);
    QFETCH(int, linesEach);

    classroom::ServiceLimits limits;
    limits.chatMessageBurst = 3;
    // One more line a minute is so slow that, in the short time the test takes, the burst of 3 is
    // all the user has.
    limits.chatMessagesPerMinute = 1;
    m_service.setLimits(limits);
    const QByteArray viewer = login("viewer", "viewer123");
    std::vector<std::unique_ptr<QWebSocket>> senders;
    // The spies are held by pointer because a QSignalSpy can be neither copied nor moved into the
    // vector.
    std::vector<std::unique_ptr<QSignalSpy>> toSenders;
    for (int i = 0; i < sockets; ++i) {
        senders.push_back(openChat(m_service.chatUrl("room-1"), viewer));
        QVERIFY(senders.back());
        toSenders.push_back(std::make_unique<QSignalSpy>(senders.back().get(), &QWebSocket::textMessageReceived));
    }
    auto other = openChat(m_service.chatUrl("room-1"), login("presenter", "presenter123"));
    QVERIFY(other);
    QSignalSpy toOther(other.get(), &QWebSocket::textMessageReceived);

    int line = 0;
    for (auto &sender : senders) {
        for (int i = 0; i < linesEach; ++i)
            sender->sendTextMessage(QStringLiteral(R"({"type":"room","content":"line %1"})").arg(line++));
    }
    // Lines that are dropped are recorded as well, so the count reaches six although only three
    // are relayed. The barrier may be sent only after that, or lines could still follow it.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatFrames().size(), line, 5000);
    // Everything the lines caused went out before this.
    m_service.sendToRoom("room-1", QJsonObject{{"type", "system"}, {"content", "barrier"}});
    const auto barrierCame = [](const QSignalSpy &spy) {
        return !spy.isEmpty() && spy.last().first().toString().contains("barrier");
    };
    QTRY_VERIFY_WITH_TIMEOUT(barrierCame(toOther), 5000);
    for (auto &spy : toSenders)
        QTRY_VERIFY_WITH_TIMEOUT(barrierCame(*spy), 5000);

    // Three lines and the barrier. Which three they are is left open, as the order between
    // different sockets is not fixed.
    QCOMPARE(toOther.size(), 4);
    for (int i = 0; i < 3; ++i)
        QVERIFY(toOther.at(i).first().toString().contains(QStringLiteral("line ")));
    // One notice per socket whose lines were dropped, however many were.
    int notices = 0;
    for (auto &spy : toSenders) {
        for (const QList<QVariant> &args : *spy) {
            const QJsonObject frame = QJsonDocument::fromJson(args.first().toString().toUtf8()).object();
            // Notices are picked out by their text because the spy holds other messages too, the
            // barrier for one.
            notices += frame.value("content").toString() == QStringLiteral("发送过于频繁，请稍后再试") ? 1 : 0;
        }
    }
    // With one socket there has to be exactly one notice. With three, a socket whose two lines
    // both got through has none, so from one to three are possible.
    QVERIFY2(notices >= 1 && notices <= sockets, qPrintable(QString::number(notices)));
}

// A member without the right to speak may join and read. Its line is refused with a notice to
// itself and does not reach the others.
void tst_ClassroomService::chatSendNeedsPermission()
{
    // Set before the viewer joins, and without whatever permission speaking in a room needs.
    m_service.setPermissions("viewer", {"room:view"});
    auto viewer = openChat(m_service.chatUrl("room-1"), login("viewer", "viewer123"));
    auto presenter = openChat(m_service.chatUrl("room-1"), login("presenter", "presenter123"));
    QVERIFY(viewer && presenter);
    QSignalSpy toViewer(viewer.get(), &QWebSocket::textMessageReceived);
    QSignalSpy toPresenter(presenter.get(), &QWebSocket::textMessageReceived);

    viewer->sendTextMessage(R"({"type":"room","content":"may I?"})");
    presenter->sendTextMessage(R"({"type":"room","content":"you may read"})");
    // The refused line is recorded like the other, so two frames mean that both were handled
    // before the barrier goes out.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatFrames().size(), 2, 5000);
    m_service.sendToRoom("room-1", QJsonObject{{"type", "system"}, {"content", "barrier"}});
    QTRY_VERIFY_WITH_TIMEOUT(!toPresenter.isEmpty() && toPresenter.last().first().toString().contains("barrier"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!toViewer.isEmpty() && toViewer.last().first().toString().contains("barrier"), 5000);

    QCOMPARE(toPresenter.size(), 1);  // the barrier only
    QStringList viewerGot;
    for (const QList<QVariant> &args : toViewer)
        viewerGot << QJsonDocument::fromJson(args.first().toString().toUtf8()).object().value("content").toString();
    // The refusal, the presenter's line and the barrier. The first two may come in either order,
    // since the lines were sent on different connections, so only their presence is checked.
    QCOMPARE(viewerGot.size(), 3);
    QVERIFY(viewerGot.contains(QStringLiteral("没有发言权限")));
    QVERIFY(viewerGot.contains(QStringLiteral("you may read")));
}

// Gives the test a QCoreApplication, whose event loop the sockets and spies need, without a GUI.
// The include below it is needed because the class with Q_OBJECT is defined in a source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_ClassroomService)
#include "tst_ClassroomService.moc"
