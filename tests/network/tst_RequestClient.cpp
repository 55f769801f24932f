/*
 * Sends real HTTP requests through RequestClient to test services and checks what it returns,
 * signals, logs and puts on the wire. Most slots prepare the shared service, make a client of
 * their own, and compare the returned envelope with the table and the requests the service
 * recorded. The token lives in the AppEvent singleton, so init() clears it and resets the service
 * before each row. Clients with the default interceptors also act on failures, by renewing the
 * token or raising a message; the others only report them.
 */
#include "common/TestHelpers.h"
#include "common/CaughtLog.h"
#include "common/HostileHttpServer.h"
#include "common/TestService.h"
#include "network/AppEvent.h"
#include "network/RequestClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QMutex>
#include <QtTest>

using ZW::RequestClient;

namespace {

} // namespace

class tst_RequestClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void envelope_data();
    void envelope();
    void deadPort();
    void transferTimeout();
    void bodies_data();
    void bodies();
    void trickledReplyMeetsTheDeadline();
    void queryInKeyOrder();
    void postBodyIsIndentedJson_data();
    void postBodyIsIndentedJson();
    void emptyBaseUrlUsesSetting();
    void sessionHeaders_data();
    void sessionHeaders();
    void refreshTokenNeeded_data();
    void refreshTokenNeeded();
    void refreshOn401_data();
    void refreshOn401();
    void refreshLeavesANewerSessionAlone_data();
    void refreshLeavesANewerSessionAlone();
    void errorMessage_data();
    void errorMessage();
    void logHoldsNoUserInfo();
    void futureRunsOnPool();
    void clientReleasedMidRequest();

private:
    // The default of 10 s is longer than the longest delay a slot combines with it, 5 s in
    // futureRunsOnPool().
    static RequestClient::Options options(bool interceptors, int timeoutMs = 10000)
    {
        RequestClient::Options o;
        o.useDefaultInterceptors = interceptors;
        o.timeoutMs = timeoutMs;
        return o;
    }

    // Started once and shared by the slots. They count recorded requests from zero, so init() has
    // to reset it before each row.
    TestService m_service;
};

void tst_RequestClient::initTestCase()
{
    QVERIFY(m_service.start());
    // Serves emptyBaseUrlUsesSetting(), whose client is the one created without a base URL.
    QSettings().setValue(QStringLiteral("deployment/defaultBaseUrl"), m_service.baseUrl());
}

void tst_RequestClient::init()
{
    m_service.resetFixture();
    // The singleton outlives each row. Rows that expect a 401 for want of a token depend on this.
    AppEvent::instance()->setToken(QString());
}

// The envelope of each kind of reply.
void tst_RequestClient::envelope_data()
{
    // Chooses the failure envelope() sets up. Empty means a normal reply, and "token" means that
    // the request goes out without one.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("faultBody");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");  // "*": the reply's error text, not checked
    QTest::addColumn<QJsonValue>("data");
    QTest::addColumn<QByteArray>("body");  // "*": any non-empty body

    QTest::newRow("success") << "" << QByteArray() << 0 << "success" << QJsonValue(QJsonArray{"chat.send"}) << QByteArray("*");
    QTest::newRow("non-zero code") << "code" << QByteArray() << 4001 << "余额不足" << QJsonValue() << QByteArray("*");
    QTest::newRow("msg only") << "raw" << QByteArray(R"({"msg":"only"})") << 0 << "only" << QJsonValue()
                              << QByteArray(R"({"msg":"only"})");
    // A body that is not a JSON object is no transfer failure: code stays 0, msg is empty, data is
    // null, and the raw bytes remain in body for the caller.
    QTest::newRow("non-JSON body") << "raw" << QByteArray("<html>not json</html>") << 0 << "" << QJsonValue()
                                   << QByteArray("<html>not json</html>");
    QTest::newRow("JSON array body") << "raw" << QByteArray("[1,2]") << 0 << "" << QJsonValue() << QByteArray("[1,2]");
    // A code sent as a string is not converted: "7" gives 0, while data is still taken from the
    // same object.
    QTest::newRow("code not a number") << "raw" << QByteArray(R"({"code":"7","data":{"a":1}})") << 0 << ""
                                       << QJsonValue(QJsonObject{{"a", 1}}) << QByteArray("*");
    // When the transfer fails, code is Qt's network error number. The 7, the msg and the data of
    // the reply are not used, and body stays empty.
    QTest::newRow("500 with JSON body") << "500" << QByteArray(R"({"code":7,"msg":"down","data":1})")
                                        << int(QNetworkReply::InternalServerError) << "*" << QJsonValue()
                                        << QByteArray();
    QTest::newRow("401") << "token" << QByteArray() << int(QNetworkReply::AuthenticationRequiredError) << "*"
                         << QJsonValue() << QByteArray();
    QTest::newRow("dropped connection") << "drop" << QByteArray() << int(QNetworkReply::RemoteHostClosedError)
                                        << "*" << QJsonValue() << QByteArray();
}

void tst_RequestClient::envelope()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, faultBody);
    QFETCH(int, code);
    QFETCH(QString, msg);
    QFETCH(QJsonValue, data);
    QFETCH(QByteArray, body);

    const QString path = QStringLiteral("/user/perm");
    m_service.setPermissions(QStringLiteral("viewer"), {QStringLiteral("chat.send")});
    if (fault == "code")
        m_service.failWithCode(path, 4001, QStringLiteral("余额不足"));
    else if (fault == "raw")
        m_service.replyNonJson(path, faultBody);
    else if (fault == "500")
        m_service.failWithHttp500(path, faultBody);
    else if (fault == "drop")
        m_service.dropConnection(path);
    // For "token" the empty token from init() stays in place, and the service answers 401.
    if (fault != "token")
        AppEvent::instance()->setToken(m_service.issueToken(QStringLiteral("viewer")));

    // Without interceptors, so that a 401 is reported as it came.
    auto client = RequestClient::create(m_service.baseUrl(), options(false));
    // The spies must exist before the request: getSync() returns only when it is over, and its
    // signals would be missed.
    QSignalSpy finished(client.data(), &RequestClient::requestFinished);
    QSignalSpy failed(client.data(), &RequestClient::requestFailed);
    const HttpResponse r = client->getSync(path);

    QCOMPARE(r.code, code);
    if (msg == "*")
        QVERIFY(!r.msg.isEmpty());
    else
        QCOMPARE(r.msg, msg);
    // Absent data is expected as Null, not Undefined, so callers have a single form of "no data"
    // to test for.
    QCOMPARE(r.data, data.isUndefined() ? QJsonValue(QJsonValue::Null) : data);
    if (body == "*")
        QVERIFY(!r.body.isEmpty());
    else
        QCOMPARE(r.body, body);
    // Each request ends in exactly one of the two signals. A non-zero code inside a delivered
    // reply, such as 4001, still counts as finished.
    const bool transferFailed = fault == "500" || fault == "token" || fault == "drop";
    QCOMPARE(failed.count(), transferFailed ? 1 : 0);
    QCOMPARE(finished.count(), transferFailed ? 0 : 1);
}

void tst_RequestClient::deadPort()
{
    // Nothing listens on this port, so the connection is refused at once, without waiting for the
    // timeout.
    const quint16 port = TestHelpers::freeLoopbackPort();
    auto client = RequestClient::create(QStringLiteral("http://127.0.0.1:%1").arg(port), options(true));
    const HttpResponse r = client->get(QStringLiteral("/user/info")).result();
    QCOMPARE(r.code, int(QNetworkReply::ConnectionRefusedError));
    QVERIFY(!r.msg.isEmpty());
    QVERIFY(r.body.isEmpty());
    QVERIFY(r.data.isNull());
}

void tst_RequestClient::transferTimeout()
{
    // The reply is held for 3 s against a timeout of 200 ms, so the request cannot end in time
    // even on a slow machine.
    m_service.delayReply(QStringLiteral("/user/login"), 3000);
    auto client = RequestClient::create(m_service.baseUrl(), options(false, 200));
    const HttpResponse r = client->postSync(QStringLiteral("/user/login"), QJsonDocument(QJsonObject()));
    QCOMPARE(r.code, int(QNetworkReply::OperationCanceledError));
    QVERIFY(!r.msg.isEmpty());
}

// Reply bodies as a hostile or broken service may send them: compressed
// ones are inflated, and neither the bytes on the wire nor the inflated body
// may pass 16 MiB.
void tst_RequestClient::bodies_data()
{
    QTest::addColumn<QByteArray>("encoding");  // Content-Encoding, none when empty
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("withLength");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");  // the start of the message; for code 0, the envelope's msg

    const QByteArray envelope = HostileHttpServer::envelope(QJsonObject{{"a", 1}}, 0, QStringLiteral("压缩"));
    // The second argument follows zlib's window bits: 15 + 16 means a gzip wrapper, 15 a zlib
    // wrapper and -15 bare deflate data. Services send the last two under the same name "deflate",
    // so the client has to tell them apart by the data.
    QTest::newRow("gzip") << QByteArray("gzip") << HostileHttpServer::compressed(envelope, 15 + 16) << true << 0
                          << "压缩";
    QTest::newRow("deflate, zlib-wrapped") << QByteArray("deflate") << HostileHttpServer::compressed(envelope, 15)
                                           << true << 0 << "压缩";
    QTest::newRow("deflate, raw") << QByteArray("deflate") << HostileHttpServer::compressed(envelope, -15) << false
                                  << 0 << "压缩";
    // 64 KiB on the wire, 64 MiB inflated.
    QTest::newRow("gzip bomb") << QByteArray("gzip") << HostileHttpServer::gzipOfZeros(64 * 1024 * 1024) << true
                               << int(QNetworkReply::OperationCanceledError) << "服务回复过大：/user/perm 的回复超过 16 MiB";
    // One byte above the limit. With a length announced, the client can refuse the reply from its
    // header; without one, it has to count the bytes as they arrive. The two rows below cover both
    // ways.
    const QByteArray huge(RequestClient::MaxBodyBytes + 1, 'x');
    QTest::newRow("too large, length announced") << QByteArray() << huge << true
                                                 << int(QNetworkReply::OperationCanceledError) << "服务回复过大";
    QTest::newRow("too large, no length") << QByteArray() << huge << false
                                          << int(QNetworkReply::OperationCanceledError) << "服务回复过大";
    // The limit itself is still allowed. Blanks are not a JSON document, so the envelope comes
    // back with code 0 and an empty msg, like any other non-JSON body.
    QTest::newRow("just within the limit") << QByteArray() << QByteArray(RequestClient::MaxBodyBytes, ' ') << false
                                           << 0 << "";
    QTest::newRow("corrupt gzip") << QByteArray("gzip") << QByteArray("not gzip at all") << true
                                  << int(QNetworkReply::ProtocolFailure) << "服务回复无法读取：/user/perm 的压缩数据已损坏";
    // The body is plain JSON, yet it must not be parsed: an encoding the client cannot undo is an
    // error whatever the bytes look like.
    QTest::newRow("unknown encoding") << QByteArray("br") << envelope << true << int(QNetworkReply::ProtocolFailure)
                                      << "服务回复无法读取：/user/perm 的内容编码不受支持";
}

void tst_RequestClient::bodies()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, body);
    QFETCH(bool, withLength);
    QFETCH(int, code);
    QFETCH(QString, msg);

    // A server of its own for each row, since these bodies and headers go beyond what the shared
    // service is asked to send.
    HostileHttpServer server;
    QVERIFY(server.start());
    HostileHttpServer::Answer answer;
    answer.body = body;
    answer.withLength = withLength;
    if (!encoding.isEmpty())
        answer.headers.append({"Content-Encoding", encoding});
    server.setAnswer(QStringLiteral("/user/perm"), answer);
    auto client = RequestClient::create(server.baseUrl(), options(false));
    QSignalSpy failed(client.data(), &RequestClient::requestFailed);

    const HttpResponse r = client->getSync(QStringLiteral("/user/perm"));
    QCOMPARE(r.code, code);
    if (code == 0) {
        QCOMPARE(r.msg, msg);
        QCOMPARE(failed.count(), 0);
        // An empty msg marks the row of blanks, which has no data to compare. There the size shows
        // that nothing was cut off at the limit.
        if (!msg.isEmpty())
            QCOMPARE(r.data, QJsonValue(QJsonObject{{"a", 1}}));
        else
            QCOMPARE(r.body.size(), body.size());
    } else {
        // Some rows give only the start of the text, so the comparison is by prefix.
        QVERIFY2(r.msg.startsWith(msg), qPrintable(r.msg));
        QVERIFY(r.body.isEmpty());
        QVERIFY(r.data.isNull());
        QCOMPARE(failed.count(), 1);
        // The signal's second argument and the envelope carry the same text, so a listener and the
        // caller can show the same message.
        QCOMPARE(failed.first().at(1).toString(), r.msg);
    }
}

// A reply trickled a byte every 20 ms never falls silent for long: a short
// one arrives whole, a long one is ended at the request's deadline.
void tst_RequestClient::trickledReplyMeetsTheDeadline()
{
    HostileHttpServer server;
    QVERIFY(server.start());
    HostileHttpServer::Answer answer;
    answer.trickleMs = 20;
    answer.body = HostileHttpServer::envelope(QJsonObject{{"t", 1}}, 0, QStringLiteral("ok"));  // under 1 s
    server.setAnswer(QStringLiteral("/short"), answer);
    answer.body = HostileHttpServer::envelope(QJsonObject{{"t", QString(400, 'x')}});  // over 8 s
    server.setAnswer(QStringLiteral("/long"), answer);
    // At 20 ms a byte, 1500 ms lets through about 75 bytes. The short envelope fits, while the 400
    // letters of the long one alone need 8 s. A timeout that starts anew with each byte would
    // never end the long reply, so the limit has to cover the request as a whole.
    auto client = RequestClient::create(server.baseUrl(), options(false, 1500));

    const HttpResponse whole = client->postSync(QStringLiteral("/short"), QJsonDocument(QJsonObject()));
    QCOMPARE(whole.code, 0);
    QCOMPARE(whole.msg, QStringLiteral("ok"));

    const HttpResponse cut = client->postSync(QStringLiteral("/long"), QJsonDocument(QJsonObject()));
    QCOMPARE(cut.code, int(QNetworkReply::OperationCanceledError));
    // The deadline is given in seconds with its fraction: 1500 ms appears as 1.5.
    QCOMPARE(cut.msg, QStringLiteral("请求超时：/long 在 1.5 秒内未完成，已中止"));
    QVERIFY(cut.data.isNull());
    // A request ended at its deadline must not be sent again, since a POST may already have taken
    // effect.
    QCOMPARE(server.requestCount(QStringLiteral("/long")), 1);
}

void tst_RequestClient::queryInKeyOrder()
{
    auto client = RequestClient::create(m_service.baseUrl(), options(false));
    client->getSync(QStringLiteral("/user/perm"), {});
    // Passed as b, a and expected as a, b: the order on the wire depends on the keys, not on the
    // caller. The number 2 is sent as plain text.
    client->getSync(QStringLiteral("/user/perm"), {{QStringLiteral("b"), 2}, {QStringLiteral("a"), QStringLiteral("x")}});
    const QList<RecordedRequest> recorded = m_service.requests(QStringLiteral("/user/perm"));
    QCOMPARE(recorded.size(), 2);
    QCOMPARE(recorded.at(0).query, QString());
    QCOMPARE(recorded.at(1).query, QStringLiteral("a=x&b=2"));
    QCOMPARE(recorded.at(1).method, QByteArray("GET"));
    // The header is sent with a GET as well, although it has no body.
    QCOMPARE(recorded.at(1).header("Content-Type"), QByteArray("application/json"));
}

void tst_RequestClient::postBodyIsIndentedJson_data()
{
    QTest::addColumn<QJsonObject>("document");
    QTest::newRow("empty object") << QJsonObject();
    QTest::newRow("nested") << QJsonObject{{"page", 1}, {"f", QJsonObject{{"x", "y"}}}};
}

void tst_RequestClient::postBodyIsIndentedJson()
{
    QFETCH(QJsonObject, document);
    auto client = RequestClient::create(m_service.baseUrl(), options(false));
    client->postSync(QStringLiteral("/room/list"), QJsonDocument(document));
    const QList<RecordedRequest> recorded = m_service.requests(QStringLiteral("/room/list"));
    QCOMPARE(recorded.size(), 1);
    // Compared byte for byte, so line breaks and indentation count. Even the empty object differs
    // between the forms: indented output puts a line break between its braces, compact output does
    // not.
    QCOMPARE(recorded.first().body, QJsonDocument(document).toJson(QJsonDocument::Indented));
    QCOMPARE(recorded.first().method, QByteArray("POST"));
}

void tst_RequestClient::emptyBaseUrlUsesSetting()
{
    auto client = RequestClient::create(QString(), options(false));
    QCOMPARE(client->effectiveBaseUrl(), m_service.baseUrl());
    const HttpResponse r = client->getSync(QStringLiteral("/user/info"));
    // No token is set, so a 401 is the expected answer. It already shows that the request reached
    // the service named in the setting.
    QCOMPARE(r.code, int(QNetworkReply::AuthenticationRequiredError));
    QCOMPARE(m_service.requests(QStringLiteral("/user/info")).size(), 1);
}

// The decoration of every request, with and without interceptors, before
// and after sign-in.
void tst_RequestClient::sessionHeaders_data()
{
    QTest::addColumn<bool>("interceptors");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("injecting");  // a token with a line break in the session
    QTest::newRow("default client, before sign-in") << true << false << false;
    QTest::newRow("default client, signed in") << true << true << false;
    QTest::newRow("no interceptors, signed in") << false << true << false;
    QTest::newRow("default client, unusable token") << true << false << true;
    QTest::newRow("no interceptors, unusable token") << false << false << true;
}

void tst_RequestClient::sessionHeaders()
{
    QFETCH(bool, interceptors);
    QFETCH(bool, signedIn);
    QFETCH(bool, injecting);
    const QString token = signedIn ? m_service.issueToken(QStringLiteral("viewer")) : QString();
    // The table never combines signedIn with injecting, so the broken token replaces an empty one,
    // not a valid one.
    AppEvent::instance()->setToken(injecting ? QStringLiteral("t\r\nX-Injected: 1") : token);

    auto client = RequestClient::create(m_service.baseUrl(), options(interceptors));
    const HttpResponse r = client->getSync(QStringLiteral("/user/info"));
    // A token that cannot go into a header is treated like none: the request is still sent,
    // without Authorization, and ends in a 401.
    QCOMPARE(r.code, signedIn ? 0 : int(QNetworkReply::AuthenticationRequiredError));

    const QList<RecordedRequest> recorded = m_service.requests(QStringLiteral("/user/info"));
    // Exactly one request, also in the rows where the default interceptors see a 401.
    QCOMPARE(recorded.size(), 1);
    const RecordedRequest &req = recorded.first();
    // The keys of headers are in lower case, unlike the names passed to header().
    QCOMPARE(req.headers.contains("authorization"), signedIn);
    QVERIFY(!req.headers.contains("x-injected"));
    if (signedIn)
        QCOMPARE(req.header("Authorization"), "Bearer " + token.toUtf8());
    QCOMPARE(req.header("Machine-Code"), AppEvent::instance()->machineCode().toUtf8());
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(QString::fromLatin1(req.header("Machine-Code"))).hasMatch());
    QCOMPARE(req.header("Accept-Language"), QLocale::system().name().toUtf8());
    QCOMPARE(req.header("Content-Type"), QByteArray("application/json"));

    // No application version is set: nothing between "/" and the blank.
    const QString ua = QString::fromLatin1(req.header("User-Agent"));
    // The name before the slash is the application name, which Qt takes from the executable unless
    // it is set, so a renamed test binary fails here. The Qt version and the locale are escaped so
    // that a dot matches only a dot. The part between the semicolons is left open, and "64 bit" is
    // fixed.
    const QRegularExpression shape(QStringLiteral("^tst_RequestClient/ \\(QNetworkAccessManager %1; [^;]+; %2; 64 bit\\)$")
                                       .arg(QRegularExpression::escape(QString::fromLatin1(qVersion())),
                                            QRegularExpression::escape(QLocale::system().name())));
    QVERIFY2(shape.match(ua).hasMatch(), qPrintable(ua));
}

void tst_RequestClient::refreshTokenNeeded_data()
{
    QTest::addColumn<bool>("token");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("emitted");
    QTest::newRow("no token") << false << "/user/perm" << 0;
    QTest::newRow("token") << true << "/user/perm" << 1;
    // The sign-in and refresh calls are exempt. If the refresh call itself asked for a refresh,
    // each renewal would set off the next.
    QTest::newRow("token, login path") << true << "/api/auth/login" << 0;
    QTest::newRow("token, refresh path") << true << "/api/auth/refresh-token" << 0;
}

void tst_RequestClient::refreshTokenNeeded()
{
    QFETCH(bool, token);
    QFETCH(QString, path);
    QFETCH(int, emitted);
    AppEvent::instance()->setToken(token ? m_service.issueToken(QStringLiteral("viewer")) : QString());
    // No expiry is stored in these rows, so a non-empty token counts as expired. That state is
    // what makes the client ask for a renewal, and a future expiry left by another slot would
    // upset the table.
    QCOMPARE(AppEvent::instance()->isTokenExpired(), token);

    // The client below has no interceptors, so the signal has to come from building the request,
    // not from handling its reply.
    QSignalSpy spy(AppEvent::instance(), &AppEvent::refreshTokenNeeded);
    auto client = RequestClient::create(m_service.baseUrl(), options(false));
    // A refresh-path request with a valid token succeeds; others may fail:
    // only createRequest's decision counts here.
    client->postSync(path, QJsonDocument(QJsonObject()));
    QCOMPARE(spy.count(), emitted);
}

// A 401 renews the token through the refresh call (no retry of the failed
// request); a refresh that fails ends the session.
void tst_RequestClient::refreshOn401_data()
{
    // Chooses how the refresh call fails; empty lets it succeed.
    QTest::addColumn<QString>("refreshFault");
    QTest::addColumn<bool>("newToken");
    QTest::newRow("renewed") << "" << true;
    QTest::newRow("refresh refused") << "code" << false;
    QTest::newRow("refresh data not a string") << "object" << false;
    // Kept, it would put a header of the service's choosing into every request.
    QTest::newRow("refreshed token with a line break") << "crlf" << false;
    QTest::newRow("refresh unreachable") << "drop" << false;
}

void tst_RequestClient::refreshOn401()
{
    QFETCH(QString, refreshFault);
    QFETCH(bool, newToken);
    const QString refreshPath = QStringLiteral("/api/auth/refresh-token");
    if (refreshFault == "code")
        m_service.failWithCode(refreshPath, 401, QStringLiteral("expired"));
    else if (refreshFault == "object")
        m_service.replyNonJson(refreshPath, R"({"code":0,"data":{"token":"x"}})");
    else if (refreshFault == "crlf")
        m_service.replyNonJson(refreshPath, R"({"code":0,"data":"x\r\nX-Injected: 1"})");
    else if (refreshFault == "drop")
        m_service.dropConnection(refreshPath);

    // Issue, store, then expire: the client still holds the token when the service stops accepting
    // it, which gives the 401 that starts the refresh.
    const QString old = m_service.issueToken(QStringLiteral("viewer"));
    AppEvent::instance()->setToken(old);
    m_service.expireTokens();

    QSignalSpy expired(AppEvent::instance(), &AppEvent::loginExpired);
    auto client = RequestClient::create(m_service.baseUrl(), options(true));
    const HttpResponse r = client->get(QStringLiteral("/user/info")).result();
    // The caller gets the 401 even when the renewal succeeds. The new token only helps the
    // requests that follow.
    QCOMPARE(r.code, int(QNetworkReply::AuthenticationRequiredError));

    QCOMPARE(m_service.requests(QStringLiteral("/user/info")).size(), 1);  // not retried
    // Qt's HTTP layer itself may resend once on a dropped keep-alive connection.
    const QList<RecordedRequest> refresh = m_service.requests(refreshPath);
    QVERIFY(!refresh.isEmpty());
    // The refresh call identifies itself with the token it is to replace, so that token must stay
    // in the session until the reply is in.
    for (const RecordedRequest &req : refresh)
        QCOMPARE(req.header("Authorization"), "Bearer " + old.toUtf8());

    // Read without waiting: the renewal, or the clearing of the token, has to be done before the
    // future delivers its result.
    const QString now = AppEvent::instance()->token();
    if (newToken) {
        QVERIFY(!now.isEmpty());
        QVERIFY(now != old);
        QCOMPARE(expired.count(), 0);
        // The renewed token works.
        QCOMPARE(client->getSync(QStringLiteral("/user/info")).code, 0);
    } else {
        QVERIFY(now.isEmpty());
        // Two ways to lose the session. A refused or unreachable refresh clears the token and
        // emits loginExpired once. A reply that arrives with unusable data clears the token
        // without the signal.
        QCOMPARE(expired.count(), refreshFault == "object" || refreshFault == "crlf" ? 0 : 1);
        if (!expired.isEmpty())
            QCOMPARE(expired.first().first().toBool(), true);
    }
}

// A 401 that comes back after the user signed out, or out and in again,
// belongs to the old token: the newer session's token is neither renewed
// nor cleared.
void tst_RequestClient::refreshLeavesANewerSessionAlone_data()
{
    QTest::addColumn<bool>("signInAgain");
    QTest::newRow("signed out") << false;
    QTest::newRow("signed in again") << true;
}

void tst_RequestClient::refreshLeavesANewerSessionAlone()
{
    QFETCH(bool, signInAgain);
    const QString old = m_service.issueToken(QStringLiteral("viewer"));
    AppEvent::instance()->setToken(old);
    m_service.expireTokens();
    // Holds the 401 back for half a second, which leaves time to change the session while the
    // request is under way.
    m_service.delayReply(QStringLiteral("/user/info"), 500, 1);

    QSignalSpy expired(AppEvent::instance(), &AppEvent::loginExpired);
    auto client = RequestClient::create(m_service.baseUrl(), options(true));
    QFuture<HttpResponse> future = client->get(QStringLiteral("/user/info"));
    // The token may only be swapped after the service has the request. Any earlier, the request
    // could pick up the newer token and there would be no stale 401 to test.
    QTRY_COMPARE(m_service.requests(QStringLiteral("/user/info")).size(), 1);  // sent with the old token
    // Issued after expireTokens(), so this token is still valid. For "signed out" it is empty, and
    // an empty session must be left alone just the same.
    const QString newer = signInAgain ? m_service.issueToken(QStringLiteral("presenter")) : QString();
    AppEvent::instance()->setToken(newer);

    future.waitForFinished();
    QCOMPARE(future.result().code, int(QNetworkReply::AuthenticationRequiredError));
    QCOMPARE(AppEvent::instance()->token(), newer);
    // No refresh is even attempted, so the check of the session comes before the refresh call and
    // not only when its result is stored.
    QVERIFY(m_service.requests(QStringLiteral("/api/auth/refresh-token")).isEmpty());
    QCOMPARE(expired.count(), 0);
}

void tst_RequestClient::errorMessage_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");  // "*": the reply's error text
    // With both fields present, "error" wins over "msg".
    QTest::newRow("error and msg") << QByteArray(R"({"error":"E1","msg":"M1"})") << "E1";
    QTest::newRow("msg only") << QByteArray(R"({"msg":"M2"})") << "M2";
    QTest::newRow("not JSON") << QByteArray("<html>oops</html>") << "*";
}

void tst_RequestClient::errorMessage()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    m_service.failWithHttp500(QStringLiteral("/user/perm"), body);
    QSignalSpy spy(AppEvent::instance(), &AppEvent::errorMessage);
    auto client = RequestClient::create(m_service.baseUrl(), options(true));
    const HttpResponse r = client->getSync(QStringLiteral("/user/perm"));
    QCOMPARE(r.code, int(QNetworkReply::InternalServerError));
    QCOMPARE(spy.count(), 1);
    // A body without a usable field falls back to the envelope's own text, so the user does not
    // get an empty message.
    QCOMPARE(spy.first().first().toString(), message == "*" ? r.msg : message);
}

void tst_RequestClient::logHoldsNoUserInfo()
{
    const QString token = m_service.issueToken(QStringLiteral("viewer"));
    AppEvent::instance()->setToken(token);
    QUrl base(m_service.baseUrl());
    // Puts a user name and a password into the base URL, so each request URL built from it could
    // carry them into a log line or an error text.
    base.setUserInfo(QStringLiteral("alice:s3cr3t-pw"));
    auto client = RequestClient::create(base.toString(), options(true));
    QSignalSpy failed(client.data(), &RequestClient::requestFailed);

    clearLog();
    // The handler applies to the whole process, so messages written on other threads are caught
    // too.
    QtMessageHandler previous = qInstallMessageHandler(catchLog);
    QCOMPARE(client->getSync(QStringLiteral("/user/perm")).code, 0);
    // Qt's error text quotes the request URL whole; the envelope's msg is
    // logged and shown by its callers, so it must not carry the user-info.
    m_service.failWithHttp500(QStringLiteral("/user/perm"));
    const HttpResponse r = client->getSync(QStringLiteral("/user/perm"));
    qInstallMessageHandler(previous);

    QCOMPARE(r.code, int(QNetworkReply::InternalServerError));
    QVERIFY2(r.msg.contains(QStringLiteral("/user/perm")) && r.msg.contains(QStringLiteral("Internal Server Error")),
             qPrintable(r.msg));
    QCOMPARE(failed.count(), 1);
    // Joins the three ways out for such text: the log, the envelope's msg and the signal's
    // message.
    const QString all = caughtLog().join('\n') + '\n' + r.msg + '\n' + failed.first().at(1).toString();
    // Shows first that request lines were caught at all. With an empty capture, the checks for
    // absent text below would pass without proving anything.
    QVERIFY2(all.contains(QStringLiteral("--> GET")), qPrintable(all));
    QVERIFY(all.contains(QStringLiteral("/user/perm")));
    QVERIFY2(!all.contains(QStringLiteral("s3cr3t-pw")), qPrintable(all));
    QVERIFY2(!all.contains(QStringLiteral("alice")), qPrintable(all));
    // The session token was sent with both requests and must not appear in the log either.
    QVERIFY(!all.contains(token));
}

void tst_RequestClient::futureRunsOnPool()
{
    AppEvent::instance()->setToken(m_service.issueToken(QStringLiteral("viewer")));
    auto client = RequestClient::create(m_service.baseUrl(), options(true));
    QMutex threadsMutex;
    QSet<QThread *> threads;
    // The direct connection runs the lambda on the thread that emits the signal, which is the one
    // to record. A queued one would run on the client's own thread and record that instead.
    // Several workers may emit at once, hence the mutex around the set.
    connect(client.data(), &RequestClient::requestStarted, client.data(), [&](const QUrl &) {
        QMutexLocker lock(&threadsMutex);
        threads.insert(QThread::currentThread());
    }, Qt::DirectConnection);

    // Every reply is held back at the service: all six requests can only
    // arrive there before the first reply if they run side by side.
    m_service.delayReply(QStringLiteral("/user/"), 5000);
    QList<QFuture<HttpResponse>> futures;
    // Alternates between two paths. Both begin with the delayed prefix "/user/", so all six
    // replies are held back.
    for (int i = 0; i < 6; ++i)
        futures.append(client->get(i % 2 ? QStringLiteral("/user/info") : QStringLiteral("/user/perm")));
    // The wait is longer than the delay, so reaching six requests does not yet prove that they ran
    // side by side. With too few threads, the last ones would arrive once the first replies were
    // out.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.requests().size(), 6, 15000);
    // This is the proof: all six have arrived and none has been answered.
    for (const QFuture<HttpResponse> &f : futures)
        QVERIFY(!f.isFinished());

    for (QFuture<HttpResponse> &f : futures) {
        f.waitForFinished();
        QCOMPARE(f.result().code, 0);
    }
    // Each on a thread of the global pool, never the caller's.
    QMutexLocker lock(&threadsMutex);
    // Six requests blocked at the same time cannot share a thread, so six different ones must be
    // recorded.
    QCOMPARE(threads.size(), 6);
    for (QThread *thread : qAsConst(threads)) {
        QVERIFY(thread != QThread::currentThread());
        // Qt gives this name to the threads of its pools; a thread made for a single request would
        // not have it.
        QCOMPARE(thread->objectName(), QStringLiteral("Thread (pooled)"));
    }
}

// The owner may let go of a client while its request runs: the request
// finishes as usual, and the client goes after it.
void tst_RequestClient::clientReleasedMidRequest()
{
    AppEvent::instance()->setToken(m_service.issueToken(QStringLiteral("viewer")));
    m_service.delayReply(QStringLiteral("/user/perm"), 300);
    auto client = RequestClient::create(m_service.baseUrl(), options(true));
    // Becomes null when the client is destroyed, without keeping it alive, so it can watch the
    // object after the owner has let go.
    QPointer<RequestClient> watch(client.data());
    QFuture<HttpResponse> future = client->get(QStringLiteral("/user/perm"));
    // Drops the test's only reference while the reply is still held back. From here on the running
    // request itself has to keep the client alive.
    client.reset();
    future.waitForFinished();
    QCOMPARE(future.result().code, 0);
    // The client may be destroyed a moment after the result is delivered, so this waits and lets
    // events run instead of checking once.
    QTRY_VERIFY(!watch);
}

// Provides a QCoreApplication, which networking and the waiting macros need, without requiring a
// display.
QTEST_GUILESS_MAIN(tst_RequestClient)
#include "tst_RequestClient.moc"
