/*
 * Checks a row in which a mute box, a volume box and a level bar sit together. The mute box
 * decides whether the volume box is enabled and whether volumeScale() gives its value or 0. Every
 * change made here must be announced through SetVolumeScale with the scale then in force.
 */
#include "AvRecorder/AudioRender.h"
#include "AvRecorder/AudioWidget.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QtTest>

class tst_AudioWidget : public QObject
{
    Q_OBJECT
private slots:
    void builtMuted();
    void muteAndVolume();
    void layout();
};

void tst_AudioWidget::builtMuted()
{
    AudioWidget row;
    QVERIFY(row.muteBox()->isChecked());
    QVERIFY(!row.volumeBox()->isEnabled());
    QCOMPARE(row.volumeBox()->value(), 1.0);
    // The volume box still shows 1.0: muting overrides the number without changing it.
    QCOMPARE(row.volumeScale(), 0.0f);
    QCOMPARE(row.muteBox()->text(), QStringLiteral("静音"));
    QVERIFY(row.nameLabel()->text().isEmpty());
}

void tst_AudioWidget::muteAndVolume()
{
    AudioWidget row;
    QSignalSpy spy(&row, &AudioWidget::SetVolumeScale);
    row.muteBox()->setChecked(false);
    // takeFirst() empties the spy after each step, so a count of 1 means one signal for that step,
    // not a running total.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.takeFirst().first().toFloat(), 1.0f);
    QVERIFY(row.volumeBox()->isEnabled());

    row.volumeBox()->setValue(2.5);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.takeFirst().first().toFloat(), 2.5f);
    QCOMPARE(row.volumeScale(), 2.5f);

    // By keyboard: Space on the focused box mutes again.
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    row.muteBox()->setFocus();
    QTest::keyClick(row.muteBox(), Qt::Key_Space);
    QCOMPARE(spy.size(), 1);
    // Muting sends 0, not the 2.5 still set before it.
    QCOMPARE(spy.takeFirst().first().toFloat(), 0.0f);
    QVERIFY(!row.volumeBox()->isEnabled());
}

void tst_AudioWidget::layout()
{
    AudioWidget row;
    QCOMPARE(row.render()->maximumHeight(), 14);
    QCOMPARE(row.render()->minimumWidth(), 60);
    QCOMPARE(row.volumeBox()->maximum(), 99.99);
    QCOMPARE(row.volumeBox()->maximumWidth(), 48);
    QCOMPARE(row.sizePolicy().verticalPolicy(), QSizePolicy::Maximum);
    // Name, bar, mute box, "调幅:", volume.
    QCOMPARE(row.layout()->count(), 5);
    // Items count from 0, so a widget inserted ahead of the bar or the label shifts these
    // positions.
    QCOMPARE(row.layout()->itemAt(1)->widget(), row.render());
    QCOMPARE(qobject_cast<QLabel *>(row.layout()->itemAt(3)->widget())->text(), QStringLiteral("调幅:"));
}

QTEST_MAIN(tst_AudioWidget)
#include "tst_AudioWidget.moc"
