/*
 * Checks the values that a newly built AVSynchronizer and a default SyncClock start with, and that
 * building and destroying the synchronizer logs nothing.
 */
#include "framework/utils/AVSynchronizer.h"

#include "framework/LogCapture.h"

extern "C" {
#include <libavutil/time.h>
}

#include <QTest>

using namespace av::utils;

class tst_AVSynchronizer : public QObject {
    Q_OBJECT

private slots:
    void initialValues();
};

void tst_AVSynchronizer::initialValues()
{
    LogCapture log(DEBUG);
    SyncParams params;
    params.syncMode = 0;
    params.noSyncThreshold = 10.0;
    // Taken on both sides of the construction, in seconds, so each clock's update time can be
    // checked against a range instead of an exact value.
    const double before = double(av_gettime_relative()) / 1e6;
    {
        AVSynchronizer sync(params);
        const double after = double(av_gettime_relative()) / 1e6;
        QCOMPARE(sync.syncMode(), 0);
        // Neither of these two fields was set above, so the defaults of SyncParams must come
        // through unchanged.
        QCOMPARE(sync.params().diffAverageCount, 20);
        QCOMPARE(sync.params().clockSpeedStep, 0.001);
        for (const SyncClock& clock : {sync.audioClock(), sync.videoClock(), sync.externalClock()}) {
            QCOMPARE(clock.serial, 0);
            QCOMPARE(clock.queueSerial, 0);
            QCOMPARE(clock.speed, 1.0);
            QCOMPARE(clock.pts, 0.0);
            QVERIFY(!clock.paused);
            QVERIFY(clock.lastUpdated >= before && clock.lastUpdated <= after);
        }
        QVERIFY(sync.constructedAt() >= sync.externalClock().lastUpdated);
        QVERIFY(sync.constructedAt() <= after);
    }
    // Built and destroyed without a word.
    QVERIFY(log.lines().empty());

    // A clock outside a synchronizer starts at serial -1, unlike the three above, which start at
    // 0.
    const SyncClock fresh;
    QCOMPARE(fresh.serial, -1);
    QCOMPARE(fresh.queueSerial, -1);
}

QTEST_GUILESS_MAIN(tst_AVSynchronizer)
#include "tst_AVSynchronizer.moc"
