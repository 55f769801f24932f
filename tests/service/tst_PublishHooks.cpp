#include "ServiceTestClient.h"
#include "common/RoomPublisher.h"
#include "common/TestRtmpServer.h"
#include "common/TestService.h"

#include <QRegularExpression>
#include <QtTest>

// The live state against a real nginx-rtmp calling the service's publish
// hooks while ffmpeg publishes: it follows the publisher the service
// accepted, whatever others send, and ends when the RTMP server dies.
class tst_PublishHooks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void liveStateFollowsTheAcceptedPublisher();
    void deadRtmpServerEndsTheLiveState();

private:
    // The liveStatus values the viewer was told so far, in order; waits for
    // a barrier first, so that everything sent before has arrived.
    QList<int> liveNotices();
    int hookCalls(const QString &path, const QString &call) const;

    TestService m_service;
    QNetworkAccessManager m_nam;
    std::unique_ptr<QWebSocket> m_viewer;  // a member of room-1
    std::unique_ptr<QSignalSpy> m_received;
};

void tst_PublishHooks::initTestCase()
{
    if (!TestRtmpServer::available())
        QSKIP("nginx with the RTMP module is not installed");
    QVERIFY(m_service.start());
}

void tst_PublishHooks::init()
{
    m_service.resetFixture();
    const HttpResult login = httpRequest(m_nam, "POST", m_service.baseUrl() + "/user/login",
                                         R"({"username":"viewer","password":"viewer123"})");
    m_viewer = openChat(m_service.chatUrl("room-1"), login.data().toObject().value("token").toString().toLatin1());
    QVERIFY(m_viewer);
    m_received = std::make_unique<QSignalSpy>(m_viewer.get(), &QWebSocket::textMessageReceived);
}

QList<int> tst_PublishHooks::liveNotices()
{
    m_service.sendToRoom("room-1", QJsonObject{{"type", "system"}, {"content", "barrier"}});
    const auto barrierCame = [this] {
        return !m_received->isEmpty() && m_received->last().first().toString().contains("barrier");
    };
    if (!QTest::qWaitFor(barrierCame, 10000))
        return {-1};
    QList<int> notices;
    for (const QList<QVariant> &args : *m_received) {
        const QJsonObject frame = QJsonDocument::fromJson(args.first().toString().toUtf8()).object();
        if (frame.value("type").toString() == QLatin1String("room_live_status"))
            notices << QJsonDocument::fromJson(frame.value("content").toString().toUtf8())
                           .object().value("liveStatus").toInt(-1);
    }
    m_received->clear();
    return notices;
}

int tst_PublishHooks::hookCalls(const QString &path, const QString &call) const
{
    int n = 0;
    for (const RecordedRequest &r : m_service.requests(path))
        n += r.body.contains("call=" + call.toLatin1() + "&") ? 1 : 0;
    return n;
}

void tst_PublishHooks::liveStateFollowsTheAcceptedPublisher()
{
    TestRtmpServer rtmp;
    QVERIFY2(rtmp.start(m_service.baseUrl()), qPrintable(rtmp.errorText()));
    RoomPublisher presenter(m_service, rtmp.base(), "room-1");
    QVERIFY(presenter.startPattern());
    QTRY_COMPARE_WITH_TIMEOUT(m_service.room("room-1").value("liveStatus").toInt(), 1, 20000);
    QCOMPARE(liveNotices(), QList<int>{1});

    // Forged ends from this machine, for every client id nginx may have
    // handed out, without the publisher's token or with a viewer's.
    const QList<RecordedRequest> published = m_service.requests("/rtmp/on_publish");
    QCOMPARE(published.size(), 1);
    const int clientId = QRegularExpression("clientid=(\\d+)").match(published.first().body).captured(1).toInt();
    QVERIFY2(clientId < 100, qPrintable(QString::number(clientId)));
    const QByteArray viewerToken = m_service.issueToken("viewer").toLatin1();
    const QByteArray form = "application/x-www-form-urlencoded";
    for (int id = 0; id < 100; ++id) {
        const QByteArray done = "app=stream/V1&addr=127.0.0.1&clientid=" + QByteArray::number(id)
                                + "&call=publish_done&name=room-1";
        for (const QByteArray &body : {done, done + "&token=" + viewerToken})
            QCOMPARE(httpRequest(m_nam, "POST", m_service.baseUrl() + "/rtmp/on_publish_done", body, {}, form).status,
                     200);
    }

    // A second publisher with a valid token of the room's owner is refused
    // by the hook; nothing it does ends the first one's broadcast.
    RoomPublisher second(m_service, rtmp.base(), "room-1");
    QVERIFY(second.startPattern());
    QTRY_VERIFY_WITH_TIMEOUT(!second.isRunning(), 20000);
    QCOMPARE(hookCalls("/rtmp/on_publish", "publish"), 2);

    QVERIFY(presenter.isRunning());
    QCOMPARE(m_service.room("room-1").value("liveStatus").toInt(), 1);
    QCOMPARE(liveNotices(), QList<int>{});

    // The accepted publisher's own end does end it.
    QVERIFY(presenter.stop());
    QTRY_COMPARE_WITH_TIMEOUT(m_service.room("room-1").value("liveStatus").toInt(), 2, 20000);
    QCOMPARE(liveNotices(), QList<int>{2});
}

void tst_PublishHooks::deadRtmpServerEndsTheLiveState()
{
    classroom::ServiceLimits limits;
    limits.publishSilenceMs = 3000;
    m_service.setLimits(limits);
    TestRtmpServer rtmp;
    rtmp.setUpdateInterval(1);
    QVERIFY2(rtmp.start(m_service.baseUrl()), qPrintable(rtmp.errorText()));
    RoomPublisher presenter(m_service, rtmp.base(), "room-1");
    QVERIFY(presenter.startPattern());
    QTRY_COMPARE_WITH_TIMEOUT(m_service.room("room-1").value("liveStatus").toInt(), 1, 20000);

    // While nginx reports the stream, it stays live past the silence limit.
    QTRY_VERIFY_WITH_TIMEOUT(hookCalls("/rtmp/on_update", "update_publish") >= 5, 30000);
    QCOMPARE(m_service.room("room-1").value("liveStatus").toInt(), 1);
    QCOMPARE(liveNotices(), QList<int>{1});

    // The server dies: no end of the broadcast ever comes from it.
    rtmp.kill();
    QTRY_COMPARE_WITH_TIMEOUT(m_service.room("room-1").value("liveStatus").toInt(), 2, 30000);
    QCOMPARE(liveNotices(), QList<int>{2});
    QCOMPARE(hookCalls("/rtmp/on_publish_done", "publish_done"), 0);
}

QTEST_GUILESS_MAIN(tst_PublishHooks)
#include "tst_PublishHooks.moc"
