#pragma once

#include <QElapsedTimer>
#include <QtTest>

// Records until the recorder has run `seconds` by its own clock, then stops;
// `wall` gets the wall time between start and stop. Check
// QTest::currentTestFailed() after the call.
template <typename Recorder>
void recordFor(Recorder& recorder, double seconds, double* wall)
{
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(recorder.start(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.getStatistics().elapsedSeconds >= seconds, int(seconds * 1000) + 30000);
    *wall = timer.elapsed() / 1000.0;
    QCOMPARE(recorder.stop(), 0);
}
