/*
 * Drives the player widget through its button, slider and speed box, and checks both sides: the
 * texts and picture shown, and the state held by the controller behind it. The tests without media
 * build a fresh widget and work its controls or emit the controller's signals by hand. The other
 * two play a generated clip and a published live stream, and wait until playback runs before they
 * touch a control.
 */
#include "player/AudioEffectGL.h"
#include "player/OpenGLVideoWidget.h"
#include "player/PlayWidget.h"
#include "player/PlayerController.h"
#include "player/VideoState.h"
#include "tests/common/TestHelpers.h"
#include "tests/player/GlTestMain.h"
#include "tests/player/PictureCheck.h"
#include "tests/player/PlayerTestSupport.h"

#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QUuid>
#include <QtTest>

#include <cmath>

class tst_PlayWidget : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { quietPlayerLogs(); }
    void layoutAndInitialState();
    void controlsWithoutPlaybackDoNothing();
    void emptyFrameNeverReachesTheVideo();
    void videoStoppedShowsTheEndTip();
    void speedChoices_data();
    void speedChoices();
    void playsLiveStream();
};

void tst_PlayWidget::layoutAndInitialState()
{
    PlayWidget w;
    QCOMPARE(w.playButton()->text(), QStringLiteral("播放"));
    QCOMPARE(w.speedBox()->count(), 4);
    QCOMPARE(w.speedBox()->currentText(), QStringLiteral("1.0x"));
    QCOMPARE(w.volumeSlider()->minimum(), 0);
    QCOMPARE(w.volumeSlider()->maximum(), 100);
    QCOMPARE(w.volumeSlider()->value(), 0);
    QVERIFY(w.visualizationWindow()->isHidden());
    QCOMPARE(w.videoWidget()->noVideoTip(), QStringLiteral("视频未开始"));
    QVERIFY(w.controller());
    QCOMPARE(w.controller()->state(), Idle);
}

void tst_PlayWidget::controlsWithoutPlaybackDoNothing()
{
    PlayWidget w;
    // Both values differ from the initial 0 and index 1, so the slider and the box do report a
    // change, which must have no effect while nothing plays.
    w.volumeSlider()->setValue(35);
    w.speedBox()->setCurrentIndex(3);
    QTest::mouseClick(w.playButton(), Qt::LeftButton);
    QCOMPARE(w.controller()->volume(), 0.0f);
    QCOMPARE(w.playButton()->text(), QStringLiteral("播放"));
}

void tst_PlayWidget::emptyFrameNeverReachesTheVideo()
{
    PlayWidget w;
    AVFrame *frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = 4;
    frame->height = 4;
    // The buffer is allocated while the size is still 4x4; zeroing the width afterwards gives a
    // frame that has data but no picture area.
    QCOMPARE(av_frame_get_buffer(frame, 0), 0);
    frame->width = 0;
    emit w.controller()->frameReady(frame);  // copied, and the copy freed
    QVERIFY(!w.videoWidget()->hasPicture());
    // The same frame with its width restored must arrive, which shows that the width caused the
    // earlier refusal and not a missing connection.
    frame->width = 4;
    emit w.controller()->frameReady(frame);
    QVERIFY(w.videoWidget()->hasPicture());
    av_frame_free(&frame);  // the controller's frame stays the emitter's
}

void tst_PlayWidget::videoStoppedShowsTheEndTip()
{
    PlayWidget w;
    emit w.controller()->videoStopped();
    QCOMPARE(w.videoWidget()->noVideoTip(), QStringLiteral("播放结束啦~"));
}

void tst_PlayWidget::speedChoices_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("speed");
    QTest::newRow("0.5x") << 0 << 0.5;
    QTest::newRow("1.5x") << 2 << 1.5;
    QTest::newRow("2.0x") << 3 << 2.0;
    QTest::newRow("1.0x") << 1 << 1.0;
}

void tst_PlayWidget::speedChoices()
{
    QFETCH(int, index);
    QFETCH(double, speed);
    QTemporaryDir dir;
    const QString clip = TestHelpers::makeTestClip(dir.path(), "clip.mp4", 20, true, "160x120", 10);
    QVERIFY(!clip.isEmpty());
    PlayWidget w;
    w.play(clip);
    QTRY_VERIFY_WITH_TIMEOUT(w.controller()->state() == Playing && w.controller()->videoState(), 10000);
    // 1.0x is already selected in a new widget, and a combo box reports no change when its current
    // index is set again; going to 3 and then 1 makes the change real.
    if (index == 1)
        w.speedBox()->setCurrentIndex(3);  // from another speed back to normal
    w.speedBox()->setCurrentIndex(index);
    QCOMPARE(w.controller()->videoState()->playback_speed.load(), speed);
}

void tst_PlayWidget::playsLiveStream()
{
    LC_REQUIRE_RTMP();
    const QString url = TestHelpers::rtmpUrl(QStringLiteral("h8-widget-") + QUuid::createUuid().toString(QUuid::Id128));
    QProcess publisher;
    // Also runs when a failed check returns early. Locals go in reverse order: the widget first,
    // then this guard, then the process object.
    auto stopPublisher = qScopeGuard([&] { TestHelpers::endProcess(publisher); });
    QVERIFY(TestHelpers::startLivePublisher(publisher, url, QStringLiteral("color=c=red:size=320x240:rate=25")));

    auto w = std::make_unique<PlayWidget>();
    w->resize(640, 480);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->play(url);

    // The published picture shows: red in the middle of the video widget
    // (the time overlay is drawn near the top left).
    OpenGLVideoWidget *video = w->videoWidget();
    QTRY_VERIFY_WITH_TIMEOUT(showsRed(video->grabFramebuffer()), 20000);
    PlayerController *c = w->controller();
    QTRY_COMPARE_WITH_TIMEOUT(w->playButton()->text(), QStringLiteral("暂停"), 10000);
    // The sound device took the volume of 1.0.
    QTRY_COMPARE_WITH_TIMEOUT(w->volumeSlider()->value(), 100, 10000);

    // The audio clock advances.
    VideoState *is = c->videoState();
    // The clock can be NaN at first, and a comparison with NaN is false: read too early, before +
    // 1.0 would never be exceeded.
    QTRY_VERIFY_WITH_TIMEOUT(!std::isnan(clock_get(&is->audio_clk)), 10000);
    const double before = clock_get(&is->audio_clk);
    QTRY_VERIFY_WITH_TIMEOUT(clock_get(&is->audio_clk) > before + 1.0, 10000);

    // Volume slider to 35: the output plays at 0.35.
    w->volumeSlider()->setValue(35);
    QCOMPARE(qRound(c->volume() * 100), 35);

    // Pause and resume through the play button.
    QTest::mouseClick(w->playButton(), Qt::LeftButton);
    QVERIFY(is->paused);
    // The button names what a click would do next: play while paused, pause while playing.
    QCOMPARE(w->playButton()->text(), QStringLiteral("播放"));
    QTest::mouseClick(w->playButton(), Qt::LeftButton);
    QVERIFY(!is->paused);
    QCOMPARE(w->playButton()->text(), QStringLiteral("暂停"));

    // Destroyed while playing: the stream stops before the widgets go.
    w.reset();
}

// The test class is declared in this .cpp, so its moc output has to be included here, after the
// class.
LC_GL_TEST_MAIN(tst_PlayWidget)
#include "tst_PlayWidget.moc"
