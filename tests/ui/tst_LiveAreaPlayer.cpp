#include "app/MainWindow.h"
#include "common/RoomPublisher.h"
#include "common/TestHelpers.h"
#include "common/TestRtmpServer.h"
#include "common/TestService.h"
#include "network/WebSocketClient.h"
#include "player/OpenGLVideoWidget.h"
#include "player/PlayWidget.h"
#include "player/PlayerController.h"
#include "player/VideoState.h"
#include "tests/player/GlTestMain.h"
#include "ui/LiveAreaPlayer.h"
#include "ui/MainPanel.h"

#include <QJsonObject>
#include <QListWidget>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QThreadPool>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <cmath>
#include <memory>

// The viewer's whole road: a stream published to nginx-rtmp, the service's
// live-status notice on the chat socket, the room page, the player.
class tst_LiveAreaPlayer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void presenterKeepsThePlaceholder();
    void noticePlaysThePublishedPicture();
    void publisherDropAndReturn();
    void followsPresenterThroughRestarts_data();
    void followsPresenterThroughRestarts();
    void destroyPageWhileStarting();

private:
    bool signIn(const QString &user, const QString &password);
    void startPublisher(QProcess &proc, const QString &room, const QString &colour);
    PlayWidget *player() const;
    static bool showsColour(PlayWidget *w, const QColor &expected);
    static bool picturesMove(PlayWidget *w, int timeoutMs);

    TestService service;
    std::unique_ptr<MainWindow> window;
    QString roomA;
    QString roomB;
    std::vector<std::unique_ptr<QProcess>> publishers;
    QTemporaryDir dir;
};

void tst_LiveAreaPlayer::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    if (TestHelpers::rtmpBase().isEmpty())
        QSKIP("LC_RTMP_BASE is not set (no nginx-rtmp for this run)");
    LiveAreaPlayer::installFactory();
    QVERIFY(service.start());
    QSettings settings;
    settings.setValue(QStringLiteral("deployment/defaultBaseUrl"), service.baseUrl());
    settings.setValue(QStringLiteral("deployment/streamServerBase"), TestHelpers::rtmpBase());
}

void tst_LiveAreaPlayer::init()
{
    service.resetFixture();
    // Rooms of this run only: the RTMP server is shared with other tests.
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
    roomA = QStringLiteral("h8a-") + tag;
    roomB = QStringLiteral("h8b-") + tag;
    auto room = [](const QString &id, const QString &name) {
        return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name},
                           {QStringLiteral("status"), 1}, {QStringLiteral("liveStatus"), 2}};
    };
    service.setRooms({room(roomA, QStringLiteral("红色课堂")), room(roomB, QStringLiteral("绿色课堂"))});
    window = std::make_unique<MainWindow>();
    window->resize(1280, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_LiveAreaPlayer::cleanup()
{
    window.reset();
    for (auto &p : publishers) {
        p->terminate();
        if (!p->waitForFinished(10000))
            p->kill();
    }
    publishers.clear();
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 10000);
}

bool tst_LiveAreaPlayer::signIn(const QString &user, const QString &password)
{
    window->onLoginRequested(user, password);
    return TestHelpers::waitFor(
        [&] {
            MainPanel *p = window->mainPanel();
            return p && p->roomList()->count() == 2 && p->chatClient()->roomId() == roomA
                && service.chatMemberCount(roomA) >= 1;
        },
        15000);
}

void tst_LiveAreaPlayer::startPublisher(QProcess &proc, const QString &room, const QString &colour)
{
    const QString url = TestHelpers::rtmpBase() + QStringLiteral("/stream/V1/") + room;
    proc.setProgram(QStringLiteral("ffmpeg"));
    proc.setArguments({"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                       QStringLiteral("color=c=%1:size=320x240:rate=25").arg(colour), "-f", "lavfi", "-i",
                       "sine=frequency=440", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                       "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "flv", url});
    proc.start();
    QVERIFY(proc.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!TestHelpers::ffprobe(url, 5000).isEmpty(), 20000);
}

PlayWidget *tst_LiveAreaPlayer::player() const
{
    MainPanel *p = window ? window->mainPanel() : nullptr;
    auto *area = p ? qobject_cast<LiveAreaPlayer *>(p->liveArea()) : nullptr;
    return area ? area->playWidget() : nullptr;
}

bool tst_LiveAreaPlayer::showsColour(PlayWidget *w, const QColor &expected)
{
    const QImage img = w->videoWidget()->grabFramebuffer();
    if (img.isNull())
        return false;
    // Below the time overlay, which sits at the top left.
    const QColor c = img.pixelColor(img.width() / 2, img.height() * 3 / 4);
    return qAbs(c.red() - expected.red()) < 50 && qAbs(c.green() - expected.green()) < 50
        && qAbs(c.blue() - expected.blue()) < 50;
}

void tst_LiveAreaPlayer::presenterKeepsThePlaceholder()
{
    window->onLoginRequested(QStringLiteral("presenter"), QStringLiteral("presenter123"));
    QTRY_VERIFY_WITH_TIMEOUT(window->mainPanel() && window->mainPanel()->liveArea(), 15000);
    QCOMPARE(window->mainPanel()->liveArea()->role(), LiveArea::Role::Presenter);
    QVERIFY(!qobject_cast<LiveAreaPlayer *>(window->mainPanel()->liveArea()));
}

void tst_LiveAreaPlayer::noticePlaysThePublishedPicture()
{
    publishers.push_back(std::make_unique<QProcess>());
    startPublisher(*publishers.back(), roomA, QStringLiteral("red"));
    publishers.push_back(std::make_unique<QProcess>());
    startPublisher(*publishers.back(), roomB, QStringLiteral("lime"));
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    PlayWidget *w = player();
    QVERIFY(w);

    // The service announces the room live (as nginx's publish hook does).
    service.setRoomLive(roomA, true);
    QTRY_VERIFY_WITH_TIMEOUT(showsColour(w, Qt::red), 20000);
    QCOMPARE(w->controller()->currentMedia(), TestHelpers::rtmpBase() + "/stream/V1/" + roomA);
    // Its sound plays: the audio clock advances.
    VideoState *is = w->controller()->videoState();
    QTRY_VERIFY_WITH_TIMEOUT(!std::isnan(clock_get(&is->audio_clk)), 10000);
    const double before = clock_get(&is->audio_clk);
    QTRY_VERIFY_WITH_TIMEOUT(clock_get(&is->audio_clk) > before + 1.0, 10000);

    // A double-click on the other live room switches the stream.
    service.setRoomLive(roomB, true);
    QListWidget *list = window->mainPanel()->roomList();
    QListWidgetItem *itemB = list->item(1);
    QCOMPARE(itemB->data(MainPanel::RoomIdRole).toString(), roomB);
    emit list->itemDoubleClicked(itemB);
    QTRY_VERIFY_WITH_TIMEOUT(showsColour(w, QColor(0, 255, 0)), 20000);
    QCOMPARE(w->controller()->currentMedia(), TestHelpers::rtmpBase() + "/stream/V1/" + roomB);

    // The page goes while the stream plays (sanitizers watch the teardown).
    window.reset();
}

void tst_LiveAreaPlayer::publisherDropAndReturn()
{
    publishers.push_back(std::make_unique<QProcess>());
    startPublisher(*publishers.back(), roomA, QStringLiteral("red"));
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    PlayWidget *w = player();
    QVERIFY(w);
    service.setRoomLive(roomA, true);
    QTRY_VERIFY_WITH_TIMEOUT(showsColour(w, Qt::red), 20000);

    // The publisher drops (nginx's publish-done hook: status 2, playback
    // left alone) and comes back with another picture (status 1 again).
    QProcess &first = *publishers.back();
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
    service.setRoomLive(roomA, false);
    publishers.push_back(std::make_unique<QProcess>());
    startPublisher(*publishers.back(), roomA, QStringLiteral("blue"));
    service.setRoomLive(roomA, true);
    QTRY_VERIFY_WITH_TIMEOUT(showsColour(w, Qt::blue), 30000);
    QCOMPARE(w->controller()->state(), Playing);

    // The live area's stop ends the playback.
    window->mainPanel()->liveArea()->stop();
    QCOMPARE(w->controller()->state(), Idle);
    QTRY_VERIFY_WITH_TIMEOUT(w->controller()->currentMedia().isEmpty(), 10000);
}

// True once the picture (below the time overlay) shows the moving pattern:
// a saturated colour, so not the grey end tip, that differs from one seen
// earlier. A frozen picture never passes, nor does the turning tip.
bool tst_LiveAreaPlayer::picturesMove(PlayWidget *w, int timeoutMs)
{
    QColor first;
    QElapsedTimer sinceGrab;
    return TestHelpers::waitFor(
        [&] {
            if (sinceGrab.isValid() && sinceGrab.elapsed() < 100)
                return false;
            sinceGrab.start();
            const QImage img = w->videoWidget()->grabFramebuffer();
            if (img.isNull())
                return false;
            const QColor c = img.pixelColor(img.width() / 2, img.height() * 3 / 4);
            if (c.hsvSaturation() < 150 || c.value() < 100)
                return false;
            if (!first.isValid()) {
                first = c;
                return false;
            }
            const int turn = qAbs(c.hsvHue() - first.hsvHue());
            return qMin(turn, 360 - turn) > 30;
        },
        timeoutMs);
}

void tst_LiveAreaPlayer::followsPresenterThroughRestarts_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<QList<int>>("gapsMs");
    // Five broadcasts in a row; the long gap once (it outlasts the health
    // check's picture gap and the engine's first reconnection).
    QTest::newRow("generated frames") << false << QList<int>{1000, 3000, 10000, 1000};
    // A recorded file sent on as it is carries a duration in its metadata.
    QTest::newRow("recorded file, -c copy") << true << QList<int>{3000, 1000, 3000, 1000};
}

// The presenter stops and starts again, and the viewer in the room follows
// without touching anything: the service's publish hooks announce each
// broadcast on the chat socket, and the room page plays it.
void tst_LiveAreaPlayer::followsPresenterThroughRestarts()
{
    QFETCH(bool, recorded);
    QFETCH(QList<int>, gapsMs);
    TestRtmpServer rtmp;
    QVERIFY2(rtmp.start(service.baseUrl()), qPrintable(rtmp.errorText()));
    QSettings().setValue(QStringLiteral("deployment/streamServerBase"), rtmp.base());
    const auto restoreBase = qScopeGuard(
        [] { QSettings().setValue(QStringLiteral("deployment/streamServerBase"), TestHelpers::rtmpBase()); });
    const QString recording = dir.filePath(QStringLiteral("lesson.mp4"));
    if (recorded && !QFile::exists(recording))
        QVERIFY(RoomPublisher::recordPattern(recording, 16));

    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    PlayWidget *w = player();
    QVERIFY(w);
    RoomPublisher presenter(service, rtmp.base(), roomA);
    for (int i = 0; i <= gapsMs.size(); ++i) {
        QVERIFY(recorded ? presenter.startFile(recording, 16) : presenter.startPattern());
        QVERIFY2(picturesMove(w, 10000), qPrintable(QStringLiteral("broadcast %1 is not shown").arg(i + 1)));
        if (i == gapsMs.size())
            break;
        QVERIFY(presenter.stop());
        QElapsedTimer offAir;
        offAir.start();
        // The viewer is told the broadcast ended (the end tip in place of a
        // frozen picture); a short gap may end before that shows.
        const bool tipShown = TestHelpers::waitFor([&] { return !w->videoWidget()->hasPicture(); }, gapsMs[i]);
        if (gapsMs[i] >= 3000)
            QVERIFY2(tipShown, qPrintable(QStringLiteral("no end tip after broadcast %1").arg(i + 1)));
        // The rest of the presenter's time off the air.
        QTest::qWait(qMax(0, gapsMs[i] - int(offAir.elapsed())));
    }
    QCOMPARE(w->controller()->currentMedia(), presenter.playUrl());
}

void tst_LiveAreaPlayer::destroyPageWhileStarting()
{
    publishers.push_back(std::make_unique<QProcess>());
    startPublisher(*publishers.back(), roomA, QStringLiteral("red"));
    QVERIFY(signIn(QStringLiteral("viewer"), QStringLiteral("viewer123")));
    PlayWidget *w = player();
    QVERIFY(w);
    service.setRoomLive(roomA, true);
    QTRY_VERIFY_WITH_TIMEOUT(w->controller()->state() != Idle, 10000);
    window.reset();
}

LC_GL_TEST_MAIN(tst_LiveAreaPlayer)
#include "tst_LiveAreaPlayer.moc"
