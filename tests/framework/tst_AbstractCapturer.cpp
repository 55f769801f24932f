/*
 * Exercises the AbstractCapturer base class through a small concrete capturer that needs no real
 * device. The tests call the lifecycle methods on their own thread while the base class repeats
 * step() on a capture thread, where each successful step makes a frame and passes it to
 * onFrameCaptured. Values that cross between the threads are therefore atomic. Statistics tests
 * deliver frames directly and shift the base class's clocks through age() instead of waiting. Log
 * messages are compared word for word, so rewording one in the capturer breaks a test here.
 */
#include "framework/capture/AbstractCapturer.h"

#include "framework/ErrorCode.h"
#include "framework/LogCapture.h"

#include <QTest>

#include <atomic>

using namespace av::capture;
using namespace std::chrono_literals;

namespace {

// capturerType is left for each test to set, because initialize() accepts only Screen.
struct TestVideoParams : CapturerParams {
    TestVideoParams() { mediaType = static_cast<int>(av::MediaType::Video); }
    int width = 16;
    int height = 16;
};

// The pixels are left unwritten, since the tests look only at sizes and counts. Null means the
// buffer could not be allocated.
av::AVFramePtr makeVideoFrame(int w = 16, int h = 16)
{
    av::AVFramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    return frame;
}

av::AVFramePtr makeAudioFrame()
{
    av::AVFramePtr frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = 256;
    frame->sample_rate = 48000;
    av_channel_layout_default(&frame->ch_layout, 2);
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    return frame;
}

// A capturer whose "device" makes 16x16 frames at a steady pace on the
// capture thread; steps can be told to fail.
class TestCapturer : public AbstractCapturer {
public:
    // The capture thread uses this class's members and overrides, so it has to be joined here,
    // before they are destroyed and the base destructor runs.
    ~TestCapturer() override { close(); }

    int initialize(const CapturerParams& params) override
    {
        // Asked first, so that a refused call leaves the stored parameters of a running capturer
        // untouched.
        const int allowed = checkInitializeAllowed();
        if (allowed != av::Success)
            return allowed;
        // The cast gives null for any other parameter type, which keeps the unchecked cast in
        // validateParams() away from a wrong object.
        const auto* own = dynamic_cast<const TestVideoParams*>(&params);
        if (params.mediaType != static_cast<int>(av::MediaType::Video) || !own) {
            av::utils::Logger::instance().error("参数媒体类型不是视频");
            return av::InvalidParameter;
        }
        params_ = *own;
        if (!validateParams(params_))
            return av::InvalidParameter;
        if (params_.capturerType != static_cast<int>(CapturerType::Screen))
            return av::UnsupportedOperation;
        deviceOpen_ = true;
        setState(CapturerState::Initialized);
        return av::Success;
    }
    int start() override
    {
        // The lambda runs on the capture thread. The first two texts are logged when that thread
        // starts and ends; the third is the message reported for a failing step.
        return startCaptureThread([this] { return step(); }, {"test thread started", "test thread exited", "test step failed"}, 5ms);
    }
    int stop() override
    {
        // Succeeds in every state: without a running thread the state stays as it was, as the
        // "stop on initialized" row expects.
        stopCaptureThread();
        return av::Success;
    }
    int pause() override { return pauseCapture(); }
    int resume() override { return resumeCapture(); }
    int reset() override { return resetCapture(); }
    int close() override
    {
        // Once the thread is joined, no step is in flight when the device flag and the state
        // change. The destructor runs this again after an explicit close().
        stopCaptureThread();
        deviceOpen_ = false;
        setState(CapturerState::Idle);
        return av::Success;
    }
    std::vector<std::string> getAvailableDevices() override { return {"test"}; }
    std::string getCurrentDevice() const override { return params_.deviceName; }
    bool validateParams(const CapturerParams& params) override
    {
        // The caller must pass a TestVideoParams, as nothing is checked at this cast.
        const auto& p = static_cast<const TestVideoParams&>(params);
        return p.width > 0 && p.height > 0;
    }

    // Runs the frame path on the caller's thread, so counts are exact and no capture thread is
    // needed.
    void deliver(const av::AVFramePtr& frame) { onFrameCaptured(frame); }
    // Moves the time of the last frame and the start of the frame-rate window into the past. The
    // two are independent, and 0ns leaves one where it is.
    void age(std::chrono::nanoseconds lastFrame, std::chrono::nanoseconds window)
    {
        rewindLastFrameTime(lastFrame);
        rewindFpsWindow(window);
    }
    void changeState(CapturerState s) { setState(s); }

    std::atomic<int> steps{0};
    std::atomic<bool> failSteps{false};
    std::atomic<int> pauses{0};        // times the thread parked
    std::atomic<int> stepsAtPause{-1}; // steps taken when it last parked

protected:
    bool isDeviceOpen() const override { return deviceOpen_; }
    void onCapturePaused() override
    {
        // Stored before the counter goes up: a test waits for pauses to change and then reads
        // stepsAtPause, which could still be -1 in the other order.
        stepsAtPause = steps.load();
        ++pauses;
    }

private:
    int step()
    {
        // Failed steps count too, so steps matches framesCaptured only while failSteps is off.
        ++steps;
        // Stands in for the device's own pacing.
        std::this_thread::sleep_for(1ms);
        if (failSteps)
            return av::DeviceNotFound;
        auto frame = makeVideoFrame(params_.width, params_.height);
        onFrameCaptured(frame);
        return av::Success;
    }

    // Written by initialize() on the owner's thread and read by step() on the capture thread; the
    // two do not meet because initialize() is refused while running.
    TestVideoParams params_;
    bool deviceOpen_ = false; // owner's thread only
};

} // namespace

class tst_AbstractCapturer : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a _data slot with the test of the same name and runs that test once for each
    // row.
    void transitions_data();
    void transitions();
    void refusedStartIsLogged();
    void framesFlowAndStopJoins();
    void pausedCapturerReadsNothing();
    void failedStepsAreReportedAndCaptureGoesOn();
    void emptyFrameIsIgnored();
    void byteCount_data();
    void byteCount();
    void meanInterval_data();
    void meanInterval();
    void framesPerSecondWindow();
    void resetStatistics();
    void setStateLogsOnlyChanges();
    void lifetimeLines();
};

void tst_AbstractCapturer::transitions_data()
{
    // Results: 0 is success and 11 is InvalidState. States: 0 Idle, 1 Initialized, 2 Running, 3
    // Stopped. So "start=11:3" expects a refused start that leaves the capturer Stopped.
    QTest::addColumn<QString>("script"); // op=result:state ...

    QTest::newRow("new capturer refuses start") << "start=11:0";
    QTest::newRow("stop on idle") << "stop=0:0";
    QTest::newRow("stop on initialized") << "init=0:1 stop=0:1";
    QTest::newRow("stop twice") << "init=0:1 start=0:2 stop=0:3 stop=0:3";
    QTest::newRow("stopped needs reset") << "init=0:1 start=0:2 stop=0:3 start=11:3 reset=0:1 start=0:2 stop=0:3";
    QTest::newRow("pause when not running") << "init=0:1 pause=11:1 resume=11:1";
    // Pausing has no state of its own: the capturer stays in 2, and repeating either call
    // succeeds.
    QTest::newRow("pause and resume repeat") << "init=0:1 start=0:2 pause=0:2 pause=0:2 resume=0:2 resume=0:2 stop=0:3";
    QTest::newRow("stop while paused") << "init=0:1 start=0:2 pause=0:2 stop=0:3";
    QTest::newRow("reset running") << "init=0:1 start=0:2 reset=0:1";
    QTest::newRow("reset without device") << "reset=11:0";
    QTest::newRow("initialize twice") << "init=0:1 init=11:1";
    QTest::newRow("initialize while running") << "init=0:1 start=0:2 init=11:2 stop=0:3";
    QTest::newRow("close then initialize") << "init=0:1 start=0:2 close=0:0 init=0:1 start=0:2 close=0:0";
    QTest::newRow("closed refuses start and reset") << "init=0:1 close=0:0 start=11:0 reset=11:0";
}

void tst_AbstractCapturer::transitions()
{
    QFETCH(QString, script);
    TestCapturer capturer;
    QCOMPARE(capturer.state(), CapturerState::Idle);
    for (const QString& step : script.split(' ')) {
        const QString op = step.section('=', 0, 0);
        // For "stop=0:3" the part after '=' is "0:3", which splits at the colon into result 0 and
        // state 3.
        const int expectedResult = step.section('=', 1).section(':', 0, 0).toInt();
        const int expectedState = step.section(':', 1).toInt();
        int result = -1;
        if (op == "init") {
            TestVideoParams p;
            p.capturerType = static_cast<int>(CapturerType::Screen);
            result = capturer.initialize(p);
        } else if (op == "start") {
            result = capturer.start();
        } else if (op == "stop") {
            result = capturer.stop();
        } else if (op == "pause") {
            result = capturer.pause();
        } else if (op == "resume") {
            result = capturer.resume();
        } else if (op == "reset") {
            result = capturer.reset();
        } else if (op == "close") {
            result = capturer.close();
        } else {
            // QFAIL leaves the function, so a misspelt op fails its row instead of being skipped.
            QFAIL(qPrintable("unknown op " + op));
        }
        QVERIFY2(result == expectedResult, qPrintable(QStringLiteral("%1 gave %2").arg(step).arg(result)));
        QVERIFY2(int(capturer.state()) == expectedState,
                 qPrintable(QStringLiteral("%1 left state %2").arg(step).arg(int(capturer.state()))));
    }
    // Matters for the row that stops while paused: the pause flag must not outlast the Running
    // state.
    QVERIFY(!capturer.isPaused() || capturer.state() == CapturerState::Running);
}

void tst_AbstractCapturer::refusedStartIsLogged()
{
    LogCapture log(av::utils::INFO);
    TestCapturer capturer;
    QCOMPARE(capturer.start(), int(av::InvalidState));
    QCOMPARE(log.count("采集器状态无效，无法启动"), 1);
}

void tst_AbstractCapturer::framesFlowAndStopJoins()
{
    LogCapture log(av::utils::INFO);
    TestCapturer capturer;
    TestVideoParams p;
    p.capturerType = static_cast<int>(CapturerType::Screen);
    QCOMPARE(capturer.initialize(p), 0);
    std::atomic<int> received{0};
    std::atomic<bool> planesOk{true};
    // Set before start(), so the capture thread does not read it during the assignment. It runs on
    // that thread and only records what it sees; a QVERIFY inside would return from the lambda,
    // not from the test.
    capturer.frameCallback = [&](const av::AVFramePtr& frame) {
        if (!frame || frame->width != 16)
            planesOk = false;
        ++received;
    };
    QCOMPARE(capturer.start(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(received.load() >= 5, 5000);
    QCOMPARE(capturer.stop(), 0);
    const int afterStop = received.load();
    QVERIFY(planesOk.load());
    // Joined: nothing arrives after stop returned.
    QCOMPARE(received.load(), afterStop);
    // Each counted frame must have reached the callback once.
    QCOMPARE(capturer.getStatistics().framesCaptured, uint64_t(afterStop));
    QCOMPARE(log.count("test thread started"), 1);
    QCOMPARE(log.count("test thread exited"), 1);
    QCOMPARE(log.count("采集器状态变更: 1 -> 2"), 1);
    QCOMPARE(log.count("采集器状态变更: 2 -> 3"), 1);
}

// A pause parks the capture thread: the step in flight ends, no other one
// starts until resume, and the thread waits rather than spinning.
void tst_AbstractCapturer::pausedCapturerReadsNothing()
{
    TestCapturer capturer;
    TestVideoParams p;
    p.capturerType = static_cast<int>(CapturerType::Screen);
    QCOMPARE(capturer.initialize(p), 0);
    QCOMPARE(capturer.start(), 0);
    // Two steps show that the loop is turning before it is paused.
    QTRY_VERIFY_WITH_TIMEOUT(capturer.steps.load() >= 2, 5000);
    QCOMPARE(capturer.pauses.load(), 0);

    QCOMPARE(capturer.pause(), 0);
    // pause() may return while a step is still running, so the test waits for the thread's own
    // report that it has parked.
    QTRY_COMPARE_WITH_TIMEOUT(capturer.pauses.load(), 1, 5000);
    const int atPause = capturer.stepsAtPause.load();
    QVERIFY(capturer.isPaused());
    QCOMPARE(capturer.steps.load(), atPause);
    // No step fails here, so every step up to the pause delivered one frame.
    QCOMPARE(capturer.getStatistics().framesCaptured, uint64_t(atPause));

    QCOMPARE(capturer.resume(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(capturer.steps.load() > atPause, 5000);
    // Still one: resuming must not make the thread park again.
    QCOMPARE(capturer.pauses.load(), 1);
    QCOMPARE(capturer.stop(), 0);
}

void tst_AbstractCapturer::failedStepsAreReportedAndCaptureGoesOn()
{
    LogCapture log(av::utils::INFO);
    TestCapturer capturer;
    TestVideoParams p;
    p.capturerType = static_cast<int>(CapturerType::Screen);
    QCOMPARE(capturer.initialize(p), 0);
    std::atomic<int> errors{0};
    std::atomic<int> lastCode{0};
    capturer.errorCallback = [&](int code, const std::string& message) {
        // Stored before the counter goes up, so a test that has seen errors rise finds a code
        // already set.
        lastCode = code;
        if (message == "test step failed")
            ++errors;
    };
    // Switched on before start(), so that the very first step fails.
    capturer.failSteps = true;
    QCOMPARE(capturer.start(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(errors.load() >= 3, 5000);
    QCOMPARE(lastCode.load(), int(av::DeviceNotFound));
    // A failing step is reported but must not move the state.
    QCOMPARE(capturer.state(), CapturerState::Running);
    capturer.failSteps = false;
    // A failing step returns before it makes a frame, so new frames prove that the same thread
    // recovered without a restart.
    QTRY_VERIFY_WITH_TIMEOUT(capturer.getStatistics().framesCaptured >= 2, 5000);
    QCOMPARE(capturer.stop(), 0);
    QVERIFY(capturer.getStatistics().errorCount >= 3);
    // The 22 in the text is the numeric value of DeviceNotFound, the code that step() returns.
    QVERIFY(log.count("采集器错误: 22 - test step failed") >= 3);
}

void tst_AbstractCapturer::emptyFrameIsIgnored()
{
    LogCapture log(av::utils::INFO);
    TestCapturer capturer;
    bool called = false;
    capturer.frameCallback = [&](const av::AVFramePtr&) { called = true; };
    capturer.deliver(av::AVFramePtr());
    QVERIFY(!called);
    QCOMPARE(capturer.getStatistics().framesCaptured, uint64_t(0));
    QCOMPARE(log.count("采集到空帧"), 1);
    // Index 0 works because the capturer's construction line is DEBUG and is filtered out at the
    // INFO level set above.
    QCOMPARE(log.lines()[0].level, int(av::utils::WARN));
}

void tst_AbstractCapturer::byteCount_data()
{
    QTest::addColumn<bool>("audio");
    QTest::newRow("video planes") << false;
    QTest::newRow("audio counts nothing") << true;
}

void tst_AbstractCapturer::byteCount()
{
    QFETCH(bool, audio);
    TestCapturer capturer;
    auto frame = audio ? makeAudioFrame() : makeVideoFrame(32, 8);
    QVERIFY(frame);
    uint64_t expected = 0;
    // Line sizes include padding, and each of the three planes is counted over the frame height of
    // 8: with line sizes 32, 16 and 16 this would be 512.
    if (!audio)
        expected = uint64_t(frame->linesize[0] * 8 + frame->linesize[1] * 8 + frame->linesize[2] * 8);
    // No frame callback: the frame is still counted.
    capturer.deliver(frame);
    const auto stats = capturer.getStatistics();
    QCOMPARE(stats.framesCaptured, uint64_t(1));
    QCOMPARE(stats.bytesCaptured, expected);
}

void tst_AbstractCapturer::meanInterval_data()
{
    QTest::addColumn<int>("firstMs");
    QTest::addColumn<double>("expectedMean");
    QTest::newRow("steady 10 ms") << 10 << 10.0;
    // One interval of 1000 ms and nine of 10 ms make 1090 ms, and over ten frames that is 109.
    QTest::newRow("first after one second") << 1000 << 109.0;
}

void tst_AbstractCapturer::meanInterval()
{
    QFETCH(int, firstMs);
    QFETCH(double, expectedMean);
    TestCapturer capturer;
    auto frame = makeVideoFrame();
    // The first interval counts from construction, then nine 10 ms gaps. The
    // clock is aged instead of waited on; real time between calls adds a
    // little, hence the tolerance.
    capturer.age(std::chrono::milliseconds(firstMs), 0ns);
    capturer.deliver(frame);
    for (int i = 0; i < 9; ++i) {
        capturer.age(10ms, 0ns);
        capturer.deliver(frame);
    }
    const auto stats = capturer.getStatistics();
    QCOMPARE(stats.framesCaptured, uint64_t(10));
    // Elapsed real time can only add to the mean, so the lower bound is exact. The 5 ms above it
    // allow about 50 ms of delay over the ten frames.
    QVERIFY2(stats.averageFrameIntervalMs >= expectedMean && stats.averageFrameIntervalMs < expectedMean + 5.0,
             qPrintable(QString::number(stats.averageFrameIntervalMs)));
}

void tst_AbstractCapturer::framesPerSecondWindow()
{
    TestCapturer capturer;
    auto frame = makeVideoFrame();
    for (int i = 0; i < 29; ++i)
        capturer.deliver(frame);
    // No window has lasted a full second yet, so the rate is still zero.
    QCOMPARE(capturer.getStatistics().currentFps, 0.0);
    capturer.age(0ns, 1000ms);
    capturer.deliver(frame);
    const double fps = capturer.getStatistics().currentFps;
    // The thirtieth frame closes a window of slightly more than one second, so the rate is at most
    // 30; the lower bound tolerates a window of up to 1.2 s.
    QVERIFY2(fps > 25.0 && fps <= 30.0, qPrintable(QString::number(fps)));
    // A new window: the value stays until the next full second.
    capturer.deliver(frame);
    QCOMPARE(capturer.getStatistics().currentFps, fps);
}

void tst_AbstractCapturer::resetStatistics()
{
    LogCapture log(av::utils::DEBUG);
    TestCapturer capturer;
    auto frame = makeVideoFrame();
    capturer.deliver(frame);
    // The new start time may equal this one if both readings fall on the same clock tick, hence >=
    // below.
    const int64_t before = capturer.getStatistics().startTimeNs;
    capturer.resetStatistics();
    const auto stats = capturer.getStatistics();
    QCOMPARE(stats.framesCaptured, uint64_t(0));
    QCOMPARE(stats.bytesCaptured, uint64_t(0));
    QCOMPARE(stats.averageFrameIntervalMs, 0.0);
    QVERIFY(stats.startTimeNs >= before);
    QCOMPARE(log.count("采集器统计信息已重置"), 1);
}

void tst_AbstractCapturer::setStateLogsOnlyChanges()
{
    LogCapture log(av::utils::INFO);
    TestCapturer capturer;
    // A new capturer is already Idle, so this changes nothing and must log nothing.
    capturer.changeState(CapturerState::Idle);
    QCOMPARE(log.countPrefix("采集器状态变更"), 0);
    // setState() takes the jump from Idle straight to Stopped; the order of states is kept by the
    // lifecycle methods.
    capturer.changeState(CapturerState::Stopped);
    capturer.changeState(CapturerState::Stopped);
    QCOMPARE(log.count("采集器状态变更: 0 -> 3"), 1);
    QCOMPARE(log.countPrefix("采集器状态变更"), 1);
}

void tst_AbstractCapturer::lifetimeLines()
{
    LogCapture log(av::utils::DEBUG);
    {
        // The inner scope destroys the capturer while the log is still listening.
        TestCapturer capturer;
        QCOMPARE(log.count("创建抽象采集器"), 1);
        QCOMPARE(log.count("抽象采集器已销毁"), 0);
    }
    QCOMPARE(log.count("抽象采集器已销毁"), 1);
    // The destructor's close() sets Idle on an idle capturer, which is no change, so no state line
    // of a higher level may appear.
    for (const auto& line : log.lines())
        QCOMPARE(line.level, int(av::utils::DEBUG));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_AbstractCapturer)
#include "tst_AbstractCapturer.moc"
