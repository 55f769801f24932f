/*
 * Runs the live path end to end on one machine. Setup starts a test display, a sound server, a web
 * service and an RTMP server, then writes the two server addresses into the application settings.
 * The single test logs in through the main window, starts publishing and plays the same stream
 * back in a separate player widget. Both sides find each other through the percent-encoded room
 * id, which serves as the stream name. Most results arrive asynchronously, so they are polled with
 * timeouts.
 */
#include "AvRecorder/AudioWidget.h"
#include "AvRecorder/AvRecorder.h"
#include "AvRecorder/capturer/video/wgc/WgcHost.h"
#include "common/TestRtmpServer.h"
#include "TestDisplay.h"
#include "app/MainWindow.h"
#include "common/PulseServer.h"
#include "common/TestService.h"
#include "player/OpenGLVideoWidget.h"
#include "player/PlayWidget.h"
#include "player/PlayerController.h"
#include "player/VideoState.h"
#include "tests/player/GlTestMain.h"
#include "ui/LiveAreaPlayer.h"
#include "ui/LiveAreaPresenter.h"
#include "ui/MainPanel.h"

#include <QCheckBox>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSettings>
#include <QThreadPool>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <memory>

// A presenter signs in and goes live in the first room: the publish hook
// (which checks the presenter's token) marks the room live, and a viewer's
// player shows the presenter's screen and plays its sound; stopping ends the
// live state.
class tst_AvRecorderInRoom : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void presenterGoesLive();

private:
    // Members are destroyed in reverse order, so the display goes last, after the servers declared
    // below it.
    TestDisplay m_display;
    PulseServer m_pulse;
    TestService m_service;
    TestRtmpServer m_rtmp;
    QTemporaryDir m_dir;
};

void tst_AvRecorderInRoom::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    if (!TestRtmpServer::available())
        QSKIP("nginx with the RTMP module is not installed");
    QString error;
    QVERIFY2(m_display.start(&error), qPrintable(error));
    m_display.paintRoot();
    // Defines a 640x360 pixel monitor (170x100 mm) at the origin, tied to no output. The viewer's
    // picture is later expected to have exactly this size.
    QVERIFY(m_display.xrandr({"--setmonitor", "LC-SMALL", "640/170x360/100+0+0", "none"}));
    InitWgcHost();
    QVERIFY2(m_pulse.start(&error), qPrintable(error));
    QVERIFY(m_pulse.playTone(QStringLiteral("mic"), 1000, 0.5));
    QVERIFY(m_service.start());
    // The service must be running by now, since its address is handed to the RTMP server here.
    QVERIFY2(m_rtmp.start(m_service.baseUrl()), qPrintable(m_rtmp.errorText()));
    QSettings settings;
    // Both values must be stored before the test builds its main window, whose panel is expected
    // to publish under this stream base.
    settings.setValue(QStringLiteral("deployment/defaultBaseUrl"), m_service.baseUrl());
    settings.setValue(QStringLiteral("deployment/streamServerBase"), m_rtmp.base());
    LiveAreaPlayer::installFactory();
    LiveAreaPresenter::installFactory();
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void tst_AvRecorderInRoom::cleanupTestCase()
{
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 10000);
}

void tst_AvRecorderInRoom::presenterGoesLive()
{
    // An id that must be percent-encoded in the stream URL (and so arrives
    // escaped twice at the publish hook).
    const QString room = QStringLiteral("直播 room+1%");
    // A liveStatus of 2 means not live and 1 means live; the test expects 2, then 1, then 2 again.
    m_service.setRooms({QJsonObject{{"id", room}, {"name", QStringLiteral("直播课堂")}, {"status", 1}, {"liveStatus", 2}}});
    auto window = std::make_unique<MainWindow>();
    window->resize(1280, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->onLoginRequested(QStringLiteral("presenter"), QStringLiteral("presenter123"));
    // The null check comes first because the panel may not exist until login completes.
    QTRY_VERIFY_WITH_TIMEOUT(window->mainPanel() && m_service.chatMemberCount(room) >= 1, 15000);
    auto *area = qobject_cast<LiveAreaPresenter *>(window->mainPanel()->liveArea());
    QVERIFY(area);
    AvRecorder *panel = area->panel();
    QCOMPARE(QString::fromStdString(panel->settings().liveUrl), m_rtmp.base() + QStringLiteral("/stream/V1"));
    // The space, plus and percent sign become %20, %2B and %25, so the name ends in "room%2B1%25".
    QCOMPARE(QString::fromStdString(panel->settings().liveName), QString::fromLatin1(QUrl::toPercentEncoding(room)));
    QTRY_VERIFY_WITH_TIMEOUT(panel->liveButton()->isEnabled(), 10000);

    QTest::keyClick(panel->microphoneWidget()->muteBox(), Qt::Key_Space);  // the rows start muted
    QTest::mouseClick(panel->liveButton(), Qt::LeftButton);
    QVERIFY(panel->isLive());
    QCOMPARE(panel->liveButton()->text(), QStringLiteral("停止直播"));
    // The publish hook accepted the presenter's token and marked the room live.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.room(room).value("liveStatus").toInt(), 1, 10000);

    // A viewer's player on the room's stream: the pattern and the sound.
    PlayWidget viewer;
    viewer.resize(640, 360);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    viewer.play(m_rtmp.base() + QStringLiteral("/stream/V1/") + QString::fromLatin1(QUrl::toPercentEncoding(room)));
    const auto showsPattern = [&viewer] {
        const QImage picture = viewer.videoWidget()->picture();
        if (picture.size() != QSize(640, 360))
            return false;
        for (const QPoint &at : {QPoint(200, 250), QPoint(520, 300)}) {  // below the player's time overlay
            const QColor c = picture.pixelColor(at);
            // The colour is packed as 0xRRGGBB. For 0x204060 the expected channels are 32, 64 and
            // 96, and a red between 2 and 62 passes; the margin absorbs losses from video coding.
            const Rgb expected = TestDisplay::pattern(at.x(), at.y());
            if (qAbs(c.red() - int(expected >> 16)) > 30 || qAbs(c.green() - int(expected >> 8 & 0xff)) > 30
                || qAbs(c.blue() - int(expected & 0xff)) > 30)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(showsPattern(), 30000);
    VideoState *is = viewer.controller()->videoState();
    // NaN must be ruled out first: any comparison with it is false, so the progress check below
    // could never pass.
    QTRY_VERIFY_WITH_TIMEOUT(!std::isnan(clock_get(&is->audio_clk)), 10000);
    const double heard = clock_get(&is->audio_clk);
    QTRY_VERIFY_WITH_TIMEOUT(clock_get(&is->audio_clk) > heard + 1.0, 10000);

    QTest::mouseClick(panel->liveButton(), Qt::LeftButton);
    QVERIFY(!panel->isLive());
    QCOMPARE(panel->liveButton()->text(), QStringLiteral("开始直播"));
    // The button changes at once, but the service's state follows later, hence the polling.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.room(room).value("liveStatus").toInt(), 2, 10000);
    viewer.controller()->stopPlay();
    // Destroys the window while the viewer still exists; area and panel must not be used after
    // this.
    window.reset();
}

LC_GL_TEST_MAIN(tst_AvRecorderInRoom)
#include "tst_AvRecorderInRoom.moc"
