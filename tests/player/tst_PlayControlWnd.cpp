/*
 * The tests drive the player's control bar both through its slots and through its sliders and mute
 * box, then compare labels, slider positions and emitted signals. Each test builds a fresh bar,
 * and a signal spy has to be attached before the action it records. The bar is shown just where
 * real key or mouse events are sent.
 */
#include "player/ClickableSlider.h"
#include "player/PlayControlWnd.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

class tst_PlayControlWnd : public QObject
{
    Q_OBJECT
private slots:
    void timeText_data();
    void timeText();
    void playTime_data();
    void playTime();
    void speedLabel_data();
    void speedLabel();
    void mute();
    void progressClickAsksForASeek();
};

// The hours part appears from 3600 seconds on and has at least two digits: 7384 = 2*3600 + 3*60 +
// 4, while 360000 / 3600 = 100 takes three.
void tst_PlayControlWnd::timeText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00";
    QTest::newRow("65") << qint64(65) << "01:05";
    QTest::newRow("last second before an hour") << qint64(3599) << "59:59";
    QTest::newRow("one hour") << qint64(3600) << "01:00:00";
    QTest::newRow("7384") << qint64(7384) << "02:03:04";
    QTest::newRow("hundred hours") << qint64(360000) << "100:00:00";
}

void tst_PlayControlWnd::timeText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(PlayControlWnd::timeText(seconds), text);
}

void tst_PlayControlWnd::playTime_data()
{
    QTest::addColumn<qint64>("duration");  // seconds
    QTest::addColumn<qint64>("played");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("permille");  // progress slider, of 1000
    QTest::newRow("before the start") << qint64(60) << qint64(-5) << "00:00" << 0;
    QTest::newRow("half way") << qint64(60) << qint64(30) << "00:30" << 500;
    // Time past the end is held at the duration, so the label shows 60 seconds and not 75.
    QTest::newRow("past the end") << qint64(60) << qint64(75) << "01:00" << 1000;
    // 3725 s is 1 h 2 min 5 s, and 3725 * 1000 / 7200 = 517.4 is cut to 517.
    QTest::newRow("two hours") << qint64(7200) << qint64(3725) << "01:02:05" << 517;
    QTest::newRow("no duration (live)") << qint64(0) << qint64(42) << "00:00" << 0;
}

void tst_PlayControlWnd::playTime()
{
    QFETCH(qint64, duration);
    QFETCH(qint64, played);
    QFETCH(QString, label);
    QFETCH(int, permille);
    PlayControlWnd bar;
    QCOMPARE(bar.progressSlider()->maximum(), 1000);
    // Splits the duration into the parts the bar expects: 7200 becomes 2, 0, 0 and 60 becomes 0,
    // 1, 0.
    bar.setTotalTime(duration / 3600, duration % 3600 / 60, duration % 60);
    // Moves the slider off zero first, so the rows that expect 0 prove that the update really sets
    // it.
    bar.progressSlider()->setValue(123);
    bar.update_play_time(played);
    QCOMPARE(bar.timeLabel()->text(), label);
    QCOMPARE(bar.progressSlider()->value(), permille);
}

// Each position adds a quarter: the factor is 0.25 + 0.25 * position, so 3 is normal speed and 7
// is double.
void tst_PlayControlWnd::speedLabel_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("factor");
    QTest::newRow("1") << 1 << "0.50x" << 0.5;
    QTest::newRow("2") << 2 << "0.75x" << 0.75;
    QTest::newRow("3") << 3 << "1.00x" << 1.0;
    QTest::newRow("5") << 5 << "1.50x" << 1.5;
    QTest::newRow("7") << 7 << "2.00x" << 2.0;
}

void tst_PlayControlWnd::speedLabel()
{
    QFETCH(int, position);
    QFETCH(QString, label);
    QFETCH(double, factor);
    PlayControlWnd bar;
    QCOMPARE(bar.speedSlider()->maximum(), 7);
    QCOMPARE(bar.speedLabel()->text(), QStringLiteral("1.00x"));
    // The slot on its own, and the slider driving it.
    bar.speed_changed(position);
    QCOMPARE(bar.speedLabel()->text(), label);
    bar.speed_changed(3);
    // The spy is created after the direct slot calls, so it counts just what moving the slider
    // causes.
    QSignalSpy spy(&bar, &PlayControlWnd::speedFactorChanged);
    bar.speedSlider()->setValue(position);
    QCOMPARE(bar.speedLabel()->text(), label);
    // A slider set to the value it already has reports no change, so the row for normal speed
    // can't demand a signal.
    if (position != 3) {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toDouble(), factor);
    }
    bar.resetSpeed();
    QCOMPARE(bar.speedLabel()->text(), QStringLiteral("1.00x"));
    QCOMPARE(bar.speedFactor(), 1.0);
}

void tst_PlayControlWnd::mute()
{
    PlayControlWnd bar;
    QSignalSpy volume(&bar, &PlayControlWnd::volumeChanged);
    bar.volume_muted(1);
    QVERIFY(bar.muteBox()->isChecked());
    QVERIFY(!bar.volumeSlider()->isEnabled());
    QVERIFY(!bar.volumeLabel()->isEnabled());
    // Reads the latest emission, so the test doesn't depend on how many there were, but there has
    // to be at least one.
    QCOMPARE(volume.last().at(0).toFloat(), 0.0f);
    bar.volume_muted(0);
    QVERIFY(!bar.muteBox()->isChecked());
    QVERIFY(bar.volumeSlider()->isEnabled());
    QCOMPARE(volume.last().at(0).toFloat(), 1.0f);
    // The box itself, by keyboard.
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    bar.muteBox()->setFocus();
    // The box was left unchecked above, so one press of Space mutes. The key goes through the
    // focused box, hence the shown window and setFocus.
    QTest::keyClick(bar.muteBox(), Qt::Key_Space);
    QVERIFY(!bar.volumeSlider()->isEnabled());
    QCOMPARE(volume.last().at(0).toFloat(), 0.0f);
}

void tst_PlayControlWnd::progressClickAsksForASeek()
{
    PlayControlWnd bar;
    bar.resize(600, bar.sizeHint().height());
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy seek(&bar, &PlayControlWnd::seekRequested);
    ClickableSlider *slider = bar.progressSlider();
    // A click at three quarters of the width should ask for about 750 of 1000. The check below
    // allows for slider geometry with a margin of under 30.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, slider->height() / 2));
    QCOMPARE(seek.count(), 1);
    QVERIFY2(qAbs(seek.at(0).at(0).toInt() - 750) < 30, qPrintable(seek.at(0).at(0).toString()));
    QCOMPARE(seek.at(0).at(1).toInt(), 1000);
    // By keyboard: a step from where it stands.
    const int before = slider->value();
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(seek.count(), 2);
    QCOMPARE(seek.at(1).at(0).toInt(), before + slider->singleStep());
}

QTEST_MAIN(tst_PlayControlWnd)
#include "tst_PlayControlWnd.moc"
