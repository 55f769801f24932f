// The sign-in chain through the main window, against the local classroom
// service over real sockets.

#include "app/MainWindow.h"
#include "common/CaughtLog.h"
#include "common/HostileHttpServer.h"
#include "common/TestHelpers.h"
#include "common/TestService.h"
#include "network/Api.h"
#include "network/AppEvent.h"
#include "network/WebSocketClient.h"
#include "ui/BubbleTip.h"
#include "ui/LoginWidget.h"
#include "ui/MainPanel.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QMutex>
#include <QtTest>

#include <stdexcept>

namespace {

// Has to be the role under which the room list stores a room's id; data() with another role would
// give an empty string here.
constexpr int RoomIdRole = Qt::UserRole + 100;
// Milliseconds. The waiting macros return as soon as their condition holds, so this costs time
// only on failure. It is above the 10 seconds after which the client gives up on a request.
constexpr int Timeout = 15000;
const QString SessionEnded = QStringLiteral("会话已结束，请重新登录");

QStringList roomNames(QListWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

} // namespace

// Qt Test calls init() before and cleanup() after every test function and every data row, so each
// starts with a new window. The session (AppEvent) and the settings belong to the whole process
// and are put back by hand.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensOnTheLoginPage();
    void signInListsRoomsAndJoinsTheFirstRoom();
    void presenterSeesNoRoomList();
    void refusedLoginShowsTheServiceMessage();
    void deadServiceShowsTheNetworkError();
    void unusableLoginReplyEndsTheSignIn_data();
    void unusableLoginReplyEndsTheSignIn();
    void refusedUserInformationEndsTheSignIn();
    void refusedSessionIsShown_data();
    void refusedSessionIsShown();
    void hostileRoomListsAreBounded_data();
    void hostileRoomListsAreBounded();
    void firstRoomWithoutNameIsEnteredButNotListed();
    void emptyRoomPageEntersNoRoom();
    void logoutLeavesTheChatAndKeepsTheUserName();
    void roomListAfterLogoutEntersNoRoom();
    void secondSignInReplacesTheRoomPage();
    void failureHandlers_data();
    void failureHandlers();

private:
    // Only starts the sign-in: the replies arrive through the event loop, so the caller has to
    // wait for their effects.
    void signIn(MainWindow &window, const QString &user, const QString &password);
    // Points the client at a hostile service that answers the whole sign-in
    // (a viewer), unless a test scripts a path otherwise.
    void useHostileService();

    // Declared before the window: members are destroyed in reverse order, so the window goes
    // before the services it talks to.
    TestService m_service;
    // Null unless the running test called useHostileService().
    std::unique_ptr<HostileHttpServer> m_hostile;
    std::unique_ptr<MainWindow> m_window;
};

// Runs once. The service has to be started first, because its base URL goes into the settings.
void tst_MainWindow::initTestCase()
{
    QVERIFY(m_service.start());
    // The clients read the service base URL from the deployment settings.
    QSettings settings;
    settings.beginGroup("deployment");
    settings.setValue("defaultBaseUrl", m_service.baseUrl());
    settings.sync();
    registerApiTypes();
}

// The fixture is reset before the window exists, so the window never meets rooms or requests of
// the previous test.
void tst_MainWindow::init()
{
    m_service.resetFixture();
    // deadServiceShowsTheNetworkError() leaves the service stopped; it is brought back here.
    if (!m_service.isRunning())
        QVERIFY(m_service.start());
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Runs after failed tests too, so it may not count on how far a test got. Tips are closed first,
// since the next test reads every tip still open.
void tst_MainWindow::cleanup()
{
    TestHelpers::closeTips();
    QSettings().setValue("deployment/defaultBaseUrl", m_service.baseUrl());
    // The window is destroyed before the hostile service, so no client outlives its server. Its
    // chat socket closes with it, which the wait at the end depends on. A test may have reset the
    // pointer already; a second reset does nothing.
    m_window.reset();
    m_hostile.reset();
    // The session outlives the window, so a token, role or name left here would show up in the
    // next test. Logout does not help with the name, which it keeps on purpose.
    AppEvent *session = AppEvent::instance();
    session->setToken(QString());
    session->setRoles({});
    session->setUserId(QString());
    session->setUsername(QString());
    // Let the closed chat sockets reach the service before the next test.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 0, Timeout);
}

void tst_MainWindow::signIn(MainWindow &window, const QString &user, const QString &password)
{
    // A Qt signal is a public function, so the test can raise it as the login form would, without
    // filling in the fields.
    emit window.loginWidget()->loginRequested(user, password);
}

// Call it before signIn(). The window was already built by init() with the other URL in the
// settings, so these tests rely on the URL being read when a request is made. cleanup() puts the
// real URL back.
void tst_MainWindow::useHostileService()
{
    m_hostile = std::make_unique<HostileHttpServer>();
    QVERIFY(m_hostile->start());
    QSettings().setValue("deployment/defaultBaseUrl", m_hostile->baseUrl());
    HostileHttpServer::Answer answer;
    answer.body = HostileHttpServer::envelope(QJsonObject{{"token", "tok-1"}});
    m_hostile->setAnswer("/user/login", answer);
    answer.body = HostileHttpServer::envelope(
        QJsonObject{{"userId", "7"}, {"username", "viewer"}, {"roleName", QJsonArray{"role.user"}}});
    m_hostile->setAnswer("/user/info", answer);
    answer.body = HostileHttpServer::envelope(QJsonArray());
    m_hostile->setAnswer("/user/perm", answer);
    // An empty list by default, so a test that does not script /room/list enters no room and opens
    // no chat socket.
    answer.body = HostileHttpServer::envelope(QJsonObject{{"total", 0}, {"data", QJsonArray()}});
    m_hostile->setAnswer("/room/list", answer);
}

void tst_MainWindow::opensOnTheLoginPage()
{
    QCOMPARE(m_window->windowTitle(), QString("test"));
    QCOMPARE(m_window->size(), QSize(1280, 600));
    QCOMPARE(m_window->pageStack()->currentWidget(), m_window->loginWidget());
    // The room page is created by a sign-in, so waiting for a non-null mainPanel() is how the
    // other tests see that the sign-in got through.
    QVERIFY(!m_window->mainPanel());
}

void tst_MainWindow::signInListsRoomsAndJoinsTheFirstRoom()
{
    // Cleared before the handler is installed, so the log holds only what this sign-in writes.
    clearLog();
    QtMessageHandler previous = qInstallMessageHandler(catchLog);
    signIn(*m_window, "viewer", "viewer123");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->mainPanel(), Timeout);
    MainPanel *panel = m_window->mainPanel();
    QCOMPARE(m_window->pageStack()->currentWidget(), panel);

    // The list is filled by the last request of the chain, so once three rooms are there the
    // earlier steps have logged too, and the handler can be put back.
    QTRY_COMPARE_WITH_TIMEOUT(panel->roomList()->count(), 3, Timeout);
    qInstallMessageHandler(previous);
    // The chain logs its steps, never the password or the token.
    const QString log = caughtLog().join('\n');
    QVERIFY2(log.contains(QStringLiteral("用户信息:")) && log.contains(QStringLiteral("当前角色:"))
                 && log.contains(QStringLiteral("访问房间:")),
             qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("viewer123")));
    // Guards the next check: every string contains the empty string, so an empty token would make
    // it fail for the wrong reason.
    QVERIFY(!AppEvent::instance()->token().isEmpty());
    QVERIFY(!log.contains(AppEvent::instance()->token()));
    QCOMPARE(panel->roomList()->currentRow(), 0);
    QCOMPARE(panel->roomList()->item(0)->data(RoomIdRole).toString(), QString("room-1"));
    QCOMPARE(panel->roomList()->item(2)->data(RoomIdRole).toString(), QString("room-3"));
    // isVisibleTo() asks whether the list itself is hidden inside the panel, whatever the state of
    // the windows around it. presenterSeesNoRoomList() expects the opposite.
    QVERIFY(panel->roomList()->isVisibleTo(panel));

    // The first room's chat socket is open, authenticated as the viewer.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 1, Timeout);

    AppEvent *session = AppEvent::instance();
    QVERIFY(!session->token().isEmpty());
    QCOMPARE(session->username(), QString("viewer"));
    QVERIFY(session->hasRole("role.user"));
    QVERIFY(!session->hasRole("role.admin"));

    // After sign-in every request carries the token; the login body carries
    // the credentials and the captcha settings, nothing else.
    const auto logins = m_service.requests("/user/login");
    QCOMPARE(logins.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(logins.first().body).object();
    QCOMPARE(body.value("username").toString(), QString("viewer"));
    QCOMPARE(body.value("password").toString(), QString("viewer123"));
    QVERIFY(body.contains("captchaId") && body.contains("captcha"));
    // There is no token yet at this point, so the login must go out without the header.
    QVERIFY(logins.first().header("authorization").isEmpty());
    // A count of exactly one per path also rules out repeated or retried requests.
    for (const QString &path : {QString("/user/info"), QString("/user/perm"), QString("/room/list")}) {
        const auto reqs = m_service.requests(path);
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs.first().header("authorization"), "Bearer " + session->token().toUtf8());
    }
    const QJsonObject listBody =
        QJsonDocument::fromJson(m_service.requests("/room/list").first().body).object();
    // The whole object is compared, so an additional field would fail as well as a wrong number.
    QCOMPARE(listBody, (QJsonObject{{"page", 1}, {"pageSize", 100}}));
}

// An administrator still enters the first room; only the list is hidden.
void tst_MainWindow::presenterSeesNoRoomList()
{
    signIn(*m_window, "presenter", "presenter123");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->mainPanel(), Timeout);
    QVERIFY(AppEvent::instance()->hasRole("role.admin"));
    // Joining the room follows the room-list reply, so after this wait the list's visibility is
    // checked in its final state and not before the reply.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 1, Timeout);
    QVERIFY(!m_window->mainPanel()->roomList()->isVisibleTo(m_window->mainPanel()));
}

void tst_MainWindow::refusedLoginShowsTheServiceMessage()
{
    signIn(*m_window, "viewer", "wrong");
    QTRY_VERIFY_WITH_TIMEOUT(!TestHelpers::tipTexts().isEmpty(), Timeout);
    // The complete list is compared: a second tip for the same refusal would fail.
    QCOMPARE(TestHelpers::tipTexts(), QStringList{"用户名或密码错误"});
    QCOMPARE(m_window->pageStack()->currentWidget(), m_window->loginWidget());
    QVERIFY(AppEvent::instance()->token().isEmpty());
    // Shows that the chain stopped at the login reply and did not merely hide a later failure.
    QVERIFY(m_service.requests("/user/info").isEmpty());
}

void tst_MainWindow::deadServiceShowsTheNetworkError()
{
    m_service.stop();
    signIn(*m_window, "viewer", "viewer123");
    QTRY_VERIFY_WITH_TIMEOUT(!TestHelpers::tipTexts().isEmpty(), Timeout);
    // Only the word is checked, in any case, because the rest of the text comes from the network
    // layer.
    QVERIFY2(TestHelpers::tipTexts().first().contains("refused", Qt::CaseInsensitive),
             qPrintable(TestHelpers::tipTexts().first()));
    QCOMPARE(m_window->pageStack()->currentWidget(), m_window->loginWidget());
}

// Login replies that cannot sign anyone in, from a hostile service: each ends
// the sign-in with a message, stores no token and asks for nothing more. The
// last row is the control: a usable reply goes on to the user information.
void tst_MainWindow::unusableLoginReplyEndsTheSignIn_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header");  // "Name: value", or empty
    QTest::addColumn<QByteArray>("body");
    // Pause between body bytes; 0 sends without pauses. In the trickled row the 60-character token
    // alone takes 60 x 200 ms = 12 s, past the 10-second limit, while no single pause is long
    // enough to look like silence.
    QTest::addColumn<int>("trickleMs");
    QTest::addColumn<QString>("tip");  // empty: the sign-in goes on

    // Two messages tell the cases apart: this one is for a reply that is no valid envelope (no
    // JSON, no whole-number code), the other for a successful envelope without a usable token.
    const QString invalid = QStringLiteral("登录失败：服务回复无效");
    const QString noToken = QStringLiteral("登录失败：服务回复中没有可用的令牌");
    // Takes any JSON value, so a row can also put a number where the token should be.
    const auto withToken = [](const QJsonValue &token) {
        return HostileHttpServer::envelope(QJsonObject{{"token", token}});
    };
    QTest::newRow("not JSON") << 200 << QByteArray() << QByteArray("<html>not json</html>") << 0 << invalid;
    QTest::newRow("empty") << 200 << QByteArray() << QByteArray() << 0 << invalid;
    // The reply itself has to be judged invalid. Following the redirect would lead to another
    // address and another message.
    QTest::newRow("redirect") << 302 << QByteArray("Location: http://127.0.0.1:1/login") << QByteArray() << 0
                              << invalid;
    // The bodies of this row and the next two are written by hand because their code is malformed
    // or absent. Their token is usable, so only the code can be the cause of the refusal.
    QTest::newRow("code not a number") << 200 << QByteArray() << QByteArray(R"({"code":"0","data":{"token":"t"}})")
                                       << 0 << invalid;
    QTest::newRow("code a fraction") << 200 << QByteArray() << QByteArray(R"({"code":0.5,"data":{"token":"t"}})")
                                     << 0 << invalid;
    QTest::newRow("no code") << 200 << QByteArray() << QByteArray(R"({"data":{"token":"t"}})") << 0 << invalid;
    QTest::newRow("data a string") << 200 << QByteArray() << QByteArray(R"({"code":0,"msg":"ok","data":"tok"})")
                                   << 0 << noToken;
    QTest::newRow("data an array") << 200 << QByteArray()
                                   << QByteArray(R"({"code":0,"msg":"ok","data":[{"token":"tok"}]})") << 0 << noToken;
    QTest::newRow("token a number") << 200 << QByteArray() << withToken(5) << 0 << noToken;
    QTest::newRow("token empty") << 200 << QByteArray() << withToken("") << 0 << noToken;
    // The token is later sent in the Authorization header, where a line break would end that
    // header and begin a second one.
    QTest::newRow("token with a line break") << 200 << QByteArray() << withToken("abc\r\nX-Injected: 1") << 0
                                             << noToken;
    QTest::newRow("token with a space") << 200 << QByteArray() << withToken("abc def") << 0 << noToken;
    QTest::newRow("token not ASCII") << 200 << QByteArray() << withToken(QStringLiteral("令牌")) << 0 << noToken;
    QTest::newRow("token too long") << 200 << QByteArray() << withToken(QString(8193, 'x')) << 0 << noToken;
    // 64 MiB of zeros shrink to a small fraction of the 16 MiB limit on the wire, so the row
    // passes only if the limit counts the unpacked bytes.
    QTest::newRow("gzip bomb") << 200 << QByteArray("Content-Encoding: gzip")
                               << HostileHttpServer::gzipOfZeros(64 * 1024 * 1024) << 0
                               << "服务回复过大：/user/login 的回复超过 16 MiB，已中止";
    // A byte every 200 ms: never silent for long, but not whole within 10 s.
    QTest::newRow("trickled") << 200 << QByteArray() << withToken(QString(60, 'x')) << 200
                              << "请求超时：/user/login 在 10 秒内未完成，已中止";
    // A refusal whose msg is not text still says something.
    QTest::newRow("refused, msg not text") << 200 << QByteArray() << QByteArray(R"({"code":1001,"msg":5})") << 0
                                           << QStringLiteral("请求失败（代码 1001）");
    // Holds the punctuation - . ~ _ beside letters and digits, so a check that is too strict fails
    // here. The empty tip selects the success branch of the test.
    QTest::newRow("usable token") << 200 << QByteArray() << withToken("tok-1.AZaz09~_") << 0 << QString();
}

void tst_MainWindow::unusableLoginReplyEndsTheSignIn()
{
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QFETCH(int, trickleMs);
    QFETCH(QString, tip);
    useHostileService();
    HostileHttpServer::Answer answer;
    answer.status = status;
    if (!header.isEmpty())
        answer.headers.append({header.left(header.indexOf(':')), header.mid(header.indexOf(':') + 2)});
    answer.body = body;
    answer.trickleMs = trickleMs;
    // Replaces only the login answer; the other paths keep what useHostileService() set, so the
    // control row can finish its sign-in.
    m_hostile->setAnswer("/user/login", answer);

    signIn(*m_window, "viewer", "viewer123");
    // The busy overlay covers the pages until the login reply has been handled.
    QPointer<QWidget> mask = m_window->findChild<QWidget *>("mask-overlay");
    // No event loop has run since the signal, so the overlay must have been created within the
    // signal's own handling.
    QVERIFY(mask);
    // The QPointer turns null when the overlay is deleted. The trickled row gets there only after
    // 10 seconds, hence the longer wait.
    QTRY_VERIFY_WITH_TIMEOUT(!mask, 20000);
    if (tip.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(m_window->mainPanel(), Timeout);
        QCOMPARE(m_hostile->requestCount("/user/info"), 1);
        QCOMPARE(AppEvent::instance()->token(), QString("tok-1.AZaz09~_"));
        return;
    }
    // Equality with a one-element list also fails if the same failure is reported twice.
    QTRY_COMPARE_WITH_TIMEOUT(TestHelpers::tipTexts(), QStringList{tip}, Timeout);
    QVERIFY(AppEvent::instance()->token().isEmpty());
    QCOMPARE(m_window->pageStack()->currentWidget(), m_window->loginWidget());
    QVERIFY(!m_window->mainPanel());
    // Checked after the overlay is gone and the tip is up, when the reply has been handled and a
    // further request would have been started.
    QCOMPARE(m_hostile->requestCount("/user/info"), 0);
}

// The service refuses the user information of the token it has just issued:
// the sign-in ends through its failure path instead of going on signed out.
void tst_MainWindow::refusedUserInformationEndsTheSignIn()
{
    useHostileService();
    HostileHttpServer::Answer refused;
    refused.status = 401;
    // The refusal is stated twice, as HTTP status and as the code in the envelope.
    refused.body = HostileHttpServer::envelope(QJsonValue(), 401, QStringLiteral("unauthorized"));
    m_hostile->setAnswer("/user/info", refused);

    clearLog();
    QtMessageHandler previous = qInstallMessageHandler(catchLog);
    signIn(*m_window, "viewer", "viewer123");
    QTRY_VERIFY_WITH_TIMEOUT(!TestHelpers::tipTexts().isEmpty(), Timeout);
    qInstallMessageHandler(previous);
    // Only the prefix is fixed; what follows is the text of the error that broke the chain.
    QVERIFY2(TestHelpers::tipTexts().first().startsWith(QStringLiteral("请求失败: ")), qPrintable(TestHelpers::tipTexts().first()));
    QVERIFY2(!caughtLog().filter(QStringLiteral("登录后处理失败:")).isEmpty(), qPrintable(caughtLog().join('\n')));
    AppEvent *session = AppEvent::instance();
    // failureHandlers() shows that handleLoginFailure() leaves the token alone, so the refused
    // request itself has to clear it.
    QVERIFY(session->token().isEmpty());
    QVERIFY(!session->hasRole("role.user"));
    QCOMPARE(m_window->pageStack()->currentWidget(), m_window->loginWidget());
    QVERIFY(!m_window->mainPanel());
    // The room list comes after the user information, so it must never be asked for.
    QCOMPARE(m_hostile->requestCount("/room/list"), 0);
}

// The service restarts and has forgotten the tokens it gave out. The window
// says that the session has ended, once, whichever road notices it: the chat
// socket's reconnection refused with 401, or a request refused with 401 whose
// token refresh fails. Nothing else changes: the room page stays.
void tst_MainWindow::refusedSessionIsShown_data()
{
    QTest::addColumn<bool>("byChat");
    QTest::newRow("chat reconnection refused") << true;
    QTest::newRow("room request refused, refresh fails") << false;
}

void tst_MainWindow::refusedSessionIsShown()
{
    QFETCH(bool, byChat);
    signIn(*m_window, "viewer", "viewer123");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->mainPanel(), Timeout);
    MainPanel *panel = m_window->mainPanel();
    QTRY_COMPARE_WITH_TIMEOUT(panel->roomList()->count(), 3, Timeout);
    // The chat has to be connected before the service stops; otherwise there would be no
    // connection to re-establish.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 1, Timeout);
    WebSocketClient *chat = panel->chatClient();
    // Set while still connected, so the timing is in place before the restart makes the client
    // reconnect.
    chat->setReconnectTimingForTest(10, 1000);
    if (!byChat)
        chat->disconnectFromRoom();  // only the request's road is left
    // Created before the service stops, so that the first refusal is counted too.
    QSignalSpy refused(chat, &WebSocketClient::sessionRefused);

    // The tokens are dropped while nothing is listening. A client that reconnects early finds no
    // service, and one that reconnects later finds its token unknown.
    m_service.stop();
    m_service.resetFixture();  // a restarted service keeps no tokens
    QVERIFY(m_service.start());

    // Waiting for a second refusal gives the window the chance to repeat itself; the count of one
    // below then proves that it does not.
    if (byChat)
        QTRY_VERIFY_WITH_TIMEOUT(refused.count() >= 2, Timeout);
    else
        panel->onRoomDoubleClicked(panel->roomList()->item(0));
    QTRY_VERIFY_WITH_TIMEOUT(TestHelpers::tipTexts().contains(SessionEnded), Timeout);
    // Other tips may be open as well, so only this message is counted.
    QCOMPARE(TestHelpers::tipTexts().count(SessionEnded), 1);
    QCOMPARE(m_window->pageStack()->currentWidget(), panel);
}

// Room lists a hostile service may send: a bad record is skipped and the
// rest listed, a list longer than 10,000 rooms is cut, a huge name is shown
// cut, and a reply over the body limit leaves the list empty; the window
// lives on and the log says what happened.
void tst_MainWindow::hostileRoomListsAreBounded_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first");     // the first item's text
    QTest::addColumn<QString>("logLine");   // a line the log must hold
    QTest::addColumn<int>("status");        // of the HTTP reply
    QTest::addColumn<QString>("tip");       // what the tip says (a part of it); empty: no tip

    // The total agrees with the number of records, so a row differs from an honest reply only in
    // the records themselves.
    const auto page = [](const QJsonArray &rooms) {
        return HostileHttpServer::envelope(QJsonObject{{"total", rooms.size()}, {"data", rooms}});
    };
    // The log counts from 0: the skipped record 1 is the second one, "b", whose name is a number.
    // "A" and "C" remain, hence 2.
    QTest::newRow("a bad room among good ones")
        << page(QJsonArray{QJsonObject{{"id", "a"}, {"name", "A"}}, QJsonObject{{"id", "b"}, {"name", 5}},
                           QJsonObject{{"id", "c"}, {"name", "C"}}})
        << 2 << "A" << "Deserialization error: 跳过第 1 个房间记录" << 200 << "";
    // 50 more than the cap. The first 10,000 are kept, n0 to n9999, so the first item is n0.
    QJsonArray many;
    for (int i = 0; i < 10050; ++i)
        many.append(QJsonObject{{"id", QString::number(i)}, {"name", QStringLiteral("n%1").arg(i)}});
    QTest::newRow("more rooms than the cap") << page(many) << 10000 << "n0"
                                             << "房间列表有 10050 个房间，超过上限，只取前 10000 个" << 200 << "";
    // A million characters stay well below the 16 MiB limit, so the reply is accepted and only the
    // display is cut: 200 characters and an ellipsis.
    const QString huge(1000 * 1000, QLatin1Char('h'));
    QTest::newRow("a huge name") << page(QJsonArray{QJsonObject{{"id", "h"}, {"name", huge}}}) << 1
                                 << huge.left(200) + QStringLiteral("…") << "rooms: 1" << 200 << "";
    const QString tooLarge = QStringLiteral("服务回复过大：/room/list 的回复超过 16 MiB，已中止");
    // The name alone is 17 MiB, so the reply is aborted as a whole and no room is listed. The same
    // text is expected in the log and in the tip.
    QTest::newRow("over the body limit")
        << page(QJsonArray{QJsonObject{{"id", "x"}, {"name", QString(17 * 1024 * 1024, QLatin1Char('x'))}}}) << 0
        << "" << tooLarge << 200 << tooLarge;
    // Refusals: nothing is listed, and the tip says why.
    QTest::newRow("code 500 with a message")
        << HostileHttpServer::envelope(QJsonValue(), 500, QStringLiteral("服务器内部错误")) << 0 << "" << "访问房间:"
        << 200 << "服务器内部错误";
    // msg is an object here, so the tip falls back to a text made from the code.
    QTest::newRow("code 500, msg not text") << QByteArray(R"({"code":500,"msg":{"text":"x"},"data":null})") << 0
                                            << "" << "访问房间:" << 200 << "请求失败（代码 500）";
    // The HTTP status decides: the tip carries its text, and not the "boom" of the envelope.
    QTest::newRow("HTTP status 500") << HostileHttpServer::envelope(QJsonValue(), 500, QStringLiteral("boom")) << 0
                                     << "" << "访问房间:" << 500 << "Internal Server Error";
}

void tst_MainWindow::hostileRoomListsAreBounded()
{
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QString, logLine);
    QFETCH(int, status);
    QFETCH(QString, tip);
    useHostileService();
    HostileHttpServer::Answer answer;
    answer.status = status;
    answer.body = body;
    m_hostile->setAnswer("/room/list", answer);

    clearLog();
    QtMessageHandler previous = qInstallMessageHandler(catchLog);
    signIn(*m_window, "viewer", "viewer123");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->mainPanel(), Timeout);
    // In the rows that expect no rooms the list is empty from the start, so its count proves
    // nothing by itself. The log line shows that the reply was really handled.
    QTRY_VERIFY_WITH_TIMEOUT(!caughtLog().filter(logLine).isEmpty(), Timeout);
    qInstallMessageHandler(previous);
    QListWidget *list = m_window->mainPanel()->roomList();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), count, Timeout);
    if (count > 0)
        QCOMPARE(list->item(0)->text(), first);
    if (tip.isEmpty()) {
        // An accepted reply, even one that was cut or had a record skipped, is reported in the log
        // alone.
        QVERIFY2(TestHelpers::tipTexts().isEmpty(), qPrintable(TestHelpers::tipTexts().join('\n')));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(TestHelpers::tipTexts().size(), 1, Timeout);
        QVERIFY2(TestHelpers::tipTexts().first().contains(tip), qPrintable(TestHelpers::tipTexts().first()));
    }
    // Still a working window.
    QCOMPARE(m_window->pageStack()->currentWidget(), m_window->mainPanel());
    // Paints at once instead of in a later event, so a list that cannot be drawn fails inside this
    // test.
    m_window->repaint();
}

void tst_MainWindow::firstRoomWithoutNameIsEnteredButNotListed()
{
    // The first record has an id but no name: enough to enter the room, not enough for a list
    // entry.
    m_service.setRooms({QJsonObject{{"id", "room-a"}}, QJsonObject{{"id", "room-b"}, {"name", "B"}}});
    signIn(*m_window, "viewer", "viewer123");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->mainPanel(), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-a"), 1, Timeout);
    QListWidget *list = m_window->mainPanel()->roomList();
    QCOMPARE(roomNames(list), QStringList{"B"});
    // Row 0 is "B", although the room entered is room-a, so here the selected row does not tell
    // which room is open.
    QCOMPARE(list->currentRow(), 0);
    // Destroying the window has to close the chat socket without a logout.
    m_window.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-a"), 0, Timeout);
}

void tst_MainWindow::emptyRoomPageEntersNoRoom()
{
    // Nothing visible happens with an empty list, so the test needs the log to know when the step
    // is over.
    m_service.setRooms({});
    clearLog();
    QtMessageHandler previous = qInstallMessageHandler(catchLog);
    signIn(*m_window, "viewer", "viewer123");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->mainPanel(), Timeout);
    // The room-list step has run once its reply is logged.
    QTRY_VERIFY_WITH_TIMEOUT(!caughtLog().filter(QStringLiteral("访问房间:")).isEmpty(), Timeout);
    qInstallMessageHandler(previous);
    QCOMPARE(m_window->mainPanel()->roomList()->count(), 0);
    // An empty id means that the chat client was never sent to a room.
    QCOMPARE(m_window->mainPanel()->chatClient()->roomId(), QString());
    QCOMPARE(m_service.requests("/room/list").size(), 1);
}

void tst_MainWindow::logoutLeavesTheChatAndKeepsTheUserName()
{
    signIn(*m_window, "viewer", "viewer123");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->mainPanel(), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 1, Timeout);
    // A QPointer, so the last check can tell a hidden page from a deleted one.
    QPointer<MainPanel> panel = m_window->mainPanel();

    emit panel->logoutClicked();
    // Checked without waiting: the login page is back when the signal returns. Only the closing of
    // the socket takes time.
    QCOMPARE(m_window->pageStack()->currentWidget(), m_window->loginWidget());
    AppEvent *session = AppEvent::instance();
    QVERIFY(session->token().isEmpty());
    QVERIFY(!session->hasRole("role.user"));
    // The name is kept although token and roles are dropped.
    QCOMPARE(session->username(), QString("viewer"));
    // No authenticated connection outlives the session; the page stays, hidden.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 0, Timeout);
    QVERIFY(panel);
}

// A room list that comes back after the user signed out must not take the
// hidden page back into a room.
void tst_MainWindow::roomListAfterLogoutEntersNoRoom()
{
    signIn(*m_window, "viewer", "viewer123");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->mainPanel(), Timeout);
    MainPanel *panel = m_window->mainPanel();
    QTRY_COMPARE_WITH_TIMEOUT(panel->roomList()->count(), 3, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 1, Timeout);
    emit panel->logoutClicked();

    // The late reply is built by hand and given to the handler directly, so the test does not
    // depend on winning a race with the network. Its single room differs from the three listed, so
    // any use of it would show.
    HttpResponse late;
    late.data = QJsonObject{{"total", 1}, {"data", QJsonArray{QJsonObject{{"id", "room-2"}, {"name", "late"}}}}};
    m_window->handleRoomList({late});
    QCOMPARE(panel->roomList()->count(), 3);
    // The client still names the room it has left; "room-2" would mean that the late list was
    // followed.
    QCOMPARE(panel->chatClient()->roomId(), QString("room-1"));
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 0, Timeout);
}

void tst_MainWindow::secondSignInReplacesTheRoomPage()
{
    signIn(*m_window, "viewer", "viewer123");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->mainPanel(), Timeout);
    QPointer<MainPanel> first = m_window->mainPanel();
    // Signs out without waiting for the room list, so replies of the first sign-in may still be on
    // their way during the second.
    emit first->logoutClicked();

    signIn(*m_window, "presenter", "presenter123");
    // The hidden page lives until the next sign-in replaces it; the QPointer turns null once it is
    // deleted.
    QTRY_VERIFY_WITH_TIMEOUT(!first, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->mainPanel(), Timeout);
    QCOMPARE(m_window->pageStack()->currentWidget(), m_window->mainPanel());
    QCOMPARE(AppEvent::instance()->username(), QString("presenter"));
    // One member, not two: the first page may not leave a connection behind.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.chatMemberCount("room-1"), 1, Timeout);
}

// Failures of the promise chain after the login reply: a warning, an error
// toast; the user-information step also drops the roles it may have set.
void tst_MainWindow::failureHandlers_data()
{
    // True calls handleLoginFailure(), false handleRoomListFailure().
    QTest::addColumn<bool>("loginStep");
    QTest::addColumn<QString>("warning");
    QTest::newRow("user information") << true << "登录后处理失败: boom";
    QTest::newRow("room list") << false << "[异常]获取房间失败: boom";
}

// Calls the handlers directly, so no service takes part and the window stays on the login page.
void tst_MainWindow::failureHandlers()
{
    QFETCH(bool, loginStep);
    QFETCH(QString, warning);
    AppEvent *session = AppEvent::instance();
    // Token and role are set beforehand, so that both dropping and keeping them can be seen.
    session->setToken("kept");
    session->setRoles({"role.admin"});

    clearLog();
    QtMessageHandler previous = qInstallMessageHandler(catchLog);
    const std::runtime_error error("boom");
    if (loginStep)
        m_window->handleLoginFailure(error);
    else
        m_window->handleRoomListFailure(error);
    qInstallMessageHandler(previous);

    // The complete log is compared: exactly one warning, nothing beside it.
    QCOMPARE(caughtLog(), QStringList{warning});
    QCOMPARE(TestHelpers::tipTexts(), QStringList{"请求失败: boom"});
    // The role survives only the room-list failure: with loginStep true the expected value is
    // false.
    QCOMPARE(session->hasRole("role.admin"), !loginStep);
    QCOMPARE(session->token(), QString("kept"));
    QCOMPARE(m_window->pageStack()->currentWidget(), m_window->loginWidget());
}

// Supplies main() with a QApplication, which widgets need. The .moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
