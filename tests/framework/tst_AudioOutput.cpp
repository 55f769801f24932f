/*
 * Checks which log line AudioOutput writes when its audio state changes. The table gives a state,
 * a log level and the expected text; the test calls the state handler directly, so no device has
 * to change state.
 */
#include "framework/utils/AudioOutput.h"

#include "framework/LogCapture.h"

#include <QTest>

class tst_AudioOutput : public QObject {
    Q_OBJECT

private slots:
    void stateLines_data();
    void stateLines();
};

// States are stored as int, which needs no extra meta-type, and are cast back for the call. An
// empty text means that no line may appear.
void tst_AudioOutput::stateLines_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("minLevel");
    QTest::addColumn<QString>("expected");

    QTest::newRow("active") << int(QAudio::ActiveState) << int(av::utils::DEBUG) << "Audio output state: Active";
    QTest::newRow("suspended") << int(QAudio::SuspendedState) << int(av::utils::DEBUG) << "Audio output state: Suspended";
    QTest::newRow("stopped") << int(QAudio::StoppedState) << int(av::utils::DEBUG) << "Audio output state: Stopped";
    QTest::newRow("idle") << int(QAudio::IdleState) << int(av::utils::DEBUG) << "Audio output state: Idle";
    QTest::newRow("interrupted") << int(QAudio::InterruptedState) << int(av::utils::DEBUG) << "";
    QTest::newRow("default level hides it") << int(QAudio::ActiveState) << int(av::utils::INFO) << "";
}

void tst_AudioOutput::stateLines()
{
    QFETCH(int, state);
    QFETCH(int, minLevel);
    QFETCH(QString, expected);
    LogCapture log(minLevel);
    av::player::AudioOutput output;
    // The handler is found by name, so renaming it breaks this at run time and not at compile
    // time. The direct connection makes it run before invokeMethod returns, so the log can be read
    // straight away.
    QVERIFY(QMetaObject::invokeMethod(&output, "onStateChanged", Qt::DirectConnection,
                                      Q_ARG(QAudio::State, static_cast<QAudio::State>(state))));
    const auto lines = log.lines();
    if (expected.isEmpty()) {
        QVERIFY(lines.empty());
    } else {
        QCOMPARE(int(lines.size()), 1);
        QCOMPARE(lines[0].level, int(av::utils::DEBUG));
        QCOMPARE(QString::fromStdString(LogCapture::messageOf(lines[0].text)), expected);
    }
}

QTEST_GUILESS_MAIN(tst_AudioOutput)
#include "tst_AudioOutput.moc"
