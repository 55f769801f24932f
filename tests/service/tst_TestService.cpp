/*
 * Drives one in-process HTTP and WebSocket service through real network clients and checks that
 * what is set on the service object shows up on the wire, and the other way round. The service is
 * started once in initTestCase and shared by all slots, while init puts its fixture back before
 * each slot or data row. A typical slot sets a fault or changes the fixture, sends requests with a
 * token issued by the service, then compares the replies with the recorded requests, chat members
 * or signals.
 */
#include "ServiceTestClient.h"
#include "common/TestHelpers.h"
#include "common/TestService.h"

#include <QJsonArray>
#include <QtTest>

// The harness other tests rely on: scripted faults, records, chat control,
// restart on the same port.
class tst_TestService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void faults_data();
    void faults();
    void faultCountsDown();
    void delayedReplyStillAnswers();
    void refusedWebSocketHandshake();
    void recordsRequests();
    void fixtureChanges();
    void chatControl();
    void restartKeepsPortAndTokens();
    void blockingCallsFromAnotherThread();

private:
    // Takes a token straight from the service object, so a slot can send authorised requests
    // without logging in over HTTP first.
    QByteArray token(const QString &user = QStringLiteral("viewer"))
    {
        return m_service.issueToken(user).toLatin1();
    }
    // The base URL has no trailing slash, so the path must begin with one.
    QString url(const QString &path) const { return m_service.baseUrl() + path; }

    // Declared before the network manager, so it is destroyed after it and outlives the client
    // side's connections.
    TestService m_service;
    QNetworkAccessManager m_nam;
};

void tst_TestService::initTestCase()
{
    // The port is known only once the service has started, so both URL checks build their expected
    // text from port().
    QVERIFY(m_service.start());
    QVERIFY(m_service.isRunning());
    QVERIFY(m_service.port() != 0);
    QCOMPARE(m_service.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(m_service.port()));
    QCOMPARE(m_service.chatUrl("room-1").toString(),
             QStringLiteral("ws://127.0.0.1:%1/api/ws/chat/room-1").arg(m_service.port()));
}

void tst_TestService::init()
{
    // Later slots depend on this reset. recordsRequests expects to find just its own two requests,
    // and chatControl needs room-1 again after fixtureChanges has replaced the rooms and set the
    // token lifetime to 0.
    m_service.resetFixture();
}

// The metatype declaration lets this enum be used as a test data column, so it has to stand before
// faults_data.
enum class Fault { Code, Http500, Http500Custom, NonJson, Drop };
Q_DECLARE_METATYPE(Fault)

void tst_TestService::faults_data()
{
    // A status of 0 means that no HTTP response arrived, and a code of -1 that the reply held no
    // readable envelope code. An empty body means that the body is not compared.
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("envelope code") << Fault::Code << 200 << QNetworkReply::NoError << 4001
                                   << QByteArray(R"({"code":4001,"data":null,"msg":"busy"})");
    QTest::newRow("500 with envelope") << Fault::Http500 << 500 << QNetworkReply::InternalServerError << 500
                                       << QByteArray();
    // Here the body is both input and expectation: it is handed to failWithHttp500 and must come
    // back byte for byte, with code 7 taken from it instead of the 500 in the row above.
    QTest::newRow("500 with given json") << Fault::Http500Custom << 500 << QNetworkReply::InternalServerError << 7
                                         << QByteArray(R"({"code":7,"error":"boom","msg":"m"})");
    QTest::newRow("non-json body") << Fault::NonJson << 200 << QNetworkReply::NoError << -1
                                   << QByteArray("<html>not json</html>");
    QTest::newRow("dropped") << Fault::Drop << 0 << QNetworkReply::RemoteHostClosedError << -1 << QByteArray();
}

void tst_TestService::faults()
{
    QFETCH(Fault, fault);
    QFETCH(int, status);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, code);
    QFETCH(QByteArray, body);

    // Each fault is set without a count, so it has to last until clearFaults. The prefix "/user/"
    // covers the /user/info request below but not /room.
    switch (fault) {
    case Fault::Code: m_service.failWithCode("/user/", 4001, "busy"); break;
    case Fault::Http500: m_service.failWithHttp500("/user/"); break;
    case Fault::Http500Custom: m_service.failWithHttp500("/user/", body); break;
    case Fault::NonJson: m_service.replyNonJson("/user/"); break;
    case Fault::Drop: m_service.dropConnection("/user/"); break;
    }
    for (int round = 0; round < 2; ++round) {  // "always" holds
        const HttpResult r = httpRequest(m_nam, "GET", url("/user/info"), {}, token());
        QCOMPARE(r.status, status);
        QCOMPARE(r.error, error);
        QCOMPARE(r.code(), code);
        if (!body.isEmpty())
            QCOMPARE(r.body, body);
    }
    // Only the prefix is affected.
    const HttpResult other = httpRequest(m_nam, "POST", url("/room"), R"({"id":"room-1"})", token());
    QCOMPARE(other.code(), 0);

    // The same request must succeed straight after clearing, which shows that nothing of the fault
    // lingers.
    m_service.clearFaults();
    QCOMPARE(httpRequest(m_nam, "GET", url("/user/info"), {}, token()).code(), 0);
}

void tst_TestService::faultCountsDown()
{
    // Two drops: Qt resends a request once when a reused connection closes
    // without an answer, so a single drop can stay invisible to the client.
    m_service.failWithCode("/room", 9, "once", 1);
    // Faults on one prefix are used up in the order they were set. The first POST takes the code
    // 9, the second meets the drops, one for the first send and one for Qt's resend, and the third
    // finds no fault left and gets 0.
    m_service.dropConnection("/room", 2);
    const QByteArray body = R"({"id":"room-1"})";
    QCOMPARE(httpRequest(m_nam, "POST", url("/room"), body, token()).code(), 9);
    QCOMPARE(httpRequest(m_nam, "POST", url("/room"), body, token()).error, QNetworkReply::RemoteHostClosedError);
    QCOMPARE(httpRequest(m_nam, "POST", url("/room"), body, token()).code(), 0);
}

void tst_TestService::delayedReplyStillAnswers()
{
    m_service.delayReply("/user/info", 300, 1);
    QElapsedTimer timer;
    timer.start();
    QNetworkRequest req(QUrl(url("/user/info")));
    req.setRawHeader("Authorization", "Bearer " + token());
    QNetworkReply *reply = m_nam.get(req);
    // The spy is attached before the event loop runs again, so the finished signal cannot slip
    // past it.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QVERIFY(timer.elapsed() >= 300);
    // The default of -1 keeps a missing or unreadable code from passing as the success value 0.
    QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value("code").toInt(-1), 0);
    delete reply;
}

void tst_TestService::refusedWebSocketHandshake()
{
    m_service.refuseWebSocket(503, 1);
    QWebSocket socket;
    // Both spies must exist before open(). A refused handshake ends in disconnected without
    // connected ever being emitted, and the room must not count the attempt as a member.
    QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
    QSignalSpy connected(&socket, &QWebSocket::connected);
    QNetworkRequest req(m_service.chatUrl("room-1"));
    req.setRawHeader("Authorization", "Bearer " + token());
    socket.open(req);
    QVERIFY(disconnected.wait(5000));
    QVERIFY(connected.isEmpty());
    QCOMPARE(m_service.chatMemberCount("room-1"), 0);

    // The refusal was for one attempt only.
    auto again = openChat(m_service.chatUrl("room-1"), token());
    // The returned socket is held in a local variable so that the connection is still open when
    // the members are counted.
    QVERIFY(again);
    QCOMPARE(m_service.chatMemberCount("room-1"), 1);
}

void tst_TestService::recordsRequests()
{
    QSignalSpy seen(&m_service, &TestService::requestReceived);
    QNetworkRequest req(QUrl(url("/user/perm?a=x&b=2")));
    req.setRawHeader("Authorization", "Bearer " + token());
    req.setRawHeader("Machine-Code", "d41d8cd98f00b204e9800998ecf8427e");
    req.setHeader(QNetworkRequest::UserAgentHeader, "tester/ (x)");
    // A request without a token to an unknown path is recorded too, which is why two requests are
    // expected below although only one is examined.
    QCOMPARE(httpRequest(m_nam, "GET", url("/nothing")).status, 404);
    QNetworkReply *reply = m_nam.get(req);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    delete reply;

    // Polled, because a finished reply does not promise that the service's signal has already been
    // delivered here.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 5000);
    QCOMPARE(seen.last().at(0).toString(), QStringLiteral("GET"));
    QCOMPARE(seen.last().at(1).toString(), QStringLiteral("/user/perm"));
    const QList<RecordedRequest> all = m_service.requests();
    QCOMPARE(all.size(), 2);
    const RecordedRequest &r = all.last();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.path, QStringLiteral("/user/perm"));
    // The record splits the target at the question mark: the path goes without the query, and the
    // query without the mark itself.
    QCOMPARE(r.query, QStringLiteral("a=x&b=2"));
    QCOMPARE(r.header("Machine-Code"), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
    // The lower-case name shows that header lookup ignores case.
    QCOMPARE(r.header("user-agent"), QByteArray("tester/ (x)"));
    QVERIFY(r.header("Authorization").startsWith("Bearer "));
    QCOMPARE(m_service.requests("/user/perm").size(), 1);

    m_service.clearRecords();
    QVERIFY(m_service.requests().isEmpty());
}

void tst_TestService::fixtureChanges()
{
    // The last argument is the user ID, which /user/info returns as the string "77". The roles
    // must come back in the order given here.
    m_service.addUser("teacher", "s3cret", {"role.admin", "role.user"}, "77");
    const HttpResult login = httpRequest(m_nam, "POST", url("/user/login"), R"({"username":"teacher","password":"s3cret"})");
    QCOMPARE(login.code(), 0);
    const QByteArray t = login.data().toObject().value("token").toString().toLatin1();
    const QJsonObject info = httpRequest(m_nam, "GET", url("/user/info"), {}, t).data().toObject();
    QCOMPARE(info.value("userId").toString(), QStringLiteral("77"));
    QCOMPARE(info.value("roleName").toArray(), (QJsonArray{"role.admin", "role.user"}));

    // setRooms replaces the whole list and addRoom appends to it. The total is therefore 2, solo
    // comes first, and room-1 is gone.
    m_service.setRooms({QJsonObject{{"id", "solo"}, {"liveStatus", 1}}});
    m_service.addRoom(QJsonObject{{"id", "extra"}, {"name", "Extra"}});
    const QJsonObject page =
        httpRequest(m_nam, "POST", url("/room/list"), R"({"page":1,"pageSize":100})", t).data().toObject();
    QCOMPARE(page.value("total").toInt(), 2);
    // The room object must come back exactly as it was set, with no fields filled in.
    QCOMPARE(page.value("data").toArray().at(0).toObject(), (QJsonObject{{"id", "solo"}, {"liveStatus", 1}}));
    QVERIFY(m_service.room("room-1").isEmpty());
    QCOMPARE(m_service.issueToken("nobody"), QString());

    // With a lifetime of 0 the login still succeeds and hands out a token, but that token has
    // expired by its first use, so the next request gets 401.
    m_service.setTokenTtl(0);
    const HttpResult shortLived =
        httpRequest(m_nam, "POST", url("/user/login"), R"({"username":"viewer","password":"viewer123"})");
    QCOMPARE(shortLived.data().toObject().value("expiresIn").toInt(), 0);
    QCOMPARE(httpRequest(m_nam, "GET", url("/user/info"), {},
                         shortLived.data().toObject().value("token").toString().toLatin1())
                 .status,
             401);
}

void tst_TestService::chatControl()
{
    auto a = openChat(m_service.chatUrl("room-1"), token("viewer"));
    auto b = openChat(m_service.chatUrl("room-1"), token("presenter"));
    QVERIFY(a && b);
    QCOMPARE(m_service.chatMemberCount("room-1"), 2);
    QCOMPARE(m_service.chatMemberCount("room-2"), 0);

    QSignalSpy toA(a.get(), &QWebSocket::textMessageReceived);
    QSignalSpy frames(&m_service, &TestService::chatFrameReceived);
    m_service.sendToRoom("room-1", QJsonObject{{"type", "system"}, {"content", "hello"}});
    QVERIFY(toA.wait(5000));
    // The spy's first entry is the first message received, and that entry's first argument is its
    // text.
    QCOMPARE(QJsonDocument::fromJson(toA.first().first().toString().toUtf8()).object().value("content").toString(),
             QStringLiteral("hello"));

    // Changing the live state does two things: it pushes a message to the members, taking the spy
    // from 1 to 2, and it updates the stored room.
    m_service.setRoomLive("room-1", true);
    QTRY_COMPARE_WITH_TIMEOUT(toA.size(), 2, 5000);
    QVERIFY(toA.last().first().toString().contains("room_live_status"));
    QCOMPARE(m_service.room("room-1").value("liveStatus").toInt(), 1);

    b->sendTextMessage(R"({"type":"room","content":"hi","roomId":"room-1"})");
    QVERIFY(frames.wait(5000));
    QCOMPARE(frames.first().at(0).toString(), QStringLiteral("room-1"));
    // The frame names no sender, so the user must come from the token the socket was opened with.
    QCOMPARE(frames.first().at(1).toString(), QStringLiteral("presenter"));
    // Only frames sent by clients are recorded. The two messages the service sent itself do not
    // count.
    QCOMPARE(m_service.chatFrames().size(), 1);

    QSignalSpy aGone(a.get(), &QWebSocket::disconnected);
    QSignalSpy bGone(b.get(), &QWebSocket::disconnected);
    QSignalSpy members(&m_service, &TestService::chatMembersChanged);
    m_service.dropChatSockets();
    // wait() reacts only to new emissions. Either signal may already have arrived, for instance
    // while waiting for the other socket, so the count is checked first.
    QVERIFY(aGone.size() == 1 || aGone.wait(5000));
    QVERIFY(bGone.size() == 1 || bGone.wait(5000));
    QCOMPARE(m_service.chatMemberCount("room-1"), 0);
    // Members may leave one by one, so only the last reported count has to be 0.
    QTRY_VERIFY_WITH_TIMEOUT(!members.isEmpty() && members.last().at(1).toInt() == 0, 5000);
}

void tst_TestService::restartKeepsPortAndTokens()
{
    const quint16 port = m_service.port();
    const QByteArray t = token();
    auto socket = openChat(m_service.chatUrl("room-2"), t);
    QVERIFY(socket);
    QSignalSpy gone(socket.get(), &QWebSocket::disconnected);

    m_service.stop();
    QVERIFY(!m_service.isRunning());
    QVERIFY(gone.size() == 1 || gone.wait(5000));
    // A refused connection shows that the port is really closed, not just that requests go
    // unanswered.
    const HttpResult down = httpRequest(m_nam, "GET", url("/user/info"), {}, t);
    QCOMPARE(down.error, QNetworkReply::ConnectionRefusedError);

    // Starting again must take the same port and accept the token issued before the stop, so that
    // a client can reconnect with the URL and token it already holds.
    QVERIFY(m_service.start());
    QCOMPARE(m_service.port(), port);
    QCOMPARE(httpRequest(m_nam, "GET", url("/user/info"), {}, t).code(), 0);
    QVERIFY(openChat(m_service.chatUrl("room-2"), t));

    QVERIFY(m_service.restart());
    QCOMPARE(m_service.port(), port);
    QCOMPARE(httpRequest(m_nam, "GET", url("/user/info"), {}, t).code(), 0);
}

void tst_TestService::blockingCallsFromAnotherThread()
{
    // A test may block a worker thread on synchronous requests while another
    // thread drives the harness.
    QThread *worker = QThread::create([this] {
        // A network manager must be used in the thread it lives in, so the worker makes its own
        // and leaves m_nam alone.
        QNetworkAccessManager nam;
        for (int i = 0; i < 3; ++i)
            m_service.addRoom(QJsonObject{{"id", QStringLiteral("t%1").arg(i)}});
        httpRequest(nam, "POST", url("/user/login"), R"({"username":"viewer","password":"viewer123"})");
    });
    worker->start();
    // waitFor keeps this thread's event loop turning while the worker runs, where QThread::wait()
    // would block it. The thread object may be deleted only once the thread has finished.
    QVERIFY(TestHelpers::waitFor([worker] { return worker->isFinished(); }, 10000));
    delete worker;
    QVERIFY(!m_service.room("t2").isEmpty());
    QCOMPARE(m_service.requests("/user/login").size(), 1);
}

QTEST_GUILESS_MAIN(tst_TestService)
#include "tst_TestService.moc"
