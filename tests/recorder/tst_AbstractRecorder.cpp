/*
 * Checks the state, statistics and parameter handling of AbstractRecorder through a small subclass
 * that captures nothing and writes no file. Its control methods only change the state, so what the
 * tests see of timing and counting comes from the base class. Time is simulated by moving the
 * statistics clock back, which keeps the tests short but makes order matter: a clock aged before a
 * switch to Recording is restarted by that switch.
 */
#include "recorder/AbstractRecorder.h"

#include "framework/ErrorCode.h"
#include "framework/LogCapture.h"

#include <QTest>

using namespace av::recorder;
using namespace std::chrono_literals;

namespace {

class TestRecorder : public AbstractRecorder {
public:
    // The 2 is what kind() returns later; VideoParams carries the same number in recorderType.
    TestRecorder()
        : AbstractRecorder(2)
    {
    }
    int initialize(const RecorderParams& params) override
    {
        // Checked before anything is stored, so refused parameters leave the state as it was.
        if (!validateParams(params))
            return av::InvalidParameter;
        setParams(params);
        setState(RecorderState::Initialized);
        return av::Success;
    }
    // Stopped is accepted too, which lets one recorder be started again without a new initialize.
    int start() override { return move({RecorderState::Initialized, RecorderState::Stopped}, RecorderState::Recording); }
    int stop() override { return move({RecorderState::Recording, RecorderState::Paused}, RecorderState::Stopped); }
    int pause() override { return move({RecorderState::Recording}, RecorderState::Paused); }
    int resume() override { return move({RecorderState::Paused}, RecorderState::Recording); }
    void cleanup() override
    {
        // A running recorder passes through Stopped first, so a state callback sees that step
        // before Idle.
        if (state() == RecorderState::Recording || state() == RecorderState::Paused)
            stop();
        setState(RecorderState::Idle);
    }
    bool validateParams(const RecorderParams& params) override
    {
        // Decided by the object's real type, not by recorderType: a plain RecorderParams is
        // refused even with a path set.
        return dynamic_cast<const VideoParams*>(&params) != nullptr && !params.outputPath.empty();
    }

    void frame(bool ok, uint64_t bytes) { updateStatistics(ok, bytes); }
    // The first argument moves back the start of the frame rate window, the second the start of
    // the elapsed time; 0ns leaves that one alone.
    void age(std::chrono::nanoseconds window, std::chrono::nanoseconds start) { rewindStatisticsClock(window, start); }
    // Skips the transition checks of move, so a test can enter a state directly.
    void force(RecorderState s) { setState(s); }
    const RecorderParams& kept() const { return params(); }

    struct VideoParams : RecorderParams {
        VideoParams() { recorderType = 2; }
    };

private:
    // Switches to the target if the current state is one of those listed; otherwise the state
    // stays and InvalidState is returned.
    int move(std::initializer_list<RecorderState> from, RecorderState to)
    {
        for (RecorderState s : from) {
            if (state() == s) {
                setState(to);
                return av::Success;
            }
        }
        return av::InvalidState;
    }
};

} // namespace

// Each test builds its own recorder, so neither state nor clock carries over between them.
class tst_AbstractRecorder : public QObject {
    Q_OBJECT

private slots:
    void sameStateReportedOnce();
    void neverStarted();
    void framesPerSecondWindow_data();
    void framesPerSecondWindow();
    void failedFrames();
    void elapsedByState_data();
    void elapsedByState();
    void resumeRestartsElapsed();
    void resetStatistics();
    void parametersOfAnotherKind();
};

void tst_AbstractRecorder::sameStateReportedOnce()
{
    LogCapture log(av::utils::INFO);
    TestRecorder recorder;
    QList<int> seen;
    recorder.stateCallback = [&](RecorderState s) { seen << int(s); };
    recorder.force(RecorderState::Initialized);
    recorder.force(RecorderState::Initialized);
    QCOMPARE(seen, QList<int>{1});
    QCOMPARE(log.count("Recorder state changed: 0 -> 1"), 1);
    QCOMPARE(log.countPrefix("Recorder state changed"), 1);
    recorder.force(RecorderState::Idle);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(seen, (QList<int>{1, 0}));
}

void tst_AbstractRecorder::neverStarted()
{
    TestRecorder recorder;
    // Five seconds are put on the clock, yet elapsed time must stay 0 because the recorder is
    // still Idle.
    recorder.age(0ns, 5s);
    const auto stats = recorder.getStatistics();
    QCOMPARE(stats.elapsedSeconds, 0.0);
    QCOMPARE(stats.currentFps, 0.0);
    QCOMPARE(stats.framesProcessed, uint64_t(0));
}

void tst_AbstractRecorder::framesPerSecondWindow_data()
{
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<double>("expectedFps");
    QTest::newRow("one second") << 1000 << 30.0;
    QTest::newRow("one and a half") << 1500 << 20.0;
}

void tst_AbstractRecorder::framesPerSecondWindow()
{
    QFETCH(int, windowMs);
    QFETCH(double, expectedFps);
    TestRecorder recorder;
    // These frames arrive well within one second, so no rate is worked out yet. The frame after
    // the ageing is the 30th: 30 over 1 s gives 30, over 1.5 s gives 20.
    for (int i = 0; i < 29; ++i)
        recorder.frame(true, 100);
    QCOMPARE(recorder.getStatistics().currentFps, 0.0);
    // The window is aged rather than waited for; a millisecond or two of real
    // time may be added, hence the tolerance.
    recorder.age(std::chrono::milliseconds(windowMs), 0ns);
    recorder.frame(true, 100);
    const double fps = recorder.getStatistics().currentFps;
    // Real time can only lengthen the window, so the rate may fall short of the expected value but
    // not exceed it.
    QVERIFY2(fps <= expectedFps && fps > expectedFps * 0.97, qPrintable(QString::number(fps)));
    // A new window started: the next frames do not change the value.
    recorder.frame(true, 100);
    QCOMPARE(recorder.getStatistics().currentFps, fps);
    // 31 successful frames of 100 bytes each.
    QCOMPARE(recorder.getStatistics().totalBytes, uint64_t(3100));
}

void tst_AbstractRecorder::failedFrames()
{
    TestRecorder recorder;
    for (int i = 0; i < 10; ++i)
        recorder.frame(true, 10);
    recorder.frame(false, 1000);
    auto stats = recorder.getStatistics();
    QCOMPARE(stats.framesFailed, uint64_t(1));
    QCOMPARE(stats.framesProcessed, uint64_t(10));
    QCOMPARE(stats.totalBytes, uint64_t(100));
    // The window test also runs on a failed frame, counting only successes.
    recorder.age(1000ms, 0ns);
    recorder.frame(false, 1000);
    stats = recorder.getStatistics();
    // Ten successes over one second give 10; counting the two failures as well would give 12.
    QVERIFY2(stats.currentFps <= 10.0 && stats.currentFps > 9.7, qPrintable(QString::number(stats.currentFps)));
}

void tst_AbstractRecorder::elapsedByState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("counts");
    QTest::newRow("idle") << int(RecorderState::Idle) << false;
    QTest::newRow("initialized") << int(RecorderState::Initialized) << false;
    QTest::newRow("recording") << int(RecorderState::Recording) << true;
    QTest::newRow("paused") << int(RecorderState::Paused) << true;
    QTest::newRow("stopped") << int(RecorderState::Stopped) << true;
}

void tst_AbstractRecorder::elapsedByState()
{
    QFETCH(int, state);
    QFETCH(bool, counts);
    TestRecorder recorder;
    recorder.force(static_cast<RecorderState>(state));
    // Aged after the state is set, since entering Recording restarts the elapsed time.
    recorder.age(0ns, 2500ms);
    const double elapsed = recorder.getStatistics().elapsedSeconds;
    if (counts)
        QVERIFY2(elapsed >= 2.5 && elapsed < 3.5, qPrintable(QString::number(elapsed)));
    else
        QCOMPARE(elapsed, 0.0);
}

// The subclass does nothing but set the state, so the restart on entering Recording has to come
// from the base class. The limits of 10 s and 5 s lie far enough apart that a slow machine does
// not blur them.
void tst_AbstractRecorder::resumeRestartsElapsed()
{
    TestRecorder recorder;
    TestRecorder::VideoParams params;
    params.outputPath = "/tmp/x.mp4";
    QCOMPARE(recorder.initialize(params), 0);
    QCOMPARE(recorder.start(), 0);
    QCOMPARE(recorder.pause(), 0);
    recorder.age(0ns, 10s);
    QVERIFY(recorder.getStatistics().elapsedSeconds >= 10.0);
    QCOMPARE(recorder.resume(), 0);
    QVERIFY(recorder.getStatistics().elapsedSeconds < 5.0);
    QCOMPARE(recorder.stop(), 0);
    recorder.age(0ns, 10s);
    // Keeps growing after stop.
    QVERIFY(recorder.getStatistics().elapsedSeconds >= 10.0);
    QCOMPARE(recorder.start(), 0);
    QVERIFY(recorder.getStatistics().elapsedSeconds < 5.0);
    recorder.cleanup();
    QCOMPARE(recorder.state(), RecorderState::Idle);
}

void tst_AbstractRecorder::resetStatistics()
{
    TestRecorder recorder;
    recorder.force(RecorderState::Recording);
    for (int i = 0; i < 5; ++i)
        recorder.frame(true, 10);
    recorder.frame(false, 0);
    // Both clocks are made old on purpose: without a restart the elapsed time would be at least 2
    // s, and the next frame would close the window and set a rate.
    recorder.age(2s, 2s);
    recorder.resetStatistics();
    const auto stats = recorder.getStatistics();
    QCOMPARE(stats.framesProcessed, uint64_t(0));
    QCOMPARE(stats.framesFailed, uint64_t(0));
    QCOMPARE(stats.totalBytes, uint64_t(0));
    QVERIFY(stats.elapsedSeconds < 1.0);
    // The window restarted with the reset: one frame now changes nothing.
    recorder.frame(true, 10);
    QCOMPARE(recorder.getStatistics().currentFps, 0.0);
}

void tst_AbstractRecorder::parametersOfAnotherKind()
{
    TestRecorder recorder;
    RecorderParams base;
    base.outputPath = "/tmp/x.mp4";
    // The path is valid here, so the refusal comes from the type alone.
    QCOMPARE(recorder.initialize(base), int(av::InvalidParameter));
    QCOMPARE(recorder.state(), RecorderState::Idle);
    TestRecorder::VideoParams own;
    own.outputPath = "/tmp/y.mkv";
    own.format = "mkv";
    QCOMPARE(recorder.initialize(own), 0);
    QCOMPARE(recorder.kept().outputPath, std::string("/tmp/y.mkv"));
    QCOMPARE(recorder.kept().format, std::string("mkv"));
    QCOMPARE(recorder.kind(), 2);
}

QTEST_GUILESS_MAIN(tst_AbstractRecorder)
#include "tst_AbstractRecorder.moc"
