/*
 * Runs ChatWindow and WebSocketClient against a service started by the test, and checks both ends:
 * the rows the window shows and the frames the service recorded. joined() signs a user in, opens
 * the socket and hands back a client. Tests then type into the input or let the service send, and
 * poll until the other side has caught up. Sign-in state and settings are shared by the whole
 * process, so init() resets the service and the default room before each test.
 */
#include "common/CaughtLog.h"
#include "common/TestHelpers.h"
#include "common/TestService.h"
#include "network/AppEvent.h"
#include "network/ChatMessage.h"
#include "network/WebSocketClient.h"
#include "ui/ChatMessageModel.h"
#include "ui/ChatView.h"
#include "ui/ChatWindow.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// The chat column against the local classroom service: frames really go
// over the chat socket and the service relays them among a room's members.
class tst_ChatWindow : public QObject
{
    Q_OBJECT

private:
    TestService service;

    struct Client
    {
        // The socket must be declared before the window, since the window's initializer takes a
        // pointer to it.
        std::unique_ptr<WebSocketClient> socket = std::make_unique<WebSocketClient>();
        std::unique_ptr<ChatWindow> window = std::make_unique<ChatWindow>(socket.get());
        ~Client() { window.reset(); }  // the window goes before the client it uses
    };

    // A client signed in as user (the token is read when the socket opens).
    std::unique_ptr<Client> joined(const QString &user, const QString &roomId)
    {
        // Token and user name are process-wide, so they are set right before each join. With
        // several clients in one test, the last call decides what AppEvent holds.
        AppEvent::instance()->setToken(service.issueToken(user));
        AppEvent::instance()->setUsername(user);
        auto client = std::make_unique<Client>();
        // The spy exists before joinRoom(), so no state change can be missed. A timeout or a last
        // state of "not connected" gives a null pointer, which callers must check before using the
        // client.
        QSignalSpy connected(client->socket.get(), &WebSocketClient::connectionStateChanged);
        client->window->joinRoom(roomId);
        if (!connected.wait(5000) || !connected.last().at(0).toBool())
            return nullptr;
        return client;
    }

    static ChatMessage row(const Client &c, int i)
    {
        const ChatMessageModel *model = c.window->chatView()->messageModel();
        return model->data(model->index(i, 0)).value<ChatMessage>();
    }
    static int rows(const Client &c) { return c.window->chatView()->messageModel()->rowCount(); }

    QList<QJsonObject> framesOf(const QString &user) const
    {
        QList<QJsonObject> frames;
        for (const RecordedChatFrame &f : service.chatFrames()) {
            const QJsonObject o = QJsonDocument::fromJson(f.text.toUtf8()).object();
            // Pings are left out, because they may come at any moment and would upset the exact
            // frame counts. Frames are matched by user name, so two clients of the same user would
            // be counted together.
            if (f.userName == user && o.value(QStringLiteral("type")) != QLatin1String("ping"))
                frames << o;
        }
        return frames;
    }

    static void type(Client &c, const QString &text)
    {
        // Replaces whatever the input held, so a line left over from an earlier step is not sent
        // along.
        c.window->input()->setText(text);
        QTest::keyClick(c.window->input(), Qt::Key_Return);
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sendsTrimmedLine();
    void blankInputIsIgnored_data();
    void blankInputIsIgnored();
    void incomingKinds_data();
    void incomingKinds();
    void lineTypedWhileTheServiceIsDownIsNotLost();
    void emptyRoomJoinsTheDefaultRoom();
    void noRoomConnectsNowhere();
    void connectionStateReachesTheSession();
    void twoClientsTalkThroughTheService();
    void burstFromTheService();
    void longLinesAreCutInTheViewAndTheLog();
};

void tst_ChatWindow::initTestCase()
{
    QVERIFY(service.start());
    // joined() passes a room but no address: the client finds the service through this setting.
    QSettings().setValue(QStringLiteral("deployment/defaultBaseUrl"), service.baseUrl());
}

void tst_ChatWindow::init()
{
    service.resetFixture();
    // The test that stops the service may fail before it starts it again; this keeps the tests
    // after it from failing too.
    if (!service.isRunning())
        QVERIFY(service.start());
    // One test stores a default room, and another relies on there being none.
    QSettings().remove(QStringLiteral("deployment/defaultChatRoomId"));
}

void tst_ChatWindow::cleanup()
{
    // Tips left open would be counted by the next test that looks at tipTexts().
    TestHelpers::closeTips();
}

void tst_ChatWindow::sendsTrimmedLine()
{
    auto c = joined(QStringLiteral("viewer"), QStringLiteral("room-1"));
    QVERIFY(c);
    type(*c, QStringLiteral("   hello world \t "));

    // The frame reaches the service asynchronously, hence the polling.
    QTRY_COMPARE(framesOf(QStringLiteral("viewer")).size(), 1);
    const QJsonObject frame = framesOf(QStringLiteral("viewer")).first();
    QCOMPARE(frame.value(QStringLiteral("content")).toString(), QStringLiteral("hello world"));
    QCOMPARE(frame.value(QStringLiteral("type")).toString(), QStringLiteral("room"));
    QCOMPARE(frame.value(QStringLiteral("roomId")).toString(), QStringLiteral("room-1"));

    // Still one row after the service has had the frame: the sender's line is added locally, with
    // type 1 for an own line.
    QCOMPARE(rows(*c), 1);
    QCOMPARE(row(*c, 0).content, QStringLiteral("hello world"));
    QCOMPARE(row(*c, 0).type, 1);
    QCOMPARE(row(*c, 0).senderName, QStringLiteral("viewer"));
    QVERIFY(c->window->input()->text().isEmpty());

    // The send button does the same.
    QTest::keyClicks(c->window->input(), QStringLiteral("second"));
    c->window->findChild<QPushButton *>(QStringLiteral("send-button"))->click();
    QTRY_COMPARE(framesOf(QStringLiteral("viewer")).size(), 2);
    QCOMPARE(rows(*c), 2);
}

void tst_ChatWindow::blankInputIsIgnored_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces") << QStringLiteral("    ");
    QTest::newRow("tabs and spaces") << QStringLiteral(" \t ");
}

void tst_ChatWindow::blankInputIsIgnored()
{
    QFETCH(QString, text);
    auto c = joined(QStringLiteral("viewer"), QStringLiteral("room-1"));
    QVERIFY(c);
    type(*c, text);
    // Ignored input is left as it was typed, neither trimmed nor cleared.
    QCOMPARE(c->window->input()->text(), text);
    QCOMPARE(rows(*c), 0);

    // A marker line afterwards is the only frame the service gets.
    type(*c, QStringLiteral("marker"));
    // Frames from one socket arrive in order, so a blank line sent earlier would come first and
    // fail this check. That proves nothing was sent without waiting a fixed time.
    QTRY_COMPARE(framesOf(QStringLiteral("viewer")).size(), 1);
    QCOMPARE(framesOf(QStringLiteral("viewer")).first().value(QStringLiteral("content")).toString(),
             QStringLiteral("marker"));
}

void tst_ChatWindow::incomingKinds_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("kind");
    QTest::newRow("room line on the left") << QStringLiteral("room") << QStringLiteral("hi") << 0;
    QTest::newRow("private line on the right") << QStringLiteral("private") << QStringLiteral("psst") << 1;
    QTest::newRow("system line centred") << QStringLiteral("system") << QStringLiteral("notice") << 2;
    // A type the client does not know is shown like a room line instead of being dropped.
    QTest::newRow("unknown type on the left") << QStringLiteral("other") << QStringLiteral("?") << 0;
    QTest::newRow("markup stays text") << QStringLiteral("room") << QStringLiteral("<b>x</b><img src=a>") << 0;
}

void tst_ChatWindow::incomingKinds()
{
    QFETCH(QString, type);
    QFETCH(QString, content);
    QFETCH(int, kind);
    auto c = joined(QStringLiteral("viewer"), QStringLiteral("room-1"));
    QVERIFY(c);
    service.sendToRoom(QStringLiteral("room-1"),
                       QJsonObject{{QStringLiteral("type"), type},
                                   {QStringLiteral("content"), content},
                                   {QStringLiteral("fromUserName"), QStringLiteral("teacher")}});
    QTRY_COMPARE(rows(*c), 1);
    QCOMPARE(row(*c, 0).type, kind);
    QCOMPARE(row(*c, 0).content, content);
    // No sender name is required for system lines, so it is compared only for the other kinds.
    if (kind != 2)
        QCOMPARE(row(*c, 0).senderName, QStringLiteral("teacher"));
}

// The service goes away: a line typed meanwhile is not shown as sent. It
// stays in the input and a tip says it was not sent; once the service is back
// and the socket has reconnected, the same line goes out.
void tst_ChatWindow::lineTypedWhileTheServiceIsDownIsNotLost()
{
    auto c = joined(QStringLiteral("viewer"), QStringLiteral("room-1"));
    QVERIFY(c);
    // Set before the service stops, so that the reconnect attempts caused by the stop already use
    // this timing.
    c->socket->setReconnectTimingForTest(10, 2000);
    QSignalSpy state(c->socket.get(), &WebSocketClient::connectionStateChanged);
    QSignalSpy errors(c->socket.get(), &WebSocketClient::errorOccurred);
    service.stop();
    // Typing before the client has noticed the loss would test a different case, so wait for the
    // disconnected state first.
    QTRY_VERIFY(!state.isEmpty() && !state.last().at(0).toBool());

    type(*c, QStringLiteral("while away"));
    // Read without polling: the error has to be reported during the key press itself.
    QCOMPARE(errors.last().at(0).toString(), QStringLiteral("未连接到聊天室，无法发送消息"));
    QCOMPARE(rows(*c), 0);
    QCOMPARE(c->window->input()->text(), QStringLiteral("while away"));
    QCOMPARE(TestHelpers::tipTexts(), QStringList{QStringLiteral("未连接到聊天室，消息未发送")});
    // Trying again at once: still not sent, and one tip says so.
    QTest::keyClick(c->window->input(), Qt::Key_Return);
    QCOMPARE(rows(*c), 0);
    // The second failure must not pile up another tip on top of the first.
    QCOMPARE(TestHelpers::tipTexts().size(), 1);

    QVERIFY(service.start());
    QTRY_VERIFY_WITH_TIMEOUT(state.last().at(0).toBool(), 15000);
    // The line is still in the input, so Return alone sends it again.
    QTest::keyClick(c->window->input(), Qt::Key_Return);
    // Exactly one frame although Return was pressed three times: the two failed attempts were not
    // queued for later delivery.
    QTRY_COMPARE(framesOf(QStringLiteral("viewer")).size(), 1);
    QCOMPARE(framesOf(QStringLiteral("viewer")).first().value(QStringLiteral("content")).toString(),
             QStringLiteral("while away"));
    QCOMPARE(rows(*c), 1);
    QCOMPARE(row(*c, 0).content, QStringLiteral("while away"));
    QCOMPARE(row(*c, 0).type, 1);
    QVERIFY(c->window->input()->text().isEmpty());
}

void tst_ChatWindow::emptyRoomJoinsTheDefaultRoom()
{
    QSettings().setValue(QStringLiteral("deployment/defaultChatRoomId"), QStringLiteral("room-2"));
    auto c = joined(QStringLiteral("viewer"), QString());
    QVERIFY(c);
    QCOMPARE(c->socket->roomId(), QStringLiteral("room-2"));
    // The member count belongs to the service, which may register the join slightly later than the
    // client does.
    QTRY_COMPARE(service.chatMemberCount(QStringLiteral("room-2")), 1);
}

void tst_ChatWindow::noRoomConnectsNowhere()
{
    // No default room configured (the deployment's default is empty).
    auto c = joined(QStringLiteral("viewer"), QStringLiteral("room-1"));
    QVERIFY(c);
    // joined() has already opened a connection and may have logged it. Clearing the log here
    // leaves only what the empty join writes.
    clearLog();
    qInstallMessageHandler(catchLog);
    c->window->joinRoom(QString());
    // The handler is taken out before the checks, because a failing check returns at once and
    // would leave it installed.
    qInstallMessageHandler(nullptr);
    // The room is left and no connection is opened (the client logs each one).
    QVERIFY2(!caughtLog().join('\n').contains(QLatin1String("connectToRoom")), qPrintable(caughtLog().join('\n')));
    QVERIFY(caughtLog().contains(QStringLiteral("joinRoom: no room to join")));
    // An empty room without a default still means leaving the current one: the count falls from 1
    // to 0.
    QTRY_COMPARE(service.chatMemberCount(QStringLiteral("room-1")), 0);

    // Entering a room later joins it as usual.
    c->window->joinRoom(QStringLiteral("room-2"));
    QTRY_COMPARE(service.chatMemberCount(QStringLiteral("room-2")), 1);
}

void tst_ChatWindow::connectionStateReachesTheSession()
{
    // Watches AppEvent, not the socket, to show that the state is passed on to the object the rest
    // of the program shares.
    QSignalSpy session(AppEvent::instance(), &AppEvent::connectionStateChanged);
    auto c = joined(QStringLiteral("viewer"), QStringLiteral("room-1"));
    QVERIFY(c);
    QVERIFY(!session.isEmpty());
    QCOMPARE(session.last().at(0).toBool(), true);
    session.clear();
    c->socket->disconnectFromRoom();
    // No polling here: the disconnected state must have arrived by the time disconnectFromRoom()
    // returns.
    QVERIFY(!session.isEmpty());
    QCOMPARE(session.last().at(0).toBool(), false);
}

void tst_ChatWindow::twoClientsTalkThroughTheService()
{
    auto viewer = joined(QStringLiteral("viewer"), QStringLiteral("room-1"));
    auto presenter = joined(QStringLiteral("presenter"), QStringLiteral("room-1"));
    // The same user in another room, so the final check shows that lines are kept apart by room
    // and not by user name.
    auto elsewhere = joined(QStringLiteral("viewer"), QStringLiteral("room-2"));
    QVERIFY(viewer && presenter && elsewhere);
    // Both members must be registered first, otherwise the first line could be relayed before the
    // presenter is in the room.
    QTRY_COMPARE(service.chatMemberCount(QStringLiteral("room-1")), 2);

    type(*viewer, QStringLiteral("hello from the viewer"));
    QTRY_COMPARE(rows(*presenter), 1);
    QCOMPARE(row(*presenter, 0).content, QStringLiteral("hello from the viewer"));
    QCOMPARE(row(*presenter, 0).senderName, QStringLiteral("viewer"));
    QCOMPARE(row(*presenter, 0).type, 0);

    type(*presenter, QStringLiteral("<i>welcome</i>"));
    // Two rows are the viewer's own line and this one. An echo of the own line from the service
    // would make it three.
    QTRY_COMPARE(rows(*viewer), 2);
    QCOMPARE(row(*viewer, 1).content, QStringLiteral("<i>welcome</i>"));
    // AppEvent holds "viewer" by now, from the last joined() call, so this name cannot have been
    // read from there at the time of sending.
    QCOMPARE(row(*viewer, 1).senderName, QStringLiteral("presenter"));
    QCOMPARE(row(*viewer, 1).type, 0);
    // Own lines stay on the right in each client.
    QCOMPARE(row(*viewer, 0).type, 1);
    QCOMPARE(row(*presenter, 1).type, 1);
    QCOMPARE(rows(*elsewhere), 0);
}

void tst_ChatWindow::burstFromTheService()
{
    auto c = joined(QStringLiteral("viewer"), QStringLiteral("room-1"));
    QVERIFY(c);
    const auto frame = [](const QString &content) {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("room")},
                           {QStringLiteral("content"), content},
                           {QStringLiteral("fromUserName"), QStringLiteral("<i>peer</i>")}};
    };
    // 300,000 characters, followed by a thousand lines of at most 36 characters of content. That
    // stays well below the mebibyte of unread data at which the service drops a member, so the
    // burst needs no pauses.
    service.sendToRoom(QStringLiteral("room-1"), frame(QStringLiteral("y ").repeated(150000)));
    for (int i = 0; i < 1000; ++i)
        service.sendToRoom(QStringLiteral("room-1"),
                           frame(QStringLiteral("<table><tr><td>%1</td></tr></table>").arg(i)));
    QTRY_COMPARE_WITH_TIMEOUT(rows(*c), 1001, 30000);
    QCOMPARE(row(*c, 1000).content, QStringLiteral("<table><tr><td>999</td></tr></table>"));
    // A long line is shown cut at 4000 characters.
    QCOMPARE(row(*c, 0).content, QStringLiteral("y ").repeated(2000) + QStringLiteral("…"));
    c->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(c->window.get()));
    // Brings the long first row into view, so that the repaint has to draw it.
    c->window->chatView()->scrollToTop();
    c->window->repaint();
}

// Lines of about a megabyte each (just under what the socket accepts): the
// view shows the start of each, the log a short prefix, and the window
// still paints.
void tst_ChatWindow::longLinesAreCutInTheViewAndTheLog()
{
    auto c = joined(QStringLiteral("viewer"), QStringLiteral("room-1"));
    QVERIFY(c);
    // One million characters, a little less than the 1,048,576 bytes of a mebibyte, which leaves
    // room for the other JSON fields.
    const QString line(1000 * 1000, QLatin1Char('z'));
    clearLog();
    QtMessageHandler previous = qInstallMessageHandler(catchLog);
    // One line at a time: the service drops a member that has more than a
    // mebibyte unread, and a slow machine may not read 20 MB as fast as the
    // service writes it.
    for (int i = 0; i < 20; ++i) {
        service.sendToRoom(QStringLiteral("room-1"), QJsonObject{{QStringLiteral("type"), QStringLiteral("room")},
                                                                 {QStringLiteral("content"), line},
                                                                 {QStringLiteral("fromUserName"), QString::number(i)}});
        QTRY_COMPARE_WITH_TIMEOUT(rows(*c), i + 1, 30000);
    }
    qInstallMessageHandler(previous);
    for (int i = 0; i < 20; ++i) {
        // The first 4000 characters plus the ellipsis, 4001 in all. The sender's number shows that
        // no line was lost or swapped.
        QCOMPARE(row(*c, i).content, line.left(4000) + QStringLiteral("…"));
        QCOMPARE(row(*c, i).senderName, QString::number(i));
    }
    qint64 logged = 0;
    for (const QString &message : caughtLog())
        logged += message.size();
    // The bound is 40,000 characters for the whole run, 2000 per line on average. A single line
    // logged in full would be 1,000,000 and break it.
    QVERIFY2(logged < 20 * 2000, qPrintable(QString::number(logged)));
    c->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(c->window.get()));
    c->window->repaint();
}

QTEST_MAIN(tst_ChatWindow)
#include "tst_ChatWindow.moc"
