#include "AvRecorder/AvRecorder.h"

#include "AvRecorder/AudioRender.h"
#include "AvRecorder/AudioWidget.h"
#include "AvRecorder/ToneAnalysis.h"
#include "AvRecorder/capturer/video/wgc/WgcHost.h"
#include "DecodedMedia.h"
#include "common/TestVolume.h"
#include "common/TestRtmpServer.h"
#include "TestDisplay.h"
#include "common/CaughtLog.h"
#include "common/PulseServer.h"
#include "common/TestHelpers.h"
#include "network/AppEvent.h"
#include "player/OpenGLVideoWidget.h"
#include "tests/player/GlTestMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {
// How far a stream's duration may stray from the wall time it ran.
constexpr double kDurationSlack = 0.5;
constexpr QPoint kPointer(400, 200);  // on the captured 640x360 monitor

bool near(const QColor &c, Rgb rgb, int tolerance)
{
    return qAbs(c.red() - int(rgb >> 16 & 0xff)) <= tolerance && qAbs(c.green() - int(rgb >> 8 & 0xff)) <= tolerance
        && qAbs(c.blue() - int(rgb & 0xff)) <= tolerance;
}
} // namespace

// The presenter panel on a private Xvfb (its first monitor, 640x360, shows
// the test pattern and the display's cursor), a private sound server with a 1 kHz
// tone in the microphone, and an nginx-rtmp of the test's own.
class tst_AvRecorder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void texts_data();
    void texts();
    void opensTheFirstMonitor();
    void previewFitsItsWidget();
    void recordsAnMp4();
    void twoRecordingsInOneSecond();
    void refusedLiveChangesNothing();
    void liveWithTheSyncCopy();
    void oddWindowGoesLive();
    void liveEndsWhenTheServerDies();
    void fileEndsWhenTheDiskFills_data();
    void fileEndsWhenTheDiskFills();
    void recordingEndsWhenTheWindowCloses();
    void soundReturnsWithItsServer();
    void soundMissingWhenTheCaptureOpens();
    void destructionFinishesTheFile();

private:
    QStringList logSince(int from) const { return caughtLog().mid(from); }
    static bool logHas(const QStringList &log, const QString &text);
    void click(QAbstractButton *button);
    bool waitSeconds(double seconds);
    // Refreshes the source list and picks the item shown as `text`; true
    // once the capture of it is open.
    bool selectSource(const QString &text);
    // Points the live button at `room` of the test's nginx (or `server`).
    void publishTo(const QString &room, const TestRtmpServer *server = nullptr);
    // The text of the panel's failure message, when one shows; closes it.
    QString takeNotice();

    TestDisplay m_display;
    PulseServer m_pulse;
    TestRtmpServer m_rtmp{TestRtmpServer::Recording::All};
    QTemporaryDir m_dir;
    QString m_previousDir;
    std::unique_ptr<AvRecorder> m_panel;
};

void tst_AvRecorder::initTestCase()
{
    QString error;
    QVERIFY2(m_display.start(&error), qPrintable(error));
    m_display.paintRoot();
    QVERIFY(m_display.xrandr({"--setmonitor", "LC-SMALL", "640/170x360/100+0+0", "none"}));
    m_display.movePointer(kPointer.x(), kPointer.y());
    m_display.sync();
    InitWgcHost();
    QVERIFY2(m_pulse.start(&error), qPrintable(error));
    QVERIFY(m_pulse.playTone(QStringLiteral("mic"), 1000, 0.5));
    if (!TestRtmpServer::available())
        QSKIP("nginx with the RTMP module is not installed");
    QVERIFY2(m_rtmp.start(), qPrintable(m_rtmp.errorText()));
    // Recordings go to the default output directory ".", here a folder of the test's own.
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    qInstallMessageHandler(catchLog);
    m_panel = std::make_unique<AvRecorder>();
    m_panel->resize(900, 700);
    m_panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
}

void tst_AvRecorder::cleanupTestCase()
{
    m_panel.reset();
    qInstallMessageHandler(nullptr);
    QDir::setCurrent(m_previousDir);
}

void tst_AvRecorder::init()
{
    QVERIFY(m_panel);
}

bool tst_AvRecorder::logHas(const QStringList &log, const QString &text)
{
    for (const QString &line : log) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void tst_AvRecorder::click(QAbstractButton *button)
{
    QVERIFY(button->isEnabled());
    // Check boxes by keyboard: a click in the middle of a wide box may miss its label.
    if (qobject_cast<QCheckBox *>(button))
        QTest::keyClick(button, Qt::Key_Space);
    else
        QTest::mouseClick(button, Qt::LeftButton);
}

bool tst_AvRecorder::waitSeconds(double seconds)
{
    // Outputs must run for a while of wall time to be measured against it.
    QElapsedTimer t;
    t.start();
    return TestHelpers::waitFor([&] { return t.elapsed() >= seconds * 1000; }, int(seconds * 1000) + 5000);
}

bool tst_AvRecorder::selectSource(const QString &text)
{
    AvRecorder &p = *m_panel;
    click(p.refreshButton());
    const int index = p.sourceComboBox()->findText(text);
    if (index < 0)
        return false;
    p.sourceComboBox()->setCurrentIndex(index);
    return TestHelpers::waitFor([&p] { return p.recordButton()->isEnabled(); }, 10000);
}

void tst_AvRecorder::publishTo(const QString &room, const TestRtmpServer *server)
{
    AvRecorderSettings target;
    target.liveUrl = ((server ? server : &m_rtmp)->base() + QStringLiteral("/stream/V1")).toStdString();
    target.liveName = room.toStdString();
    m_panel->applySettings(target);
}

QString tst_AvRecorder::takeNotice()
{
    auto *box = m_panel->findChild<QMessageBox *>();
    if (!box || !box->isVisible())
        return QString();
    const QString text = box->text();
    box->close();
    return text;
}

void tst_AvRecorder::texts_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    QTest::newRow("elapsed 0") << AvRecorder::elapsedText(0) << "00:00:00";
    QTest::newRow("elapsed 3725") << AvRecorder::elapsedText(3725) << "01:02:05";
    QTest::newRow("elapsed 100 h") << AvRecorder::elapsedText(360000 + 59) << "100:00:59";
    QTest::newRow("drop counting") << AvRecorder::dropRateText(-1) << "丢帧率: 统计中";
    QTest::newRow("drop 0") << AvRecorder::dropRateText(0) << "丢帧率: 00.00%";
    QTest::newRow("drop 0.0523") << AvRecorder::dropRateText(0.0523) << "丢帧率: 05.23%";
    QTest::newRow("drop all") << AvRecorder::dropRateText(1.0) << "丢帧率: 100.00%";
}

void tst_AvRecorder::texts()
{
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    QCOMPARE(shown, expected);
}

void tst_AvRecorder::opensTheFirstMonitor()
{
    AvRecorder &p = *m_panel;
    QVERIFY(p.sourceComboBox()->count() >= 2);
    QCOMPARE(p.sourceComboBox()->currentIndex(), 0);
    QCOMPARE(p.sourceComboBox()->itemText(0), QStringLiteral("屏幕: 显示器1"));
    QCOMPARE(p.methodComboBox()->count(), 2);
    QCOMPARE(p.methodComboBox()->itemText(0), QStringLiteral("WGC"));
    QCOMPARE(p.methodComboBox()->itemText(1), QStringLiteral("DXGI"));
    QVERIFY(p.recordButton()->isEnabled());
    QVERIFY(p.liveButton()->isEnabled());
    QCOMPARE(p.recordButton()->text(), QStringLiteral("开始录制"));
    QCOMPARE(p.liveButton()->text(), QStringLiteral("开始直播"));
    QVERIFY(p.cursorCheckBox()->isChecked() && p.cursorCheckBox()->isEnabled());
    QVERIFY(!p.syncCheckBox()->isChecked());
    QCOMPARE(p.statusLabel()->text(), QStringLiteral("状态: 正常"));
    QCOMPARE(p.timeLabel()->text(), QStringLiteral("00:00:00"));
    QCOMPARE(p.dropLabel()->text(), QStringLiteral("丢帧率: 00.00%"));
    QCOMPARE(p.fpsLabel()->text(), QStringLiteral("FPS: 30"));
    QCOMPARE(p.videoEncoderLabel()->text(), QStringLiteral("编码器: libx264"));
    QCOMPARE(p.audioEncoderLabel()->text(), QStringLiteral("音频编码器: aac"));
    QCOMPARE(p.settings().video.width, 640);
    QCOMPARE(p.settings().video.height, 360);
    // Both rows start muted; the preview shows the monitor.
    QVERIFY(p.microphoneWidget()->muteBox()->isChecked());
    QVERIFY(p.speakerWidget()->muteBox()->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(p.preview()->hasPicture(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(near(p.preview()->picture().pixelColor(8, 8), TestDisplay::pattern(8, 8), 12), 10000);
}

// A capture larger than the preview reaches it scaled down to the preview's
// size, the same picture.
void tst_AvRecorder::previewFitsItsWidget()
{
    AvRecorder &p = *m_panel;
    const QSize before = p.size();
    p.resize(420, 520);
    const auto fits = [&p] {
        const QImage picture = p.preview()->picture();
        const QSize box = p.preview()->size() * p.preview()->devicePixelRatioF();
        return !picture.isNull() && picture.width() < 640 && picture.width() <= box.width()
            && picture.height() <= box.height();
    };
    QTRY_VERIFY_WITH_TIMEOUT(fits(), 10000);
    const QImage picture = p.preview()->picture();
    QVERIFY(qAbs(picture.width() * 360 / 640 - picture.height()) <= 1);
    // The middle of a 16-pixel block of the pattern, where scaling keeps its colour.
    const QPoint block(8 + 16 * 5, 8 + 16 * 3);
    const QPoint scaled(block.x() * picture.width() / 640, block.y() * picture.height() / 360);
    QVERIFY(near(picture.pixelColor(scaled), TestDisplay::pattern(block.x(), block.y()), 24));
    p.resize(before);
    QTRY_VERIFY_WITH_TIMEOUT(p.preview()->picture().width() == 640, 10000);
}

void tst_AvRecorder::recordsAnMp4()
{
    AvRecorder &p = *m_panel;
    click(p.microphoneWidget()->muteBox());  // unmuted: the tone is recorded
    const int from = caughtLog().size();
    click(p.recordButton());
    QElapsedTimer wall;
    wall.start();
    QVERIFY(p.isRecording());
    QCOMPARE(p.recordButton()->text(), QStringLiteral("停止录制"));
    QVERIFY(!p.liveButton()->isEnabled());
    QCOMPARE(p.statusLabel()->text(), QStringLiteral("状态: 正在工作"));
    for (QWidget *w : std::initializer_list<QWidget *>{p.settingsButton(), p.sourceComboBox(), p.syncCheckBox(),
                                                       p.refreshButton(), p.methodComboBox()})
        QVERIFY(!w->isEnabled());
    QCOMPARE(p.videoEncoderLabel()->text(), QStringLiteral("编码器: libx264"));
    QCOMPARE(p.audioEncoderLabel()->text(), QStringLiteral("音频编码器: aac"));
    QTRY_COMPARE(p.dropLabel()->text(), QStringLiteral("丢帧率: 统计中"));
    // 100 encode ticks later a percentage.
    QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression(QStringLiteral("^丢帧率: \\d\\d+\\.\\d\\d%$"))
                                 .match(p.dropLabel()->text()).hasMatch(), 10000);
    QTRY_VERIFY(p.timeLabel()->text() != QLatin1String("00:00:00"));
    QVERIFY(p.microphoneWidget()->render()->level() > 0);

    // The settings are locked while the recording runs.
    QString message;
    QTimer::singleShot(0, this, [&message] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            message = box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        }
    });
    p.settingsButton()->setEnabled(true);  // reachable only programmatically while recording
    QTest::mouseClick(p.settingsButton(), Qt::LeftButton);
    p.settingsButton()->setEnabled(false);
    QCOMPARE(message, QStringLiteral("提示|正在直播/录制，无法修改编码器设置。请先停止后再修改。"));

    QVERIFY(waitSeconds(3.0 - wall.elapsed() / 1000.0));
    click(p.recordButton());
    const double seconds = wall.elapsed() / 1000.0;
    QVERIFY(!p.isRecording());
    QCOMPARE(p.recordButton()->text(), QStringLiteral("开始录制"));
    QVERIFY(p.liveButton()->isEnabled());
    QCOMPARE(p.statusLabel()->text(), QStringLiteral("状态: 正常"));
    QTRY_COMPARE(p.timeLabel()->text(), QStringLiteral("00:00:00"));
    QVERIFY(p.settingsButton()->isEnabled());
    QVERIFY(!logHas(logSince(from), QStringLiteral("startStream failed")));

    // <yyyy-MM-dd-hh-mm-ss>.mp4 in ".".
    const QString file = p.recordingPath();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\./\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.mp4$")).match(file).hasMatch(),
             qPrintable(file));
    const QJsonArray streams = TestHelpers::ffprobe(file).value("streams").toArray();
    QCOMPARE(streams.size(), 2);
    const QJsonObject a = streams.at(0).toObject();
    const QJsonObject v = streams.at(1).toObject();
    QCOMPARE(v.value("codec_name").toString(), QStringLiteral("h264"));
    QCOMPARE(v.value("width").toInt(), 640);
    QCOMPARE(v.value("height").toInt(), 360);
    // 30 a second; a tick the loaded machine made too late leaves its gap.
    QCOMPARE(v.value("r_frame_rate").toString(), QStringLiteral("30/1"));
    QCOMPARE(a.value("codec_name").toString(), QStringLiteral("aac"));
    QCOMPARE(a.value("channels").toInt(), 1);
    QCOMPARE(a.value("sample_rate").toString(), QStringLiteral("48000"));
    for (const QJsonObject &s : {a, v}) {
        const double duration = s.value("duration").toString().toDouble();
        QVERIFY2(qAbs(duration - seconds) < kDurationSlack, qPrintable(QStringLiteral("%1 s in %2 s").arg(duration).arg(seconds)));
    }
    const std::vector<float> sound = ToneAnalysis::tail(DecodedMedia::sound(file), 48000);
    QCOMPARE(sound.size(), size_t(48000));
    const double hz = ToneAnalysis::strongestFrequency(sound, 48000, 200, 4000, 10);
    QVERIFY2(qAbs(hz - 1000) <= 10, qPrintable(QString::number(hz)));
    // The picture: the pattern, and the cursor at the pointer.
    const QImage picture = DecodedMedia::picture(file, 2.0);
    QCOMPARE(picture.size(), QSize(640, 360));
    QVERIFY(near(picture.pixelColor(kPointer), TestDisplay::CursorColour, 40));
    QVERIFY(near(picture.pixelColor(100, 300), TestDisplay::pattern(100, 300), 40));
}

void tst_AvRecorder::twoRecordingsInOneSecond()
{
    AvRecorder &p = *m_panel;
    // Start right after a second begins, so that both starts share it.
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    QVERIFY(TestHelpers::waitFor([&] { return QDateTime::currentSecsSinceEpoch() > second; }, 3000));
    click(p.recordButton());
    const QString first = p.recordingPath();
    click(p.recordButton());
    click(p.recordButton());
    const QString again = p.recordingPath();
    click(p.recordButton());
    QVERIFY(first != again);
    if (QFileInfo(first).completeBaseName() == QFileInfo(again).completeBaseName().chopped(2))
        QCOMPARE(again, first.chopped(4) + QStringLiteral("-1.mp4"));
    else
        QCOMPARE(QFileInfo(again).completeBaseName().size(), QFileInfo(first).completeBaseName().size());
    // Both files are there; the first one was not replaced.
    for (const QString &file : {first, again})
        QVERIFY(TestHelpers::ffprobe(file).contains("format"));
}

void tst_AvRecorder::refusedLiveChangesNothing()
{
    AvRecorder &p = *m_panel;
    AvRecorderSettings target;
    target.liveUrl = QStringLiteral("rtmp://127.0.0.1:%1/stream/V1").arg(TestHelpers::freeLoopbackPort()).toStdString();
    target.liveName = "room-1";
    p.applySettings(target);
    const QString videoLabel = p.videoEncoderLabel()->text();
    const int from = caughtLog().size();
    click(p.liveButton());
    const QStringList log = logSince(from);
    QVERIFY(logHas(log, QStringLiteral("直播地址: \"%1/room-1\"").arg(QString::fromStdString(target.liveUrl))));
    QVERIFY(logHas(log, QStringLiteral("WriteHeader failed: Cannot connect to RTMP server")));
    QVERIFY(logHas(log, QStringLiteral("Error Analysis: Connection refused")));
    QVERIFY(logHas(log, QStringLiteral("Failed to write muxer header")));
    QVERIFY(logHas(log, QStringLiteral("startStream failed for live")));
    QVERIFY(!p.isLive());
    QCOMPARE(p.liveButton()->text(), QStringLiteral("开始直播"));
    QVERIFY(p.liveButton()->isEnabled() && p.recordButton()->isEnabled() && p.settingsButton()->isEnabled());
    QVERIFY(p.sourceComboBox()->isEnabled() && p.methodComboBox()->isEnabled() && p.syncCheckBox()->isEnabled());
    QCOMPARE(p.statusLabel()->text(), QStringLiteral("状态: 正常"));
    QCOMPARE(p.videoEncoderLabel()->text(), videoLabel);
    QCOMPARE(p.timeLabel()->text(), QStringLiteral("00:00:00"));
}

void tst_AvRecorder::liveWithTheSyncCopy()
{
    AvRecorder &p = *m_panel;
    const QString room = QStringLiteral("room-sync");
    AvRecorderSettings target;
    target.liveUrl = (m_rtmp.base() + QStringLiteral("/stream/V1")).toStdString();
    target.liveName = room.toStdString();
    p.applySettings(target);
    AppEvent::instance()->setToken(QStringLiteral("tok-7f3a"));
    click(p.syncCheckBox());
    const int from = caughtLog().size();
    click(p.liveButton());
    QElapsedTimer wall;
    wall.start();
    QVERIFY(p.isLive());
    QVERIFY(p.isSyncRecording());
    QCOMPARE(p.liveButton()->text(), QStringLiteral("停止直播"));
    QVERIFY(!p.recordButton()->isEnabled());
    QVERIFY(!p.syncCheckBox()->isEnabled());
    QVERIFY(waitSeconds(3.0));
    click(p.liveButton());
    const double seconds = wall.elapsed() / 1000.0;
    QVERIFY(!p.isLive() && !p.isSyncRecording());
    QVERIFY(p.recordButton()->isEnabled());
    AppEvent::instance()->setToken(QString());
    click(p.syncCheckBox());

    const QStringList log = logSince(from);
    QVERIFY(logHas(log, QStringLiteral("WriteHeader: RTMP connection established successfully")));
    QVERIFY(logHas(log, QStringLiteral("Sync recording started successfully: ")));
    QVERIFY(!logHas(log, QStringLiteral("tok-7f3a")));  // the token never shows
    // The copy carries the pictures encoded for the stream (one encode for
    // both), from a key frame on: every picture decodes.
    QVERIFY(logHas(log, QStringLiteral("AddVideoStreamCopy: Video stream added")));

    const QString copy = p.syncPath();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\./[-0-9]{19}(-\\d+)?_sync\\.mp4$")).match(copy).hasMatch(),
             qPrintable(copy));
    const QJsonArray streams = TestHelpers::ffprobe(copy).value("streams").toArray();
    QCOMPARE(streams.size(), 2);
    for (const QJsonValue &s : streams) {
        const double duration = s.toObject().value("duration").toString().toDouble();
        QVERIFY2(qAbs(duration - seconds) < kDurationSlack, qPrintable(QStringLiteral("%1 s in %2 s").arg(duration).arg(seconds)));
    }
    QProcess decode;
    decode.start(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", copy, "-f", "null", "-"});
    QVERIFY(decode.waitForFinished(30000));
    QCOMPARE(decode.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(decode.readAllStandardError()), QString());
    // What reached the server: both streams, published with the token.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_rtmp.recording(room)).size() > 0, 5000);
    const QJsonArray published = TestHelpers::ffprobe(m_rtmp.recording(room)).value("streams").toArray();
    QCOMPARE(published.size(), 2);
}

// A window whose client area has an odd size goes live with libx264 like
// any other: the encoded picture is the even-sized part of it.
void tst_AvRecorder::oddWindowGoesLive()
{
    AvRecorder &p = *m_panel;
    const xcb_window_t window = m_display.createWindow({100, 100, 801, 601}, QStringLiteral("Odd Board"));
    QVERIFY(selectSource(QStringLiteral("窗口: Odd Board")));
    QCOMPARE(p.settings().video.width, 801);
    QCOMPARE(p.settings().video.height, 601);
    const QString room = QStringLiteral("room-odd");
    publishTo(room);
    click(p.liveButton());
    QVERIFY(p.isLive());
    QCOMPARE(p.liveButton()->text(), QStringLiteral("停止直播"));
    QCOMPARE(p.videoEncoderLabel()->text(), QStringLiteral("编码器: libx264"));
    QVERIFY(waitSeconds(1.0));
    click(p.liveButton());
    QVERIFY(!p.isLive());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_rtmp.recording(room)).size() > 0, 5000);
    const QJsonArray streams = TestHelpers::ffprobe(m_rtmp.recording(room)).value("streams").toArray();
    QJsonObject video;
    for (const QJsonValue &s : streams) {
        if (s.toObject().value("codec_type").toString() == QLatin1String("video"))
            video = s.toObject();
    }
    QCOMPARE(video.value("codec_name").toString(), QStringLiteral("h264"));
    QCOMPARE(video.value("width").toInt(), 800);
    QCOMPARE(video.value("height").toInt(), 600);
    m_display.destroy(window);
    QVERIFY(selectSource(QStringLiteral("屏幕: 显示器1")));
}

// The stream server dies while live: the failed write is noticed at once,
// live ends as its button would end it (the copy completed and kept), and
// the presenter is told.
void tst_AvRecorder::liveEndsWhenTheServerDies()
{
    AvRecorder &p = *m_panel;
    TestRtmpServer server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    publishTo(QStringLiteral("room-dies"), &server);
    click(p.syncCheckBox());
    click(p.liveButton());
    QVERIFY(p.isLive() && p.isSyncRecording());
    QVERIFY(waitSeconds(1.5));
    const int from = caughtLog().size();
    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!p.isLive(), 10000);
    QVERIFY(!p.isSyncRecording());
    QCOMPARE(p.liveButton()->text(), QStringLiteral("开始直播"));
    QVERIFY(p.recordButton()->isEnabled() && p.liveButton()->isEnabled() && p.syncCheckBox()->isEnabled());
    QCOMPARE(p.statusLabel()->text(), QStringLiteral("状态: 正常"));
    const QString notice = takeNotice();
    QVERIFY2(notice.startsWith(QStringLiteral("与直播服务器的连接已断开")), qPrintable(notice));
    QVERIFY(logHas(logSince(from), QStringLiteral("AvMuxer::Write failed: Cannot write to")));
    click(p.syncCheckBox());
    const QJsonArray streams = TestHelpers::ffprobe(p.syncPath()).value("streams").toArray();
    QCOMPARE(streams.size(), 2);
    for (const QJsonValue &s : streams)
        QVERIFY(s.toObject().value("duration").toString().toDouble() > 1.0);
}

// The disk fills during a recording, or under the live stream's copy: that
// file ends at once (live goes on), the presenter is told, and what was
// written up to then plays.
void tst_AvRecorder::fileEndsWhenTheDiskFills_data()
{
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("notice");
    QTest::newRow("recording") << false << QStringLiteral("录像文件写入失败");
    QTest::newRow("the live stream's copy") << true << QStringLiteral("同步录像文件写入失败");
}

void tst_AvRecorder::fileEndsWhenTheDiskFills()
{
    QFETCH(bool, live);
    QFETCH(QString, notice);
    AvRecorder &p = *m_panel;
    TestVolume disk(256 * 1024);
    QVERIFY(disk.isValid() && disk.fillsBySize());
    QVERIFY(QDir::setCurrent(disk.path()));  // recordings go to "."
    if (live) {
        publishTo(QStringLiteral("room-full"));
        click(p.syncCheckBox());
        click(p.liveButton());
        QVERIFY(p.isLive() && p.isSyncRecording());
        QTRY_VERIFY_WITH_TIMEOUT(!p.isSyncRecording(), 30000);
        QVERIFY(p.isLive());
        QCOMPARE(p.statusLabel()->text(), QStringLiteral("状态: 正在工作"));
        click(p.liveButton());
        click(p.syncCheckBox());
    } else {
        click(p.recordButton());
        QVERIFY(p.isRecording());
        QTRY_VERIFY_WITH_TIMEOUT(!p.isRecording(), 30000);
        QCOMPARE(p.recordButton()->text(), QStringLiteral("开始录制"));
        QVERIFY(p.liveButton()->isEnabled());
        QCOMPARE(p.statusLabel()->text(), QStringLiteral("状态: 正常"));
    }
    QVERIFY(QDir::setCurrent(m_dir.path()));
    const QString told = takeNotice();
    QVERIFY2(told.startsWith(notice), qPrintable(told));
    const QString file = QFileInfo(QDir(disk.path()), live ? p.syncPath() : p.recordingPath()).absoluteFilePath();
    // No fragment index cut short, which would keep the file from opening.
    QCOMPARE(TestHelpers::cutMp4Index(file), QString());
    const QJsonArray streams = TestHelpers::ffprobe(file).value("streams").toArray();
    QCOMPARE(streams.size(), 2);
    for (const QJsonValue &s : streams)
        QVERIFY(s.toObject().value("duration").toString().toDouble() > 0.5);
    QVERIFY(!DecodedMedia::picture(file, 0.3).isNull());
}

// The captured window closes while recording: the recording ends with what
// was captured, the presenter is told, and with no source there is nothing
// to record, also after the capture is opened again.
void tst_AvRecorder::recordingEndsWhenTheWindowCloses()
{
    AvRecorder &p = *m_panel;
    const xcb_window_t window = m_display.createWindow({200, 150, 320, 240}, QStringLiteral("Closing Board"));
    QVERIFY(selectSource(QStringLiteral("窗口: Closing Board")));
    click(p.recordButton());
    QVERIFY(p.isRecording());
    QVERIFY(waitSeconds(1.0));
    m_display.destroy(window);
    QTRY_VERIFY_WITH_TIMEOUT(!p.isRecording(), 10000);
    QCOMPARE(p.statusLabel()->text(), QStringLiteral("状态: 正常"));
    QVERIFY(!p.recordButton()->isEnabled() && !p.liveButton()->isEnabled());
    const QJsonArray streams = TestHelpers::ffprobe(p.recordingPath()).value("streams").toArray();
    QCOMPARE(streams.size(), 2);
    // Opening the capture again (another method) finds no window; its
    // message joins the one the presenter has not closed yet.
    p.methodComboBox()->setCurrentIndex(1);
    QVERIFY(!p.recordButton()->isEnabled() && !p.liveButton()->isEnabled());
    const QStringList notices = takeNotice().split(QLatin1Char('\n'));
    QCOMPARE(notices.size(), 2);
    QVERIFY2(notices.at(0).startsWith(QStringLiteral("捕获源已关闭")), qPrintable(notices.at(0)));
    QVERIFY2(notices.at(1).startsWith(QStringLiteral("所选窗口已不存在")), qPrintable(notices.at(1)));
    QVERIFY(selectSource(QStringLiteral("屏幕: 显示器1")));
}

// The sound server dies while recording and comes back: meanwhile the
// meter shows nothing and the presenter sees that the sound is missing;
// afterwards the sources capture again, into the same recording.
void tst_AvRecorder::soundReturnsWithItsServer()
{
    AvRecorder &p = *m_panel;
    if (p.microphoneWidget()->muteBox()->isChecked())
        click(p.microphoneWidget()->muteBox());
    QVERIFY(p.soundMissingLabel()->isHidden());
    click(p.recordButton());
    QElapsedTimer wall;
    wall.start();
    QTRY_VERIFY_WITH_TIMEOUT(p.microphoneWidget()->render()->level() > 0, 10000);
    m_pulse.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!p.soundMissingLabel()->isHidden(), 10000);
    QTRY_COMPARE(p.microphoneWidget()->render()->level(), 0.0f);
    QVERIFY(p.isRecording());
    QString error;
    QVERIFY2(m_pulse.start(&error), qPrintable(error));
    QVERIFY(m_pulse.playTone(QStringLiteral("mic"), 1000, 0.5));
    QTRY_VERIFY_WITH_TIMEOUT(p.soundMissingLabel()->isHidden(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(p.microphoneWidget()->render()->level() > 0, 10000);
    // A second and a half of sound after its return.
    QVERIFY(waitSeconds(1.5));
    click(p.recordButton());
    const double seconds = wall.elapsed() / 1000.0;

    const QString file = p.recordingPath();
    const QJsonArray streams = TestHelpers::ffprobe(file).value("streams").toArray();
    QCOMPARE(streams.size(), 2);
    for (const QJsonValue &s : streams) {
        const double duration = s.toObject().value("duration").toString().toDouble();
        QVERIFY2(qAbs(duration - seconds) < kDurationSlack, qPrintable(QStringLiteral("%1 s in %2 s").arg(duration).arg(seconds)));
    }
    const std::vector<float> sound = ToneAnalysis::tail(DecodedMedia::sound(file), 48000);
    QCOMPARE(sound.size(), size_t(48000));
    const double hz = ToneAnalysis::strongestFrequency(sound, 48000, 200, 4000, 10);
    QVERIFY2(qAbs(hz - 1000) <= 10, qPrintable(QString::number(hz)));
}

// Without a sound server when the capture opens, no source runs to come
// back by itself: the status bar says how to get the sound back, and that
// brings it back.
void tst_AvRecorder::soundMissingWhenTheCaptureOpens()
{
    AvRecorder &p = *m_panel;
    m_pulse.stop();
    QVERIFY(selectSource(QStringLiteral("屏幕: 显示器1")));
    QTRY_VERIFY_WITH_TIMEOUT(!p.soundMissingLabel()->isHidden(), 10000);
    QVERIFY2(p.soundMissingLabel()->text().endsWith(QStringLiteral("恢复后请点击“刷新窗口列表”")),
             qPrintable(p.soundMissingLabel()->text()));
    QString error;
    QVERIFY2(m_pulse.start(&error), qPrintable(error));
    QVERIFY(m_pulse.playTone(QStringLiteral("mic"), 1000, 0.5));
    QVERIFY(selectSource(QStringLiteral("屏幕: 显示器1")));
    QTRY_VERIFY_WITH_TIMEOUT(p.soundMissingLabel()->isHidden(), 10000);
    QVERIFY(p.audioRecorder().IsCapturing());
}

void tst_AvRecorder::destructionFinishesTheFile()
{
    click(m_panel->recordButton());
    const QString file = m_panel->recordingPath();
    QVERIFY(waitSeconds(1.0));
    m_panel.reset();
    const QJsonArray streams = TestHelpers::ffprobe(file).value("streams").toArray();
    QCOMPARE(streams.size(), 2);
    QVERIFY(streams.at(1).toObject().value("duration").toString().toDouble() > 0.5);
}

LC_GL_TEST_MAIN(tst_AvRecorder)
#include "tst_AvRecorder.moc"
