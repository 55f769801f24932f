#include "AvRecorder/muxer/AvMuxer.h"
#include "common/TestRtmpServer.h"
#include "SyntheticMedia.h"
#include "app/MainWindow.h"
#include "common/TestHelpers.h"
#include "common/TestService.h"
#include "network/WebSocketClient.h"
#include "player/OpenGLVideoWidget.h"
#include "player/PlayWidget.h"
#include "player/PlayerController.h"
#include "player/VideoState.h"
#include "tests/player/GlTestMain.h"
#include "ui/LiveAreaPlayer.h"
#include "ui/MainPanel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QListWidget>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QThreadPool>
#include <QUuid>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;

// What the panel's recorders do while live, in real time: a picture every
// 1/30 s and the sound as it accrues, each written to the live output and to
// the MP4 copy. Counts what each muxer took.
class Presenter {
public:
    Presenter(AvMuxer &live, AvMuxer &copy) : m_live(live), m_copy(copy) { }
    ~Presenter() { stop(); }

    void start(int video, int audio)
    {
        m_thread = std::thread([this, video, audio] {
            auto picture = synthetic::nv12Picture(kWidth, kHeight, synthetic::kRed);
            const auto start = std::chrono::steady_clock::now();
            int64_t samples = 0;
            for (int tick = 0; m_running; ++tick) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * tick / kFps));
                m_live.Write(picture.frame, video);
                if (m_copy.Write(picture.frame, video))
                    ++copyPictures;
                for (; samples < int64_t(tick + 1) * 48000 / kFps; samples += 1024) {
                    auto sound = synthetic::tone(samples);
                    m_live.Write(sound.frame, audio);
                    if (m_copy.Write(sound.frame, audio))
                        copySamples += 1024;
                }
            }
        });
    }
    void stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic<int> copyPictures{0};
    std::atomic<int64_t> copySamples{0};

private:
    AvMuxer &m_live;
    AvMuxer &m_copy;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

bool showsRed(PlayWidget *w)
{
    const QImage img = w->videoWidget()->grabFramebuffer();
    if (img.isNull())
        return false;
    // Below the time overlay, which sits at the top left.
    const QColor c = img.pixelColor(img.width() / 2, img.height() * 3 / 4);
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}
} // namespace

// The whole road of a presenter's session: pictures and sound published
// through the encoders and the muxer reach nginx-rtmp, whose publish hook
// tells the classroom service, which announces the room live; the viewer's
// room page then plays it. The MP4 copy written alongside is checked after.
class tst_AvMuxerInRoom : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void publishedSessionPlaysInTheRoom();

private:
    TestService m_service;
    TestRtmpServer m_rtmp;
    std::unique_ptr<MainWindow> m_window;
    QTemporaryDir m_dir;
};

void tst_AvMuxerInRoom::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    if (!TestRtmpServer::available())
        QSKIP("nginx with the RTMP module is not installed");
    LiveAreaPlayer::installFactory();
    QVERIFY(m_service.start());
    QVERIFY2(m_rtmp.start(m_service.baseUrl()), qPrintable(m_rtmp.errorText()));
    QSettings settings;
    settings.setValue(QStringLiteral("deployment/defaultBaseUrl"), m_service.baseUrl());
    settings.setValue(QStringLiteral("deployment/streamServerBase"), m_rtmp.base());
}

void tst_AvMuxerInRoom::cleanup()
{
    m_window.reset();
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 10000);
}

void tst_AvMuxerInRoom::publishedSessionPlaysInTheRoom()
{
    const QString room = QStringLiteral("live-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    m_service.setRooms({QJsonObject{{"id", room}, {"name", QStringLiteral("直播课堂")}, {"status", 1}, {"liveStatus", 2}}});
    m_window = std::make_unique<MainWindow>();
    m_window->resize(1280, 600);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->onLoginRequested(QStringLiteral("viewer"), QStringLiteral("viewer123"));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->mainPanel() && m_window->mainPanel()->roomList()->count() == 1
                                 && m_service.chatMemberCount(room) >= 1,
                             15000);
    auto *area = qobject_cast<LiveAreaPlayer *>(m_window->mainPanel()->liveArea());
    QVERIFY(area);
    PlayWidget *player = area->playWidget();

    // The presenter's outputs: the room's stream (its publish URL carries the
    // signed-in presenter's token) and the MP4 copy.
    const QString token = m_service.issueToken(QStringLiteral("presenter"));
    QVERIFY(!token.isEmpty());
    const QString copyFile = m_dir.filePath(QStringLiteral("session_sync.mp4"));
    AvMuxer live;
    AvMuxer copy;
    const VideoEncoderSettings video{2000000, kWidth, kHeight, kFps, "libx264"};
    const AudioEncoderSettings audio{128000, "aac"};
    QVERIFY(live.Open((m_rtmp.url(room) + "?token=" + token).toStdString(), "flv"));
    QVERIFY(copy.Open(copyFile.toStdString(), "mp4"));
    for (AvMuxer *muxer : {&live, &copy}) {
        QCOMPARE(muxer->AddVideoStream(video), 0);
        QCOMPARE(muxer->AddAudioStream(audio), 1);
        QVERIFY(muxer->WriteHeader());
    }
    Presenter presenter(live, copy);
    presenter.start(0, 1);

    // nginx's publish hook marks the room live; the notice starts the player.
    QTRY_VERIFY_WITH_TIMEOUT(showsRed(player), 30000);
    VideoState *is = player->controller()->videoState();
    QTRY_VERIFY_WITH_TIMEOUT(!std::isnan(clock_get(&is->audio_clk)), 10000);
    const double before = clock_get(&is->audio_clk);
    QTRY_VERIFY_WITH_TIMEOUT(clock_get(&is->audio_clk) > before + 1.0, 10000);

    // The copy holds a few seconds, however soon the viewer saw the session.
    QTRY_VERIFY_WITH_TIMEOUT(presenter.copyPictures.load() > 3 * kFps, 10000);
    presenter.stop();
    live.Close();
    copy.Close();

    // The copy: both streams, as long as what was written.
    const QJsonArray streams = TestHelpers::ffprobe(copyFile).value("streams").toArray();
    QCOMPARE(streams.size(), 2);
    const QJsonObject v = streams.at(0).toObject();
    const QJsonObject a = streams.at(1).toObject();
    QCOMPARE(v.value("codec_name").toString(), QStringLiteral("h264"));
    QCOMPARE(a.value("codec_name").toString(), QStringLiteral("aac"));
    // Counted by reading the file: an MP4 written in fragments lists no
    // frame count up front.
    QProcess count;
    count.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                            "stream=nb_read_packets", "-of", "csv=p=0", copyFile});
    QVERIFY(count.waitForFinished(30000));
    QCOMPARE(count.readAllStandardOutput().trimmed().toInt(), presenter.copyPictures.load());
    const double pictures = presenter.copyPictures / double(kFps);
    const double sound = presenter.copySamples / 48000.0;
    QVERIFY2(pictures > 3.0, qPrintable(QString::number(pictures)));
    QVERIFY2(qAbs(v.value("duration").toString().toDouble() - pictures) < 1.0 / kFps,
             qPrintable(v.value("duration").toString() + " " + QString::number(pictures)));
    // Where the sound ends: the encoder's delay lies before 0.
    const double soundEnd = a.value("start_time").toString().toDouble() + a.value("duration").toString().toDouble();
    QVERIFY2(qAbs(soundEnd - sound) < 1024 / 48000.0, qPrintable(QString::number(soundEnd) + " " + QString::number(sound)));
}

LC_GL_TEST_MAIN(tst_AvMuxerInRoom)
#include "tst_AvMuxerInRoom.moc"
