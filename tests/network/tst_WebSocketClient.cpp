/*
 * Exercises the chat WebSocket client over real loopback connections, checking the URL it builds,
 * the frames it sends and accepts, how it closes, and how it retries. Most tests talk to one
 * shared service that is started once and reset before each test; others point the client at a
 * scriptable raw peer or a silent TCP server. The route to the server is the base URL in
 * QSettings, written before the client is constructed, while the session token comes from the
 * AppEvent singleton. Signal spies are attached before the action they watch, and waiting on them
 * runs the event loop that drives both ends in this one process.
 */
#include "common/TestHelpers.h"
#include "common/CaughtLog.h"
#include "common/TestService.h"
#include "network/AppEvent.h"
#include "network/WebSocketClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QMutex>
#include <QtTest>

#include <memory>

namespace {

// Stores the base URL in the application's settings, so it outlives the calling function and stays
// in force until cleanup() removes the group.
void setServiceBase(const QString &base)
{
    QSettings().setValue(QStringLiteral("deployment/defaultBaseUrl"), base);
}

// A bare WebSocket peer on loopback: sends raw text frames, and records the
// handshake paths, the text frames it receives and the close code of every
// socket that goes away. Used where the classroom service cannot say or send
// it (close codes, frames that are not JSON objects, hostile answers).
class RawPeer : public QObject
{
    Q_OBJECT
public:
    // What the peer does with each socket as soon as it is open.
    enum Welcome { Keep, CloseAtOnce, SendOversized };

    // Plain ws without TLS, which matches the http scheme that httpBase() hands out.
    RawPeer()
        : m_server(QStringLiteral("raw-peer"), QWebSocketServer::NonSecureMode)
    {
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            // Drains the whole queue of pending connections, so no socket is left waiting for a
            // later signal.
            while (QWebSocket *s = m_server.nextPendingConnection()) {
                // Moves ownership from the server to the peer. The socket then lives until the
                // peer goes, even after it has disconnected, so tests can still reach it.
                s->setParent(this);
                sockets.append(s);
                paths.append(s->requestUrl().path(QUrl::FullyEncoded));
                connect(s, &QWebSocket::disconnected, this, [this, s] {
                    // The code is stored before the signal goes out, so a test woken by
                    // socketClosed() finds it in the list.
                    closeCodes.append(int(s->closeCode()));
                    emit socketClosed();
                });
                connect(s, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
                    texts.append(text);
                });
                // Emitted after the socket and its path are recorded, so last() and paths are
                // current for a waiting test, and before the welcome action can end the
                // connection.
                emit socketOpened();
                // The mode is read for each new connection, so a test can change it between two
                // attempts of the same client.
                if (welcome == CloseAtOnce) {
                    s->close();
                } else if (welcome == SendOversized) {
                    // One byte over what the client accepts.
                    s->sendTextMessage(QString(int(WebSocketClient::MaxIncomingSize) + 1, QLatin1Char('x')));
                }
            }
        });
    }

    // Port 0 lets the system pick a free port, which keeps parallel runs from colliding. Call this
    // before httpBase(), which reads the chosen port.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString httpBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // The newest socket, connected or not; null when there has been none or when that socket has
    // been deleted.
    QWebSocket *last() const { return sockets.isEmpty() ? nullptr : sockets.last(); }

    Welcome welcome = Keep;
    // In order of arrival. Entries are not removed on disconnection, so the size is the number of
    // connections ever accepted.
    QList<QPointer<QWebSocket>> sockets;
    QStringList paths;
    // Frames from all sockets share this one list, in order of arrival.
    QStringList texts;
    // In order of disconnection, which need not match the order of sockets.
    QList<int> closeCodes;

signals:
    void socketOpened();
    void socketClosed();

private:
    QWebSocketServer m_server;
};

} // namespace

class tst_WebSocketClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void buildUrl_data();
    void buildUrl();
    void joinSendAndRelay();
    void logHoldsNoSecrets();
    void sendWhileDisconnected();
    void frames_data();
    void frames();
    void ping();
    void leaveClosesNormally();
    void destructionClosesNormally();
    void rejoinClosesOldConnection();
    void oversizedFrameClosesConnection();
    void handshakeRefusedThenReconnects_data();
    void handshakeRefusedThenReconnects();
    void reconnectAfterDrop();
    void firstRetryAfterOneSecond();
    void backoffGrowsUntilAConnectionHolds_data();
    void backoffGrowsUntilAConnectionHolds();
    void reconnectAfterRestart();
    void staleTimeoutSparesLaterAttempt();
    void givesUpAfterMaxAttempts();
    void leaveDropsPendingConnection();
    void rapidRejoinsEndInTheLastRoom();
    void liveStatusFromService();

private:
    // A client joined to room on the raw peer.
    std::unique_ptr<WebSocketClient> joinPeer(RawPeer &peer, const QString &room = QStringLiteral("r"));

    // One instance for all test functions. init() resets its fixture, so a test should not rely on
    // what an earlier one left in it.
    TestService m_service;
};

void tst_WebSocketClient::initTestCase()
{
    QVERIFY(m_service.start());
}

// Runs before every test function and every data row. Besides the service fixture it restores the
// two pieces of global state that tests alter: the base URL and the token, which is a fresh one
// for "viewer" each time.
void tst_WebSocketClient::init()
{
    m_service.resetFixture();
    setServiceBase(m_service.baseUrl());
    AppEvent::instance()->setToken(m_service.issueToken(QStringLiteral("viewer")));
}

void tst_WebSocketClient::cleanup()
{
    // Removing the group also drops deployment/chatFallbackBase, which one buildUrl() row sets;
    // otherwise it would carry over into later rows and tests.
    QSettings().remove(QStringLiteral("deployment"));
}

// Returns null on failure instead of asserting, because QVERIFY returns without a value and cannot
// be used here. Callers must check the result. The base URL stays pointed at the peer afterwards,
// so reconnections go there too.
std::unique_ptr<WebSocketClient> tst_WebSocketClient::joinPeer(RawPeer &peer, const QString &room)
{
    setServiceBase(peer.httpBase());
    auto client = std::make_unique<WebSocketClient>();
    QSignalSpy opened(&peer, &RawPeer::socketOpened);
    QSignalSpy state(client.get(), &WebSocketClient::connectionStateChanged);
    client->connectToRoom(room);
    // Waits for both ends, since the client may report the connection before the peer has picked
    // up its socket. If the peer was first, opened already has an entry and no second wait is
    // made. Only then is peer.last() usable by the caller.
    if (!state.wait(5000) || !state.last().first().toBool() || (opened.isEmpty() && !opened.wait(5000)))
        return nullptr;
    return client;
}

void tst_WebSocketClient::buildUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("url");

    QTest::newRow("https") << "https://chat.example.org:8443" << "" << "r1" << "wss://chat.example.org:8443/api/ws/chat/r1";
    QTest::newRow("http") << "http://127.0.0.1:8200" << "" << "r1" << "ws://127.0.0.1:8200/api/ws/chat/r1";
    QTest::newRow("HTTPS is not rewritten") << "HTTPS://h" << "" << "r" << "https://h/api/ws/chat/r";
    // The fallback already has a ws scheme and is used as it stands.
    QTest::newRow("empty base uses the fallback") << "" << "ws://10.0.0.2:9000" << "r1" << "ws://10.0.0.2:9000/api/ws/chat/r1";
    // Every delimiter in the id is escaped: "/" to %2F, "?" to %3F, "#" to %23 and the space to
    // %20. The id thus stays a single path segment.
    QTest::newRow("room id is one segment") << "http://h" << "" << "a/b?c#d e" << "ws://h/api/ws/chat/a%2Fb%3Fc%23d%20e";
    // ".." must reach the server literally; resolving it would shorten the path to /api/ws/ and
    // lose the room.
    QTest::newRow("dot segments stay") << "http://h" << "" << ".." << "ws://h/api/ws/chat/..";
}

void tst_WebSocketClient::buildUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, fallback);
    QFETCH(QString, room);
    QFETCH(QString, url);
    setServiceBase(base);
    if (!fallback.isEmpty())
        QSettings().setValue(QStringLiteral("deployment/chatFallbackBase"), fallback);
    WebSocketClient client;
    const QUrl built = client.buildUrl(room);
    // Compared in fully encoded form, because the default form may show some escapes decoded and
    // hide a difference.
    QCOMPARE(built.toString(QUrl::FullyEncoded), url);
    // With "a/b?c#d e" left unescaped, "c" would end up as the query and "d e" as the fragment.
    QVERIFY(built.query().isEmpty());
    QVERIFY(built.fragment().isEmpty());
}

void tst_WebSocketClient::joinSendAndRelay()
{
    WebSocketClient sender;
    QSignalSpy senderState(&sender, &WebSocketClient::connectionStateChanged);
    sender.connectToRoom(QStringLiteral("room-1"));
    QVERIFY(senderState.wait(5000));
    QCOMPARE(senderState.last().first().toBool(), true);
    QCOMPARE(sender.roomId(), QStringLiteral("room-1"));

    // The opening request carries the session headers.
    const QList<RecordedRequest> opening = m_service.requests(QStringLiteral("/api/ws/chat/room-1"));
    // One join makes exactly one opening request; a second would mean a hidden retry.
    QCOMPARE(opening.size(), 1);
    QCOMPARE(opening.first().header("Authorization"), "Bearer " + AppEvent::instance()->token().toUtf8());
    QCOMPARE(opening.first().header("Machine-Code"), AppEvent::instance()->machineCode().toUtf8());
    QCOMPARE(opening.first().header("Accept-Language"), AppEvent::instance()->language().toUtf8());

    // The token is switched after the sender has joined, so the two clients are different users.
    // The sender keeps the identity it connected with, as the "viewer" name on the relayed message
    // confirms.
    AppEvent::instance()->setToken(m_service.issueToken(QStringLiteral("presenter")));
    WebSocketClient receiver;
    QSignalSpy received(&receiver, &WebSocketClient::messageReceived);
    QSignalSpy receiverState(&receiver, &WebSocketClient::connectionStateChanged);
    receiver.connectToRoom(QStringLiteral("room-1"));
    QVERIFY(receiverState.wait(5000));
    // The receiver's own connected signal speaks for its end alone. Waiting for the service to
    // count both members ensures the message below has someone to be relayed to.
    QTRY_COMPARE(m_service.chatMemberCount(QStringLiteral("room-1")), 2);

    sender.sendMessage(QStringLiteral("你好\nworld"), QStringLiteral("room"));
    QVERIFY(received.wait(5000));
    const ChatMessage m = received.first().first().value<ChatMessage>();
    QCOMPARE(m.content, QStringLiteral("你好\nworld"));
    QCOMPARE(m.senderName, QStringLiteral("viewer"));
    QCOMPARE(m.type, 0);

    const QList<RecordedChatFrame> frames = m_service.chatFrames();
    QCOMPARE(frames.size(), 1);
    const QJsonObject out = QJsonDocument::fromJson(frames.first().text.toUtf8()).object();
    QCOMPARE(out.value("content").toString(), QStringLiteral("你好\nworld"));
    QCOMPARE(out.value("type").toString(), QStringLiteral("room"));
    QCOMPARE(out.value("roomId").toString(), QStringLiteral("room-1"));
    // Chat messages carry UTC time in whole seconds with a trailing Z, unlike pings, whose time
    // has no zone suffix.
    QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)").match(out.value("time").toString()).hasMatch());
    // The line break inside the content is escaped in JSON, so a raw one could come only from
    // indented output.
    QVERIFY(!frames.first().text.contains(QLatin1Char('\n')));  // compact JSON
}

// The join and the reconnection are logged with the URL, never with the
// token or the base URL's user-info.
void tst_WebSocketClient::logHoldsNoSecrets()
{
    RawPeer peer;
    QVERIFY(peer.listen());
    QUrl base(peer.httpBase());
    // Credentials in the base URL are the second thing, besides the token, that could leak when
    // the URL is logged.
    base.setUserInfo(QStringLiteral("alice:s3cr3t-pw"));
    setServiceBase(base.toString());
    const QString token = AppEvent::instance()->token();
    QVERIFY(!token.isEmpty());

    WebSocketClient client;
    client.setReconnectTimingForTest(10, 5000);
    QSignalSpy state(&client, &WebSocketClient::connectionStateChanged);
    QSignalSpy opened(&peer, &RawPeer::socketOpened);
    clearLog();
    // The handler is process-wide, so it is in place just for the join and the reconnection and is
    // put back before the checks.
    QtMessageHandler previous = qInstallMessageHandler(catchLog);
    client.connectToRoom(QStringLiteral("r"));
    QVERIFY(opened.wait(5000));
    // Cuts the connection without a closing handshake, which the client has to treat as a drop and
    // retry.
    peer.last()->abort();
    // The second opening shows the retry was really made, so its log line has been written by now.
    QVERIFY(opened.wait(5000));
    qInstallMessageHandler(previous);

    const QString all = caughtLog().join('\n');
    // The positive checks come first: an empty log would pass every "does not contain" check
    // below.
    QVERIFY2(all.contains(QStringLiteral("connectToRoom")) && all.contains(QStringLiteral("/api/ws/chat/r")),
             qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("尝试重新连接WebSocket，第 1 次尝试...")), qPrintable(all));
    QVERIFY(!all.contains(QStringLiteral("s3cr3t-pw")));
    QVERIFY(!all.contains(QStringLiteral("alice")));
    QVERIFY(!all.contains(token));
}

void tst_WebSocketClient::sendWhileDisconnected()
{
    WebSocketClient client;
    QSignalSpy errors(&client, &WebSocketClient::errorOccurred);
    client.sendMessage(QStringLiteral("lost"), QStringLiteral("room"));
    // Counted right after the call with no event loop in between, so the error must be emitted
    // synchronously.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("未连接到聊天室，无法发送消息"));
}

// Each kind of incoming frame; a sentinel line after it shows that nothing
// else came of it.
void tst_WebSocketClient::frames_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("kind");  // -1: no message
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("time");  // "" = about now
    QTest::addColumn<QString>("live");
    QTest::addColumn<QString>("error");

    QTest::newRow("room") << R"({"type":"room","content":"hi","fromUserName":"amy","time":"2026-12-17T08:00:00Z"})"
                          << 0 << "hi" << "amy" << "2026-12-17T08:00:00Z" << "" << "";
    // Without a time field the message is stamped with the time of receipt.
    QTest::newRow("private") << R"({"type":"private","content":"p","fromUserName":"bo"})" << 1 << "p" << "bo" << ""
                             << "" << "";
    QTest::newRow("system") << R"({"type":"system","content":"s"})" << 2 << "s" << "" << "" << "" << "";
    // An unknown or absent type falls back to 0, the same as "room", so the line is still shown.
    QTest::newRow("unknown type") << R"({"type":"whisper","content":"w"})" << 0 << "w" << "" << "" << "" << "";
    QTest::newRow("no type") << R"({"content":"n","fromUserName":"cy"})" << 0 << "n" << "cy" << "" << "" << "";
    QTest::newRow("unparseable time") << R"({"type":"room","content":"t","time":"yesterday"})" << 0 << "t" << ""
                                      << "" << "" << "";
    QTest::newRow("pong") << R"({"type":"pong","time":"x"})" << -1 << "" << "" << "" << "" << "";
    // The content is itself JSON held in a string. It is passed on as text with one level of
    // escaping removed, and not as a chat message.
    QTest::newRow("live status") << R"({"type":"room_live_status","content":"{\"liveStatus\":1}"})" << -1 << ""
                                 << "" << "" << R"({"liveStatus":1})" << "";
    // Just the fixed prefix is compared; the parser's own wording may follow it.
    QTest::newRow("malformed JSON") << R"({"type":"room",)" << -1 << "" << "" << "" << "" << "解析消息失败: ";
    // Valid JSON that is not an object is dropped silently, unlike malformed JSON, which reports
    // an error.
    QTest::newRow("array") << R"([{"type":"room","content":"x"}])" << -1 << "" << "" << "" << "" << "";
}

void tst_WebSocketClient::frames()
{
    QFETCH(QString, frame);
    QFETCH(int, kind);
    QFETCH(QString, content);
    QFETCH(QString, sender);
    QFETCH(QString, time);
    QFETCH(QString, live);
    QFETCH(QString, error);

    RawPeer peer;
    QVERIFY(peer.listen());
    auto client = joinPeer(peer);
    QVERIFY(client);
    QSignalSpy messages(client.get(), &WebSocketClient::messageReceived);
    QSignalSpy lives(client.get(), &WebSocketClient::liveStatus);
    QSignalSpy errors(client.get(), &WebSocketClient::errorOccurred);

    const QDateTime before = QDateTime::currentDateTime();
    peer.last()->sendTextMessage(frame);
    peer.last()->sendTextMessage(QStringLiteral(R"({"type":"room","content":"sentinel"})"));
    // Frames on one connection arrive in order, so once the sentinel is the last message, the
    // frame before it has been fully handled.
    QTRY_VERIFY(!messages.isEmpty() && messages.last().first().value<ChatMessage>().content == "sentinel");
    const QDateTime after = QDateTime::currentDateTime();

    // The sentinel always adds one message, so a frame that yields none leaves 1 and a chat frame
    // leaves 2.
    QCOMPARE(messages.count(), kind < 0 ? 1 : 2);
    if (kind >= 0) {
        const ChatMessage m = messages.first().first().value<ChatMessage>();
        QCOMPARE(m.type, kind);
        QCOMPARE(m.content, content);
        QCOMPARE(m.senderName, sender);
        QCOMPARE(m.flag, 0);
        // A second of slack on either side allows for a stamp cut to whole seconds.
        if (time.isEmpty())
            QVERIFY(m.time >= before.addSecs(-1) && m.time <= after.addSecs(1));
        else
            QCOMPARE(m.time, QDateTime::fromString(time, Qt::ISODate));
    }
    QCOMPARE(lives.count(), live.isEmpty() ? 0 : 1);
    if (!live.isEmpty())
        QCOMPARE(lives.first().first().toString(), live);
    QCOMPARE(errors.count(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty())
        QVERIFY(errors.first().first().toString().startsWith(error));
}

void tst_WebSocketClient::ping()
{
    WebSocketClient client;
    // Found by object name, so renaming the timer in the client breaks this lookup.
    auto *pingTimer = client.findChild<QTimer *>(QStringLiteral("pingTimer"));
    QVERIFY(pingTimer);
    // The production interval is checked before the test shortens it.
    QCOMPARE(pingTimer->interval(), 30000);
    QSignalSpy state(&client, &WebSocketClient::connectionStateChanged);
    QSignalSpy messages(&client, &WebSocketClient::messageReceived);

    // Not connected: no keep-alive runs.
    QVERIFY(!pingTimer->isActive());
    client.setPingIntervalForTest(50);
    client.setReconnectTimingForTest(60000, 60000);  // the drop below is not retried within the test
    client.connectToRoom(QStringLiteral("room-2"));
    QVERIFY(state.wait(5000));
    // The timer alone sends the pings while connected.
    QTRY_VERIFY_WITH_TIMEOUT(m_service.chatFrames().size() >= 3, 10000);
    for (const RecordedChatFrame &recorded : m_service.chatFrames()) {
        const QJsonObject frame = QJsonDocument::fromJson(recorded.text.toUtf8()).object();
        QCOMPARE(frame.value("type").toString(), QStringLiteral("ping"));
        // A ping holds its type and time and nothing else, in particular no room id.
        QCOMPARE(frame.size(), 2);
        const QString time = frame.value("time").toString();
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)").match(time).hasMatch(), qPrintable(time));
    }

    // The pongs produce no message: a chat line sent afterwards is the first.
    m_service.sendToRoom(QStringLiteral("room-2"), QJsonObject{{"type", "room"}, {"content", "after pong"}});
    QVERIFY(messages.wait(5000));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first().first().value<ChatMessage>().content, QStringLiteral("after pong"));

    // A drop stops the keep-alive.
    state.clear();
    m_service.dropChatSockets();
    QVERIFY(state.wait(5000));
    QCOMPARE(state.last().first().toBool(), false);
    QVERIFY(!pingTimer->isActive());
}

void tst_WebSocketClient::leaveClosesNormally()
{
    RawPeer peer;
    QVERIFY(peer.listen());
    auto client = joinPeer(peer);
    QVERIFY(client);
    QSignalSpy state(client.get(), &WebSocketClient::connectionStateChanged);
    QSignalSpy closed(&peer, &RawPeer::socketClosed);
    QSignalSpy reconnecting(client.get(), &WebSocketClient::reconnecting);
    // A 1 ms delay would make an unwanted reconnection show up within the test.
    client->setReconnectTimingForTest(1, 1000);

    client->disconnectFromRoom();
    QVERIFY(!state.isEmpty());  // at once
    QVERIFY(closed.wait(5000));
    // 1000 is the WebSocket code for a normal closure, so the client said goodbye instead of just
    // cutting the line.
    QCOMPARE(peer.closeCodes, QList<int>{1000});
    // The socket's own disconnection is reported too, and no reconnection follows.
    QTRY_COMPARE(state.count(), 2);
    QCOMPARE(state.at(0).first().toBool(), false);
    QCOMPARE(state.at(1).first().toBool(), false);
    // Runs the retry slot directly instead of waiting for a timer. Having left the room, the
    // client must ignore even a retry that fires late.
    QVERIFY(QMetaObject::invokeMethod(client.get(), "tryReconnect"));
    QCOMPARE(reconnecting.count(), 0);
    QCOMPARE(peer.sockets.size(), 1);
}

void tst_WebSocketClient::destructionClosesNormally()
{
    RawPeer peer;
    QVERIFY(peer.listen());
    auto client = joinPeer(peer);
    QVERIFY(client);
    QSignalSpy closed(&peer, &RawPeer::socketClosed);
    // The closing frame has to leave during destruction, as no client remains afterwards to finish
    // the exchange. A bare cut would not give 1000.
    client.reset();
    QVERIFY(closed.wait(5000));
    QCOMPARE(peer.closeCodes, QList<int>{1000});
}

void tst_WebSocketClient::rejoinClosesOldConnection()
{
    RawPeer peer;
    QVERIFY(peer.listen());
    auto client = joinPeer(peer, QStringLiteral("first"));
    QVERIFY(client);
    QSignalSpy state(client.get(), &WebSocketClient::connectionStateChanged);
    QSignalSpy closed(&peer, &RawPeer::socketClosed);
    QSignalSpy opened(&peer, &RawPeer::socketOpened);

    client->connectToRoom(QStringLiteral("second"));
    QVERIFY(!state.isEmpty());  // the old connection is reported closed at once
    // The event loop has not run since the join, so the new connection cannot be up yet and each
    // report so far must be false.
    for (const QList<QVariant> &args : qAsConst(state))
        QCOMPARE(args.first().toBool(), false);
    QVERIFY(opened.wait(5000));
    // The old socket may already have closed while the test waited for the new one, so this checks
    // the spy's contents and does not wait for a further signal.
    QTRY_VERIFY(!closed.isEmpty());
    QCOMPARE(peer.closeCodes.first(), 1000);
    QCOMPARE(peer.paths, (QStringList{"/api/ws/chat/first", "/api/ws/chat/second"}));
    QTRY_VERIFY(state.last().first().toBool());
    QCOMPARE(client->roomId(), QStringLiteral("second"));
}

void tst_WebSocketClient::oversizedFrameClosesConnection()
{
    RawPeer peer;
    QVERIFY(peer.listen());
    auto client = joinPeer(peer);
    QVERIFY(client);
    client->setReconnectTimingForTest(60000, 60000);  // no reconnection within the test
    QSignalSpy messages(client.get(), &WebSocketClient::messageReceived);
    QSignalSpy state(client.get(), &WebSocketClient::connectionStateChanged);

    // The content alone fills the limit, and the 28 characters of JSON around it push the frame
    // over. A well-formed chat message is thus refused for its size and nothing else.
    QJsonObject big{{"type", "room"}, {"content", QString(int(WebSocketClient::MaxIncomingSize), QLatin1Char('x'))}};
    peer.last()->sendTextMessage(QString::fromUtf8(QJsonDocument(big).toJson(QJsonDocument::Compact)));
    QVERIFY(state.wait(10000));
    QCOMPARE(state.last().first().toBool(), false);
    QCOMPARE(messages.count(), 0);
}

// A refused opening is followed by the usual reconnection. Only a 401 (the
// service does not take the session's token) counts as the session refused.
void tst_WebSocketClient::handshakeRefusedThenReconnects_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("sessionRefused");
    QTest::newRow("401 unauthorized") << 401 << true;
    QTest::newRow("403 forbidden") << 403 << false;
    QTest::newRow("500 server error") << 500 << false;
}

void tst_WebSocketClient::handshakeRefusedThenReconnects()
{
    QFETCH(int, status);
    QFETCH(bool, sessionRefused);
    // Just the next opening is refused, so the first retry gets through and one reconnection is
    // expected.
    m_service.refuseWebSocket(status, 1);
    WebSocketClient client;
    client.setReconnectTimingForTest(10, 5000);
    QSignalSpy errors(&client, &WebSocketClient::errorOccurred);
    QSignalSpy reconnecting(&client, &WebSocketClient::reconnecting);
    QSignalSpy refused(&client, &WebSocketClient::sessionRefused);
    QSignalSpy state(&client, &WebSocketClient::connectionStateChanged);
    client.connectToRoom(QStringLiteral("room-1"));

    QTRY_VERIFY_WITH_TIMEOUT(!state.isEmpty() && state.last().first().toBool(), 10000);
    QVERIFY(!errors.isEmpty());
    QVERIFY(errors.first().first().toString().startsWith(QStringLiteral("WebSocket错误: ")));
    QCOMPARE(refused.count(), sessionRefused ? 1 : 0);
    QCOMPARE(reconnecting.count(), 1);
    // The signal carries the attempt number, starting at 1, and the limit.
    QCOMPARE(reconnecting.first(), (QList<QVariant>{1, WebSocketClient::MaxAttempts}));
    QCOMPARE(m_service.chatMemberCount(QStringLiteral("room-1")), 1);
}

void tst_WebSocketClient::reconnectAfterDrop()
{
    WebSocketClient client;
    // A connection holds once it has been up 200 ms; its first ping, 400 ms
    // after the connect, shows that it has.
    client.setReconnectTimingForTest(10, 5000, WebSocketClient::MaxAttempts, 200);
    client.setPingIntervalForTest(400);
    QSignalSpy state(&client, &WebSocketClient::connectionStateChanged);
    QSignalSpy reconnecting(&client, &WebSocketClient::reconnecting);
    client.connectToRoom(QStringLiteral("room-3"));
    QVERIFY(state.wait(5000));
    // This client sends no chat messages, so every new frame at the service is a ping.
    const auto pings = [this] { return m_service.chatFrames().size(); };

    for (int round = 0; round < 2; ++round) {
        const int before = pings();
        // A ping newer than the count just taken proves the current connection passed 200 ms.
        // Dropping it sooner would leave the attempt count unreset and give 2 in the second round.
        QTRY_VERIFY_WITH_TIMEOUT(pings() > before, 10000);
        state.clear();
        m_service.dropChatSockets();
        QVERIFY(state.wait(5000));
        QCOMPARE(state.first().first().toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(state.last().first().toBool(), 10000);
        QTRY_COMPARE(m_service.chatMemberCount(QStringLiteral("room-3")), 1);
    }
    // A connection that held resets the count: each drop starts at attempt 1.
    QCOMPARE(reconnecting.count(), 2);
    QCOMPARE(reconnecting.at(0).first().toInt(), 1);
    QCOMPARE(reconnecting.at(1).first().toInt(), 1);
}

// The first retry after a drop waits the back-off's first delay, one second.
void tst_WebSocketClient::firstRetryAfterOneSecond()
{
    WebSocketClient client;
    auto *reconnectTimer = client.findChild<QTimer *>(QStringLiteral("reconnectTimer"));
    QVERIFY(reconnectTimer);
    QSignalSpy state(&client, &WebSocketClient::connectionStateChanged);
    client.connectToRoom(QStringLiteral("room-1"));
    QVERIFY(state.wait(5000));
    QVERIFY(!reconnectTimer->isActive());
    m_service.dropChatSockets();
    QTRY_VERIFY_WITH_TIMEOUT(reconnectTimer->isActive(), 5000);
    // No test timing is set in this function, so this is the production default.
    QCOMPARE(reconnectTimer->interval(), 1000);
    // Leaving during the back-off must cancel the pending retry, or the client would rejoin a room
    // it has left.
    client.disconnectFromRoom();
    QVERIFY(!reconnectTimer->isActive());
}

// A peer that drops every connection at once, or sends what the client
// refuses, is retried ever more slowly: the delays double up to 32 times the
// first one and stay there, a connect alone not resetting them. Only a
// connection that stays up starts the back-off again from its first delay.
void tst_WebSocketClient::backoffGrowsUntilAConnectionHolds_data()
{
    QTest::addColumn<int>("welcome");
    QTest::newRow("peer closes at once") << int(RawPeer::CloseAtOnce);
    QTest::newRow("peer sends an oversized frame") << int(RawPeer::SendOversized);
}

void tst_WebSocketClient::backoffGrowsUntilAConnectionHolds()
{
    QFETCH(int, welcome);
    RawPeer peer;
    QVERIFY(peer.listen());
    setServiceBase(peer.httpBase());
    peer.welcome = RawPeer::Welcome(welcome);

    const int base = 5;
    const int stable = 1500;
    WebSocketClient client;
    // With 1.5 s needed to count as held, the connections this peer ends straight away do not
    // reset the back-off.
    client.setReconnectTimingForTest(base, 5000, WebSocketClient::MaxAttempts, stable);
    // The first ping of a connection comes after it has held.
    client.setPingIntervalForTest(2 * stable);
    auto *reconnectTimer = client.findChild<QTimer *>(QStringLiteral("reconnectTimer"));
    QVERIFY(reconnectTimer);
    QList<int> attempts;
    QList<int> delays;  // the back-off waited before each attempt
    connect(&client, &WebSocketClient::reconnecting, this, [&](int attempt, int) {
        attempts << attempt;
        // Read inside the handler, while the timer still has the delay that led to this attempt;
        // scheduling the next one would overwrite it.
        delays << reconnectTimer->interval();
        if (attempts.size() == 8)
            peer.welcome = RawPeer::Keep;  // attempt 8 is let in
    });
    client.connectToRoom(QStringLiteral("r"));
    QTRY_VERIFY_WITH_TIMEOUT(attempts.size() >= 8, 30000);
    QCOMPARE(attempts, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // With a base of 5 ms: 5, 10, 20, 40, 80, 160, then 160 twice more at the cap of 32 times the
    // base.
    QCOMPARE(delays, (QList<int>{base, 2 * base, 4 * base, 8 * base, 16 * base, 32 * base, 32 * base, 32 * base}));

    // Earlier connections ended long before their first ping, so the first text comes from the one
    // let in at attempt 8.
    QTRY_VERIFY_WITH_TIMEOUT(!peer.texts.isEmpty(), 20000);
    QVERIFY(peer.texts.first().contains(QStringLiteral("\"ping\"")));
    peer.last()->close();
    QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 9, 10000);
    // After a held connection both the attempt number and the delay start over.
    QCOMPARE(attempts.last(), 1);
    QCOMPARE(delays.last(), base);
}

void tst_WebSocketClient::reconnectAfterRestart()
{
    WebSocketClient client;
    // The short 300 ms time-out keeps failed attempts from slowing the test, whether they are
    // refused or hang.
    client.setReconnectTimingForTest(10, 300);
    QSignalSpy state(&client, &WebSocketClient::connectionStateChanged);
    QSignalSpy reconnecting(&client, &WebSocketClient::reconnecting);
    client.connectToRoom(QStringLiteral("room-1"));
    QVERIFY(state.wait(5000));

    m_service.stop();
    // Attempts against the stopped service fail and time out one by one.
    QTRY_VERIFY_WITH_TIMEOUT(reconnecting.count() >= 3, 20000);
    // With no success in between, the attempts are numbered 1, 2, 3 and so on without a gap or a
    // reset.
    for (int i = 0; i < reconnecting.count(); ++i)
        QCOMPARE(reconnecting.at(i).first().toInt(), i + 1);
    QVERIFY(m_service.restart());
    // connectToRoom() is not called again, so recovery has to come from the retries already under
    // way.
    AppEvent::instance()->setToken(m_service.issueToken(QStringLiteral("viewer")));
    QTRY_VERIFY_WITH_TIMEOUT(!state.isEmpty() && state.last().first().toBool(), 20000);
    QTRY_COMPARE(m_service.chatMemberCount(QStringLiteral("room-1")), 1);
}

// An attempt's time-out belongs to that attempt: after attempt 1 succeeds
// and the socket drops again, its time-out must not abort attempt 2, which
// is still opening when attempt 1's time-out would have fired.
void tst_WebSocketClient::staleTimeoutSparesLaterAttempt()
{
    const int backoff = 500;
    const int timeout = 1000;
    WebSocketClient client;
    // Every connection counts as holding here, so attempt 2 follows attempt
    // 1's drop after the first delay again.
    client.setReconnectTimingForTest(backoff, timeout, WebSocketClient::MaxAttempts, 0);
    QSignalSpy state(&client, &WebSocketClient::connectionStateChanged);
    QSignalSpy reconnecting(&client, &WebSocketClient::reconnecting);
    client.connectToRoom(QStringLiteral("room-1"));
    QVERIFY(state.wait(5000));

    // Attempt 1 starts `backoff` after the drop and connects at once; the
    // socket is then dropped again, and attempt 2 (another `backoff` later)
    // is held open by the service for 700 ms, across attempt 1's time-out.
    bool droppedAgain = false;
    connect(&client, &WebSocketClient::connectionStateChanged, this, [&](bool connected) {
        // Acts once, on the connection made by attempt 1; the flag keeps later connections from
        // being dropped as well.
        if (connected && reconnecting.count() == 1 && !droppedAgain) {
            droppedAgain = true;
            // The delay is set before the drop so that attempt 2 is the one it holds up, and it
            // applies to a single reply.
            m_service.delayReply(QStringLiteral("/api/ws/chat/"), 700, 1);
            m_service.dropChatSockets();
        }
    });
    m_service.dropChatSockets();
    QTRY_VERIFY_WITH_TIMEOUT(droppedAgain, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(reconnecting.count() == 2 && state.last().first().toBool(), 10000);
    // Had attempt 2 been aborted, a third attempt would have been needed to connect.
    QCOMPARE(reconnecting.count(), 2);
    QTRY_COMPARE(m_service.chatMemberCount(QStringLiteral("room-1")), 1);
}

void tst_WebSocketClient::givesUpAfterMaxAttempts()
{
    WebSocketClient client;
    // The limit of 2 attempts and the 200 ms time-out make the client give up quickly.
    client.setReconnectTimingForTest(10, 200, 2);
    QSignalSpy state(&client, &WebSocketClient::connectionStateChanged);
    QSignalSpy reconnecting(&client, &WebSocketClient::reconnecting);
    QSignalSpy failed(&client, &WebSocketClient::reconnectFailed);
    client.connectToRoom(QStringLiteral("room-1"));
    QVERIFY(state.wait(5000));

    m_service.stop();
    QVERIFY(failed.wait(10000));
    QCOMPARE(reconnecting.count(), 2);
    QCOMPARE(reconnecting.at(0), (QList<QVariant>{1, 2}));
    QCOMPARE(reconnecting.at(1), (QList<QVariant>{2, 2}));
    // Given up: the reconnect timer's slot does nothing any more.
    QVERIFY(QMetaObject::invokeMethod(&client, "tryReconnect"));
    QCOMPARE(reconnecting.count(), 2);
    QCOMPARE(failed.count(), 1);

    // A new join re-arms reconnection.
    QVERIFY(m_service.restart());
    AppEvent::instance()->setToken(m_service.issueToken(QStringLiteral("viewer")));
    client.connectToRoom(QStringLiteral("room-1"));
    QTRY_VERIFY_WITH_TIMEOUT(state.last().first().toBool(), 10000);
    state.clear();
    m_service.dropChatSockets();
    QTRY_VERIFY_WITH_TIMEOUT(!state.isEmpty() && state.last().first().toBool(), 10000);
    QCOMPARE(reconnecting.count(), 3);
    // The count restarts at 1 after the new join, although the previous series had used up its
    // limit.
    QCOMPARE(reconnecting.last().first().toInt(), 1);
}

// Leaving while the opening handshake is still unanswered drops that
// connection, so it cannot join the room after it was left.
void tst_WebSocketClient::leaveDropsPendingConnection()
{
    QTcpServer silent;  // accepts, never answers the handshake
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    setServiceBase(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));

    WebSocketClient client;
    QSignalSpy state(&client, &WebSocketClient::connectionStateChanged);
    client.connectToRoom(QStringLiteral("r"));
    QVERIFY(silent.waitForNewConnection(5000));
    QTcpSocket *accepted = silent.nextPendingConnection();
    QVERIFY(accepted);
    // Watches the server's end, so it shows that the TCP connection itself was dropped and not
    // just forgotten by the client.
    QSignalSpy gone(accepted, &QTcpSocket::disconnected);

    client.disconnectFromRoom();
    QVERIFY(gone.wait(5000));
    // Leaving may report a disconnection or nothing at all, but must not report a connection.
    for (const QList<QVariant> &args : qAsConst(state))
        QCOMPARE(args.first().toBool(), false);
}

// Joins in quick succession, each before the previous one is answered:
// only the last room keeps a connection, and no earlier one comes back.
void tst_WebSocketClient::rapidRejoinsEndInTheLastRoom()
{
    WebSocketClient client;
    client.setReconnectTimingForTest(10, 2000);
    QSignalSpy reconnecting(&client, &WebSocketClient::reconnecting);
    const QStringList rooms{QStringLiteral("room-1"), QStringLiteral("room-2"), QStringLiteral("room-3")};
    // Twelve joins cycle through three rooms without running the event loop; the last has i = 11,
    // and 11 % 3 = 2 selects room-3.
    for (int i = 0; i < 12; ++i)
        client.connectToRoom(rooms.at(i % 3));
    QCOMPARE(client.roomId(), QStringLiteral("room-3"));
    QTRY_COMPARE(m_service.chatMemberCount(QStringLiteral("room-3")), 1);
    // Every earlier opening was dropped on the client side; the service may
    // have accepted some of them before that, but must see them go.
    QTRY_COMPARE(m_service.chatMemberCount(QStringLiteral("room-1")), 0);
    QTRY_COMPARE(m_service.chatMemberCount(QStringLiteral("room-2")), 0);
    // Openings the client gave up itself are not lost connections, so none of them may start a
    // retry.
    QCOMPARE(reconnecting.count(), 0);

    // An ordinary change of room must still work after the burst, leaving one membership and not
    // two.
    client.connectToRoom(QStringLiteral("room-1"));
    QTRY_COMPARE(m_service.chatMemberCount(QStringLiteral("room-1")), 1);
    QTRY_COMPARE(m_service.chatMemberCount(QStringLiteral("room-3")), 0);
}

void tst_WebSocketClient::liveStatusFromService()
{
    WebSocketClient client;
    QSignalSpy state(&client, &WebSocketClient::connectionStateChanged);
    QSignalSpy live(&client, &WebSocketClient::liveStatus);
    QSignalSpy messages(&client, &WebSocketClient::messageReceived);
    client.connectToRoom(QStringLiteral("room-2"));
    QVERIFY(state.wait(5000));
    // The service must have the client as a member before the status changes, or the notice could
    // go out without it.
    QTRY_COMPARE(m_service.chatMemberCount(QStringLiteral("room-2")), 1);

    m_service.setRoomLive(QStringLiteral("room-2"), true);
    QVERIFY(live.wait(5000));
    const QJsonObject notice = QJsonDocument::fromJson(live.first().first().toString().toUtf8()).object();
    QCOMPARE(notice.value("liveStatus").toInt(), 1);
    // The status notice goes out by its own signal and must not appear as a chat line.
    QCOMPARE(messages.count(), 0);
}

// Runs on a QCoreApplication, so no display is needed. The include that follows brings in the moc
// code for the Q_OBJECT classes defined in this source file.
QTEST_GUILESS_MAIN(tst_WebSocketClient)
#include "tst_WebSocketClient.moc"
