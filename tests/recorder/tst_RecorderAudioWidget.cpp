/*
 * Drives the recorder's audio panel through its child widgets and checks the signals and getters
 * that result. Children are found by object name, and some slots are invoked by name to reach
 * cases a user action would not trigger. Device tests depend on PULSE_SERVER: one needs a running
 * server with the null sink, another points the variable at a socket that does not exist while the
 * widget is built.
 */
#include "recorder/RecorderAudioWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

// Runs against the test run's PulseAudio (a null sink "ci_null").
class tst_RecorderAudioWidget : public QObject
{
    Q_OBJECT
private slots:
    void volumeFromSlider_data();
    void volumeFromSlider();
    void repeatedValueOnlyRewritesLabel();
    void muteToggles();
    void keyboard();
    void devicesFromSoundServer();
    void noServerSaysSo();
    void emptyDeviceTooltip();
    void settingsButton();

private:
    // Finds a child by object name and class, so renaming a child in the widget or changing its
    // type yields null here.
    template <typename T>
    static T *child(QWidget &w, const char *name)
    {
        return w.findChild<T *>(QLatin1String(name));
    }
};

void tst_RecorderAudioWidget::volumeFromSlider_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<double>("volume");
    QTest::newRow("zero") << 0 << 0.0;
    QTest::newRow("full from 99") << 100 << 1.0;
    QTest::newRow("one step") << 99 << 0.99;
    QTest::newRow("half") << 50 << 0.5;
}

void tst_RecorderAudioWidget::volumeFromSlider()
{
    QFETCH(int, value);
    QFETCH(double, volume);
    RecorderAudioWidget w;
    auto *slider = child<QSlider>(w, "volumeSlider");
    QVERIFY(slider);
    // The slider starts at 100, and QSlider emits nothing when set to the value it already has.
    // Moving to 99 first makes the step to 100 a real change; the spy is created afterwards, so it
    // counts only that step.
    if (value == 100)
        slider->setValue(99);
    QSignalSpy spy(&w, &RecorderAudioWidget::volumeChanged);
    slider->setValue(value);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toDouble(), volume);
    QCOMPARE(w.volume(), volume);
    QCOMPARE(child<QLabel>(w, "volumeLabel")->text(), QStringLiteral("%1%").arg(value));
}

void tst_RecorderAudioWidget::repeatedValueOnlyRewritesLabel()
{
    RecorderAudioWidget w;
    auto *label = child<QLabel>(w, "volumeLabel");
    QSignalSpy spy(&w, &RecorderAudioWidget::volumeChanged);
    label->setText(QStringLiteral("stale"));
    // Calls the slot directly because the slider would not emit for an unchanged 100. The stale
    // text proves the label is rewritten even though no volume signal goes out.
    QVERIFY(QMetaObject::invokeMethod(&w, "onVolumeSliderChanged", Q_ARG(int, 100)));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(label->text(), QStringLiteral("100%"));
}

void tst_RecorderAudioWidget::muteToggles()
{
    RecorderAudioWidget w;
    auto *button = child<QPushButton>(w, "muteButton");
    QSignalSpy spy(&w, &RecorderAudioWidget::mutedChanged);
    button->click();
    button->click();
    // Both signals are there right after the clicks, without the event loop; only the button's
    // text lags behind.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    // A third click leaves the widget muted, so the checks below see the muted state.
    button->click();
    // The button shows the state once the queued refresh has run.
    QTRY_COMPARE(button->text(), QStringLiteral("取消静音"));
    QVERIFY(button->isChecked());
    QVERIFY(w.muted());
}

void tst_RecorderAudioWidget::keyboard()
{
    RecorderAudioWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *slider = child<QSlider>(w, "volumeSlider");
    QSignalSpy volume(&w, &RecorderAudioWidget::volumeChanged);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Left);
    QCOMPARE(volume.count(), 1);
    QCOMPARE(volume.at(0).at(0).toDouble(), 0.99);
    // A page step is ten: from 99 after the left key down to 89.
    QTest::keyClick(slider, Qt::Key_PageDown);
    QCOMPARE(w.volume(), 0.89);

    auto *mute = child<QPushButton>(w, "muteButton");
    QSignalSpy muted(&w, &RecorderAudioWidget::mutedChanged);
    mute->setFocus();
    QTest::keyClick(mute, Qt::Key_Space);
    QCOMPARE(muted.count(), 1);

    QSignalSpy settings(&w, &RecorderAudioWidget::audioSettingsRequested);
    auto *button = child<QPushButton>(w, "settingsButton");
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(settings.count(), 1);
}

void tst_RecorderAudioWidget::devicesFromSoundServer()
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("PULSE_SERVER is not set (no PulseAudio for this run)");
    RecorderAudioWidget w;
    auto *combo = child<QComboBox>(w, "deviceCombo");
    QVERIFY(combo->count() >= 1);
    // The server's default source is chosen first.
    QVERIFY(!w.currentDevice().isEmpty());
    QCOMPARE(w.currentDevice(), combo->currentText());
    QVERIFY(!w.currentSourceName().isEmpty());
    // The first group is greedy, so a device name that itself contains a bar is still captured
    // whole, up to the last separator before the rate.
    const QRegularExpression tip(QStringLiteral("^(.+) \\| (\\d+)Hz (\\d+)ch (\\d+)bit$"));
    const auto match = tip.match(child<QLabel>(w, "deviceInfo")->toolTip());
    QVERIFY2(match.hasMatch(), qPrintable(child<QLabel>(w, "deviceInfo")->toolTip()));
    QCOMPARE(match.captured(1), w.currentDevice());
    // Only lower bounds are checked, since the format depends on the server's default source.
    QVERIFY(match.captured(2).toInt() >= 8000);
    QVERIFY(match.captured(3).toInt() >= 1);
    QVERIFY(match.captured(4).toInt() >= 8);

    // The monitor of the null sink is there; choosing it reports it.
    const int monitor = combo->findData(QStringLiteral("ci_null.monitor"), Qt::UserRole);
    // findData gives -1 when the source is missing, and selecting that would merely clear the
    // combo box.
    QVERIFY(monitor >= 0);
    QSignalSpy changed(&w, &RecorderAudioWidget::deviceChanged);
    // Clearing the selection first guarantees a change even if the monitor was already current.
    // That accounts for the two reports: one for no device, one for the monitor.
    combo->setCurrentIndex(-1);
    combo->setCurrentIndex(monitor);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.last().at(0).toString(), combo->itemText(monitor));
    QCOMPARE(w.currentDevice(), combo->itemText(monitor));
    QCOMPARE(w.currentSourceName(), QStringLiteral("ci_null.monitor"));

    // A reload keeps the chosen source and reports nothing.
    changed.clear();
    w.reloadDevices();
    QCOMPARE(w.currentSourceName(), QStringLiteral("ci_null.monitor"));
    QCOMPARE(changed.count(), 0);
}

void tst_RecorderAudioWidget::noServerSaysSo()
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse.sock");
    RecorderAudioWidget w;
    // The variable is restored before the first check, because a failing QCOMPARE returns at once
    // and would leave the dead address to later tests. An empty saved value is treated as unset.
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
    auto *combo = child<QComboBox>(w, "deviceCombo");
    QCOMPARE(combo->count(), 0);
    QCOMPARE(combo->placeholderText(), QStringLiteral("无音频设备"));
    // Only the start is compared; the rest of the message may vary.
    QVERIFY2(combo->toolTip().startsWith(QStringLiteral("无音频设备: PulseAudio")), qPrintable(combo->toolTip()));
    QCOMPARE(child<QLabel>(w, "deviceInfo")->toolTip(), QStringLiteral("无音频设备"));
    QCOMPARE(w.currentDevice(), QString());
}

void tst_RecorderAudioWidget::emptyDeviceTooltip()
{
    RecorderAudioWidget w;
    QSignalSpy changed(&w, &RecorderAudioWidget::deviceChanged);
    // An empty name is still reported as a change, while the tooltip falls back to the text for no
    // device.
    QVERIFY(QMetaObject::invokeMethod(&w, "onDeviceComboChanged", Q_ARG(QString, QString())));
    QCOMPARE(child<QLabel>(w, "deviceInfo")->toolTip(), QStringLiteral("无音频设备"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QString());
}

void tst_RecorderAudioWidget::settingsButton()
{
    RecorderAudioWidget w;
    QSignalSpy settings(&w, &RecorderAudioWidget::audioSettingsRequested);
    QSignalSpy volume(&w, &RecorderAudioWidget::volumeChanged);
    QSignalSpy muted(&w, &RecorderAudioWidget::mutedChanged);
    child<QPushButton>(w, "settingsButton")->click();
    QCOMPARE(settings.count(), 1);
    // Counts cannot be negative, so a sum of zero means neither signal was emitted.
    QCOMPARE(volume.count() + muted.count(), 0);
}

#include "tests/recorder/RecorderUiTestMain.h"
LC_RECORDER_UI_TEST_MAIN(tst_RecorderAudioWidget)
#include "tst_RecorderAudioWidget.moc"
