/*
 * Drives the room page through the real main window: a test signs in, acts on the page by mouse
 * events, chat notices or direct slot calls, and checks what was asked of the live area. The
 * factory installed by initTestCase makes that area a recorder, so requests land in a global list
 * instead of a player. The service, the clock and the list are shared by the tests; init resets
 * the service and the list and builds a new window, while cleanup drops the window before it waits
 * for outstanding requests. Replies, socket notices and the debounce timer arrive through the
 * event loop, hence the polling waits.
 */
#include "app/MainWindow.h"
#include "common/CaughtLog.h"
#include "common/TestHelpers.h"
#include "common/TestService.h"
#include "network/AppEvent.h"
#include "network/WebSocketClient.h"
#include "ui/ChatWindow.h"
#include "ui/LiveArea.h"
#include "ui/LoginWidget.h"
#include "ui/MainPanel.h"
#include "ui/UserProfileWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <memory>

namespace {

// What the room page asked of its live areas, kept past their deletion.
struct LiveCall
{
    LiveArea::Role role;
    QString what;  // "play", "stop" or "publish"
    // The URL to play, or the base URL to publish to; empty for a stop.
    QString a;
    // The stream name of a publish request, which is the room id; empty for the other kinds.
    QString b;
    // Milliseconds on g_clock. Tests stamp their own events on the same clock, so the two can be
    // subtracted.
    qint64 atMs;
};
// Shared by whichever live areas a test creates, so calls made before and after a replacement end
// up in one sequence. Nothing but init empties it.
QVector<LiveCall> g_calls;
QElapsedTimer g_clock;

// Stands where the player or the presenter panel goes and records each request.
class RecordingLiveArea : public LiveArea
{
public:
    RecordingLiveArea(Role role, QWidget *parent)
        : LiveArea(parent)
        , m_role(role)
    {
    }
    Role role() const override { return m_role; }
    void play(const QString &url) override { record(QStringLiteral("play"), url); }
    void stop() override { record(QStringLiteral("stop")); }
    void setPublishTarget(const QString &liveUrl, const QString &liveName) override
    {
        record(QStringLiteral("publish"), liveUrl, liveName);
    }

private:
    void record(const QString &what, const QString &a = QString(), const QString &b = QString())
    {
        // The braces fill LiveCall in the order its fields are declared; reordering the struct
        // means reordering this line.
        g_calls.append({m_role, what, a, b, g_clock.elapsed()});
    }
    Role m_role;
};

// Picks one kind of request out of the record, in order of arrival. The result is a copy, so later
// calls do not change what a test holds.
QVector<LiveCall> calls(const QString &what)
{
    QVector<LiveCall> out;
    for (const LiveCall &c : g_calls) {
        if (c.what == what)
            out << c;
    }
    return out;
}

// Written to the settings by initTestCase and compared with the start of the recorded URLs. The
// recording area only notes such a URL and opens no stream.
const QString StreamBase = QStringLiteral("rtmp://127.0.0.1:19350");

} // namespace

// The room page inside the real main window, signed in against the local
// classroom service; only the live area is a recording stand-in.
class tst_MainPanel : public QObject
{
    Q_OBJECT

private:
    // Declared before the window and therefore destroyed after it, so the window does not outlive
    // the service it talks to.
    TestService service;
    std::unique_ptr<MainWindow> window;

    // Asks the window each time because a sign-in replaces the page. Tests that must keep hold of
    // one page use a QPointer.
    MainPanel *panel() const { return window->mainPanel(); }
    QTimer *debounceTimer() const
    {
        // Matches by type alone among the page's direct children, so it relies on the page owning
        // a single QTimer there. Timers of nested widgets are not considered.
        return panel()->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    }

    // Calls the window's login handler directly instead of filling in the form, then waits until
    // the page is new and has fully settled in room-1. A false result does not fail a test by
    // itself, so callers wrap it in QVERIFY.
    bool signIn(const QString &user, const QString &password)
    {
        // A QPointer turns null when the old page is deleted. A plain pointer could match a new
        // page allocated at the same address, and the wait would then never end well.
        QPointer<MainPanel> before = window->mainPanel();
        window->onLoginRequested(user, password);
        const bool ok = TestHelpersWait([&] {
            MainPanel *p = window->mainPanel();
            // The client's state and the service's member count are both required, since the two
            // ends of the connection may learn of it at different moments.
            return p && p != before && p->roomList()->count() == 3
                && p->chatClient()->roomId() == QLatin1String("room-1")
                && p->userCard()->statusText() == QStringLiteral("在线")
                && service.chatMemberCount(QStringLiteral("room-1")) >= 1;
        });
        if (!ok) {
            MainPanel *p = window->mainPanel();
            // Prints the awaited values in the order of the conditions above, with -1 rooms and
            // empty strings when there is no page, so the log shows which one held things up.
            qWarning() << "sign-in incomplete:" << p << (p != before)
                       << (p ? p->roomList()->count() : -1) << (p ? p->chatClient()->roomId() : QString())
                       << (p ? p->userCard()->statusText() : QString())
                       << service.chatMemberCount(QStringLiteral("room-1"));
        }
        return ok;
    }

    // A wait that reports its outcome as a bool. The QTRY macros leave the function with a bare
    // return, which a helper returning a value cannot use.
    static bool TestHelpersWait(const std::function<bool()> &pred, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        // The condition is tried before the deadline is looked at, so one that already holds
        // returns at once. The event loop runs during qWait, without which no reply could arrive.
        while (!pred()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    // Every REST request has come back and its continuations have run.
    static void settleRequests()
    {
        // Waits for the global pool's workers to finish. On a time-out the test is marked as
        // failed, but only this helper returns early.
        QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 10000);
        // An idle pool means the workers are done, while what they posted to this thread may still
        // be queued. Several passes leave room for a continuation that queues another.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Looks a room up by the id stored in its row, not by the name shown. Returns null when the id
    // is not listed.
    QListWidgetItem *item(const QString &roomId) const
    {
        QListWidget *list = panel()->roomList();
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(MainPanel::RoomIdRole).toString() == roomId)
                return list->item(i);
        }
        return nullptr;
    }

    void doubleClick(const QString &roomId)
    {
        QListWidget *list = panel()->roomList();
        QListWidgetItem *it = item(roomId);
        // A failure here leaves only this helper; the calling test carries on, already marked as
        // failed.
        QVERIFY(it);
        // The events a real double-click delivers to a widget in Qt 5.
        QWidget *vp = list->viewport();
        // visualItemRect answers in viewport coordinates, which is why the events below go to the
        // viewport and not to the list itself.
        const QPoint pos = list->visualItemRect(it).center();
        // The second argument is the set of buttons held once the event has happened: a release
        // passes NoButton although the left button caused it.
        const auto send = [vp, pos](QEvent::Type type, Qt::MouseButtons buttons) {
            QMouseEvent e(type, pos, vp->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(vp, &e);
        };
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonDblClick, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }

    // The content is JSON text inside the outer JSON, not a nested object. For status 1 it is the
    // string {"liveStatus":1}, the same form that noticesThatPlayNothing hands to the page
    // directly.
    void notifyLive(const QString &roomId, const QJsonValue &status)
    {
        service.sendToRoom(roomId,
                           QJsonObject{{QStringLiteral("type"), QStringLiteral("room_live_status")},
                                       {QStringLiteral("content"),
                                        QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("liveStatus"), status}})
                                                              .toJson(QJsonDocument::Compact))}});
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void viewerSeesRoomsAndEntersTheFirst();
    void liveNoticesAreDebounced();
    void noticesThatPlayNothing_data();
    void noticesThatPlayNothing();
    void doubleClickPlaysOnlyALiveRoom();
    void roomRecordErrorShowsTheServiceMessage_data();
    void roomRecordErrorShowsTheServiceMessage();
    void replyAfterThePageWasReplacedDoesNothing();
    void replyAfterLogoutDoesNothing();
    void presenterWiring();
    void settingUpAgainReplacesTheLiveArea();
    void userCardFollowsTheConnectionAndLogsOut();
};

void tst_MainPanel::initTestCase()
{
    g_clock.start();
    // Must be in place before the first sign-in, as the page's live areas are to come from here
    // for either role.
    LiveArea::setFactory([](LiveArea::Role role, QWidget *parent) -> LiveArea * {
        return new RecordingLiveArea(role, parent);
    });
    QVERIFY(service.start());
    QSettings settings;
    // The base URL is asked for after the service has started, and both settings are stored before
    // init builds the first window.
    settings.setValue(QStringLiteral("deployment/defaultBaseUrl"), service.baseUrl());
    settings.setValue(QStringLiteral("deployment/streamServerBase"), StreamBase);
}

void tst_MainPanel::init()
{
    // The service's fixture and the record are reset before the window exists, so nothing the new
    // window does is wiped or mixed with the previous test's data.
    service.resetFixture();
    g_calls.clear();
    window = std::make_unique<MainWindow>();
    window->show();
    QApplication::setActiveWindow(window.get());  // the busy overlay covers the active window
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_MainPanel::cleanup()
{
    // The order matters: with the window gone first, replies still on their way find no page, and
    // waiting for them here keeps them out of the next test's records.
    TestHelpers::closeTips();
    window.reset();
    settleRequests();
}

void tst_MainPanel::viewerSeesRoomsAndEntersTheFirst()
{
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    QListWidget *list = panel()->roomList();
    QVERIFY(list->isVisible());
    const QStringList ids{QStringLiteral("room-1"), QStringLiteral("room-2"), QStringLiteral("room-3")};
    for (int i = 0; i < ids.size(); ++i) {
        QCOMPARE(list->item(i)->data(MainPanel::RoomIdRole).toString(), ids.at(i));
        QCOMPARE(list->item(i)->text(), service.room(ids.at(i)).value(QStringLiteral("name")).toString());
    }
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(panel()->chatClient()->roomId(), QStringLiteral("room-1"));
    // Exactly one, whereas signIn accepts one or more: a page that joined the room twice would be
    // caught here.
    QCOMPARE(service.chatMemberCount(QStringLiteral("room-1")), 1);
    QVERIFY(panel()->liveArea());
    QCOMPARE(panel()->liveArea()->role(), LiveArea::Role::Viewer);
    QCOMPARE(panel()->userCard()->userName(), QStringLiteral("viewer"));
    QCOMPARE(window->pageStack()->currentWidget(), panel());
    // Signing in as a viewer asks for neither; a publish request belongs to the presenter, as
    // presenterWiring checks.
    QVERIFY(calls(QStringLiteral("publish")).isEmpty());
    QVERIFY(calls(QStringLiteral("play")).isEmpty());
}

void tst_MainPanel::liveNoticesAreDebounced()
{
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    QVector<qint64> notices;
    // Stamps each notice when the client receives it, not when it is sent, because the quiet
    // period is measured from the arrival.
    connect(panel()->chatClient(), &WebSocketClient::liveStatus, this,
            [&notices] { notices << g_clock.elapsed(); });

    // Sent at about 0, 200 and 400 ms, closer together than the half-second delay, so each must
    // restart it and the play falls near 900 ms. A delay counted from the first notice would end
    // near 500 ms, only 100 ms after the last, and miss the 470 ms limit below.
    for (int i = 0; i < 3; ++i)
        QTimer::singleShot(200 * i, this, [this] { notifyLive(QStringLiteral("room-1"), 1); });
    QTRY_COMPARE_WITH_TIMEOUT(calls(QStringLiteral("play")).size(), 1, 5000);
    QCOMPARE(notices.size(), 3);
    // Nominally 400 ms apart; the slack is for timer jitter. Notices that arrived in one bunch
    // would not exercise the restart.
    QVERIFY(notices.at(2) - notices.at(0) >= 300);  // really spread out
    const LiveCall play = calls(QStringLiteral("play")).first();
    QCOMPARE(play.a, StreamBase + QStringLiteral("/stream/V1/room-1"));
    // One play, half a second after the last notice (a coarse timer may fire 5 % early).
    QVERIFY2(play.atMs - notices.at(2) >= 470, qPrintable(QString::number(play.atMs - notices.at(2))));
    QVERIFY(!debounceTimer()->isActive());
}

// The second column is the start of the log text that follows the page's fixed prefix.
void tst_MainPanel::noticesThatPlayNothing_data()
{
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("logged");
    QTest::newRow("not live") << QStringLiteral("{\"liveStatus\": 2}") << QStringLiteral("未开播");
    QTest::newRow("unknown status") << QStringLiteral("{\"liveStatus\": 3}") << QStringLiteral("未知状态 3");
    // The text "1" does not count as the number 1. It is reported as status 0, just like a missing
    // field.
    QTest::newRow("status as text") << QStringLiteral("{\"liveStatus\": \"1\"}") << QStringLiteral("未知状态 0");
    QTest::newRow("no status") << QStringLiteral("{}") << QStringLiteral("未知状态 0");
    QTest::newRow("not json") << QStringLiteral("{liveStatus") << QStringLiteral("解析失败");
    // Well-formed JSON, yet not an object, so it is reported in the same way as broken text.
    QTest::newRow("an array") << QStringLiteral("[1]") << QStringLiteral("解析失败");
}

void tst_MainPanel::noticesThatPlayNothing()
{
    QFETCH(QString, notice);
    QFETCH(QString, logged);
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    clearLog();
    // The handler is in place just for the direct slot call, so messages from the sign-in are not
    // among the lines searched.
    qInstallMessageHandler(catchLog);
    panel()->onLiveStatus(notice);
    qInstallMessageHandler(nullptr);
    const QString prefix = QStringLiteral("[MainPanel] liveStatus: ") + logged;
    const QStringList log = caughtLog();
    QVERIFY2(std::any_of(log.begin(), log.end(), [&](const QString &line) { return line.startsWith(prefix); }),
             qPrintable(log.join('\n')));
    QVERIFY(!debounceTimer()->isActive());
    // Runs the debounce slot by hand, as if the delay had elapsed: the notice must have left no
    // stream waiting to be played.
    panel()->playPendingStream();
    QVERIFY(calls(QStringLiteral("play")).isEmpty());
    QVERIFY(calls(QStringLiteral("stop")).isEmpty());  // a stream already playing would go on
}

void tst_MainPanel::doubleClickPlaysOnlyALiveRoom()
{
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    // Changed at the service after the page has loaded its list, so a play shows that the page
    // goes by the record it fetches on the double-click.
    service.setRoomLive(QStringLiteral("room-2"), true);
    service.clearRecords();

    doubleClick(QStringLiteral("room-3"));
    // First the request must be seen, then its reply handled. Checking for no play any sooner
    // would pass without proving anything.
    QTRY_COMPARE(service.requests(QStringLiteral("/room")).size(), 1);
    settleRequests();
    QVERIFY(calls(QStringLiteral("play")).isEmpty());

    doubleClick(QStringLiteral("room-2"));
    QTRY_COMPARE(calls(QStringLiteral("play")).size(), 1);
    QCOMPARE(calls(QStringLiteral("play")).first().a, StreamBase + QStringLiteral("/stream/V1/room-2"));
    const QList<RecordedRequest> requests = service.requests(QStringLiteral("/room"));
    // The first request was for room-3, so the one at index 1 belongs to room-2.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(requests.at(1).body).object().value(QStringLiteral("id")).toString(),
             QStringLiteral("room-2"));
    // Watching another room does not move the chat.
    QCOMPARE(panel()->chatClient()->roomId(), QStringLiteral("room-1"));
    QCOMPARE(service.chatMemberCount(QStringLiteral("room-1")), 1);
}

// A refused room record shows the service's message, or a fixed text
// naming the code when the service gave none.
void tst_MainPanel::roomRecordErrorShowsTheServiceMessage_data()
{
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("tip");
    QTest::newRow("service message") << QStringLiteral("房间暂不可用") << QStringLiteral("房间暂不可用");
    QTest::newRow("no message") << QString() << QStringLiteral("请求失败（代码 4004）");
    // White space alone counts as no message, so the fixed text with the code appears instead of
    // an empty-looking tip.
    QTest::newRow("blank message") << QStringLiteral(" \t") << QStringLiteral("请求失败（代码 4004）");
}

void tst_MainPanel::roomRecordErrorShowsTheServiceMessage()
{
    QFETCH(QString, msg);
    QFETCH(QString, tip);
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    // The room is live, so a successful reply would lead to a play; the empty play list below is
    // therefore due to the refusal.
    service.setRoomLive(QStringLiteral("room-2"), true);
    service.failWithCode(QStringLiteral("/room"), 4004, msg, 1);
    doubleClick(QStringLiteral("room-2"));
    QTRY_VERIFY(TestHelpers::tipTexts().contains(tip));
    settleRequests();
    QVERIFY(calls(QStringLiteral("play")).isEmpty());
}

void tst_MainPanel::replyAfterThePageWasReplacedDoesNothing()
{
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    service.setRoomLive(QStringLiteral("room-2"), true);
    service.clearRecords();
    // Holds the reply back long enough for the second sign-in to replace the page first.
    service.delayReply(QStringLiteral("/room"), 1500, 1);
    QPointer<MainPanel> first = panel();
    doubleClick(QStringLiteral("room-2"));
    // Makes sure the request has left before the page is replaced; otherwise there might be no
    // late reply to test.
    QTRY_COMPARE(service.requests(QStringLiteral("/room")).size(), 1);

    // A new sign-in replaces the page while the room record is on its way.
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    // The old page is deleted, not merely hidden, so the continuation of its request has no page
    // left to work on.
    QVERIFY(!first);
    settleRequests();
    QVERIFY(calls(QStringLiteral("play")).isEmpty());
}

void tst_MainPanel::replyAfterLogoutDoesNothing()
{
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    service.setRoomLive(QStringLiteral("room-2"), true);
    service.clearRecords();
    service.delayReply(QStringLiteral("/room"), 1000, 1);
    doubleClick(QStringLiteral("room-2"));
    QTRY_COMPARE(service.requests(QStringLiteral("/room")).size(), 1);

    // The user signs out while the room record is on its way: the hidden
    // page must not start playing for them.
    QPointer<MainPanel> page = panel();
    QTest::mouseClick(page->userCard()->findChild<QPushButton *>(QStringLiteral("logout-button")),
                      Qt::LeftButton);
    // Compared without waiting: the click handler switches to the login page before it returns.
    QCOMPARE(window->pageStack()->currentWidget(), window->loginWidget());
    settleRequests();
    // Unlike after a new sign-in, the page still exists when the reply comes. Its deletion
    // therefore cannot be what kept it from playing.
    QVERIFY(page);
    QVERIFY(calls(QStringLiteral("play")).isEmpty());
}

void tst_MainPanel::presenterWiring()
{
    QVERIFY(signIn(QStringLiteral("presenter"), QStringLiteral("presenter123")));
    QCOMPARE(panel()->liveArea()->role(), LiveArea::Role::Presenter);
    QVERIFY(!panel()->roomList()->isVisible());
    QCOMPARE(calls(QStringLiteral("publish")).size(), 1);
    // The presenter gets address and name apart, /stream/V1 and room-1, where a viewer would play
    // the joined /stream/V1/room-1.
    QCOMPARE(calls(QStringLiteral("publish")).first().a, StreamBase + QStringLiteral("/stream/V1"));
    QCOMPARE(calls(QStringLiteral("publish")).first().b, QStringLiteral("room-1"));

    // A double-click makes no request.
    service.setRoomLive(QStringLiteral("room-2"), true);
    service.clearRecords();
    // The list is hidden for a presenter, so the slot is called directly instead of through mouse
    // events on a row.
    panel()->onRoomDoubleClicked(item(QStringLiteral("room-2")));
    settleRequests();
    QVERIFY(service.requests(QStringLiteral("/room")).isEmpty());

    // A live notice is consumed without playing.
    notifyLive(QStringLiteral("room-1"), 1);
    // Seeing the timer start proves that the notice arrived. Without this step the later checks
    // could pass before anything had happened.
    QTRY_VERIFY(debounceTimer()->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!debounceTimer()->isActive(), 3000);
    QVERIFY(calls(QStringLiteral("play")).isEmpty());
}

void tst_MainPanel::settingUpAgainReplacesTheLiveArea()
{
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    QPointer<LiveArea> old = panel()->liveArea();
    // Sets up the same page a second time with another role, turning the viewer's area into a
    // presenter's without a new sign-in.
    panel()->setupRoleWidget({QStringLiteral("role.admin")});
    QVERIFY(panel()->liveArea() != old);
    QCOMPARE(panel()->liveArea()->role(), LiveArea::Role::Presenter);
    QTRY_VERIFY(!old);  // deleted later
    QVERIFY(panel()->liveArea()->isVisible());
    // One layout item means the old area was taken out and not left beside its replacement.
    QCOMPARE(panel()->liveArea()->parentWidget()->layout()->count(), 1);
}

void tst_MainPanel::userCardFollowsTheConnectionAndLogsOut()
{
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    UserProfileWidget *card = panel()->userCard();
    QCOMPARE(card->statusText(), QStringLiteral("在线"));
    service.dropChatSockets();
    // The offline state has to be seen first, or the next check could pass on the old online text
    // before the drop was noticed.
    QTRY_COMPARE(card->statusText(), QStringLiteral("离线"));
    QTRY_COMPARE_WITH_TIMEOUT(card->statusText(), QStringLiteral("在线"), 10000);  // reconnected

    QPointer<MainPanel> page = panel();
    auto *logout = card->findChild<QPushButton *>(QStringLiteral("logout-button"));
    QVERIFY(logout);
    QTest::mouseClick(logout, Qt::LeftButton);
    QCOMPARE(window->pageStack()->currentWidget(), window->loginWidget());
    // Logging out clears the token and the roles, while the user name below is kept.
    QVERIFY(AppEvent::instance()->token().isEmpty());
    QVERIFY(!AppEvent::instance()->hasRole(QStringLiteral("role.user")));
    QCOMPARE(AppEvent::instance()->username(), QStringLiteral("viewer"));
    // The page stays until the next sign-in, but no longer sits in the chat.
    QVERIFY(page);
    // Waits because the service learns of the departure through the socket, after the click has
    // returned.
    QTRY_COMPARE(service.chatMemberCount(QStringLiteral("room-1")), 0);

    QVERIFY(signIn(QStringLiteral("presenter"), QStringLiteral("presenter123")));
    QVERIFY(!page);
    QCOMPARE(panel()->userCard()->userName(), QStringLiteral("presenter"));
}

QTEST_MAIN(tst_MainPanel)
#include "tst_MainPanel.moc"
