/*
 * Exercises the shared codec base classes through a small real PCM encoder and checks return
 * codes, states, statistics and log lines. PcmEncoder supplies open, close, encode and
 * drainPackets, while flush and reset are inherited, so those calls run base code on the encoder's
 * own FFmpeg context. Both sides share the codec state: encode and drainPackets go ahead in Ready
 * or Encoding and otherwise return InvalidState. Longer call sequences are written as short text
 * scripts whose steps give an operation, its result and the state it leaves. Where a test reads
 * the log, its LogCapture is created before the codec, so it also sees construction and outlives
 * destruction.
 */
#include "framework/codec/AbstractEncoder.h"
#include "framework/codec/CodecStateGuard.h"

#include "framework/ErrorCode.h"
#include "framework/LogCapture.h"
#include "framework/MediaType.h"

#include <QTest>

using namespace av::codec;

namespace {

// The defaults match makeSamples(): 48000 Hz, two channels, 16-bit samples. An encoder opened with
// other values would be handed frames that do not fit its context.
struct PcmParams : CodecParams {
    PcmParams() { mediaType = static_cast<int>(av::MediaType::Audio); codecName = "pcm_s16le"; }
    int sampleRate = 48000;
    int channels = 2;
};

// A real FFmpeg PCM encoder behind the base, enough to drive the shared state
// machine, flush and reset.
class PcmEncoder : public AbstractEncoder {
public:
    // Passing false leaves the encoder open when its own destructor ends, so that the base
    // destructor finds it in a live state.
    explicit PcmEncoder(bool closeInDestructor = true)
        : AbstractEncoder(static_cast<int>(av::MediaType::Audio))
        , closeInDestructor_(closeInDestructor)
    {
    }
    ~PcmEncoder() override
    {
        // close() has to run here, while the object is still a PcmEncoder. Once the base
        // destructor runs, a virtual call no longer reaches this class's close().
        if (closeInDestructor_)
            close();
    }

    // Opens from whatever state the encoder is in. Parameters are checked first, so a refused call
    // leaves a running encoder untouched; an encoder that is neither Initial nor Closed is then
    // closed before a new context is built.
    int open(const CodecParams& params) override
    {
        if (!validateParams(params))
            return av::InvalidParameter;
        // The reference form of dynamic_cast throws on a mismatch, but validateParams() has
        // already established the type.
        const auto& own = dynamic_cast<const PcmParams&>(params);
        const CodecState current = state();
        // This must come before the lock below: close() locks the same std::mutex, which one
        // thread may not lock twice.
        if (current != CodecState::Initial && current != CodecState::Closed)
            close();
        std::lock_guard<std::mutex> lock(encoderMutex_);
        codec_ = avcodec_find_encoder_by_name(own.codecName.c_str());
        if (!codec_)
            return av::CodecNotFound;
        codecContext_.reset(avcodec_alloc_context3(codec_));
        codecContext_->sample_fmt = AV_SAMPLE_FMT_S16;
        codecContext_->sample_rate = own.sampleRate;
        codecContext_->time_base = AVRational{1, own.sampleRate};
        // The sample format, rate and channel layout have to be in place before avcodec_open2(),
        // because the PCM encoder is configured from them.
        av_channel_layout_default(&codecContext_->ch_layout, own.channels);
        const int result = avcodec_open2(codecContext_.get(), codec_, nullptr);
        if (result < 0) {
            // Drops the half-prepared context. The state is not advanced, so it stays Initial or
            // Closed and encode() keeps refusing.
            codecContext_.reset();
            return av::CodecOpenFailed;
        }
        setParams(params);
        setState(CodecState::Ready);
        return av::Success;
    }

    // Calling this twice is harmless: in Initial or Closed it returns without changing the state,
    // which is why a script can expect "close=-:4 close=-:4". From Error it does release the
    // context and moves to Closed.
    void close() override
    {
        std::lock_guard<std::mutex> lock(encoderMutex_);
        const CodecState current = state();
        if (current == CodecState::Initial || current == CodecState::Closed)
            return;
        codecContext_.reset();
        codec_ = nullptr;
        setState(CodecState::Closed);
    }

    // Two conditions must hold: the media type is audio and the object really is a PcmParams. A
    // plain CodecParams marked as audio fails the cast and is refused, which is what makes the
    // cast in open() valid.
    bool validateParams(const CodecParams& params) override
    {
        if (params.mediaType != static_cast<int>(av::MediaType::Audio))
            return false;
        return dynamic_cast<const PcmParams*>(&params) != nullptr;
    }

    // Sends one frame, then collects whatever packets are ready and appends them to the caller's
    // vector. A null frame is passed on to FFmpeg as end of stream and counted with 0 bytes.
    int encode(const av::AVFramePtr& frame, PacketVector& packets) override
    {
        std::lock_guard<std::mutex> lock(encoderMutex_);
        const CodecState current = state();
        if (current != CodecState::Ready && current != CodecState::Encoding)
            return av::InvalidState;
        int result = avcodec_send_frame(codecContext_.get(), frame.get());
        if (result < 0) {
            // A refused frame counts as a failure, and the state stays as it was; FFmpeg's own
            // code goes back to the caller.
            updateStatistics(false, 0, 0);
            return result;
        }
        receive(packets);
        // Four bytes per sample is two channels of two bytes, so a 480-sample frame adds 1920
        // bytes. The 0.1 ms is a fixed figure, not a measurement.
        updateStatistics(true, 0.1, frame ? uint64_t(frame->nb_samples) * 4 : 0);
        setState(CodecState::Encoding);
        return av::Success;
    }

    // Collects pending packets without sending anything and without changing the state.
    int drainPackets(PacketVector& packets) override
    {
        std::lock_guard<std::mutex> lock(encoderMutex_);
        const CodecState current = state();
        if (current != CodecState::Ready && current != CodecState::Encoding)
            return av::InvalidState;
        receive(packets);
        return av::Success;
    }

    // A context that was never opened, as if opening had half failed: FFmpeg
    // refuses every call on it.
    void prepareUnopened()
    {
        std::lock_guard<std::mutex> lock(encoderMutex_);
        codec_ = avcodec_find_encoder_by_name("pcm_s16le");
        codecContext_.reset(avcodec_alloc_context3(codec_));
        // Ready is set by hand so that the state check lets a flush through and the refusal comes
        // from FFmpeg itself.
        setState(CodecState::Ready);
    }
    // These four give the tests access to base functions that are called from within a codec.
    void fail(int code, const std::string& message) { reportError(code, message); }
    void count(bool ok, double ms, uint64_t bytes) { updateStatistics(ok, ms, bytes); }
    void force(CodecState s) { setState(s); }
    const CodecParams& kept() const { return params(); }

private:
    // Both callers hold encoderMutex_ already, so this must not lock it again. The loop ends on
    // the first negative code, whether FFmpeg wants more input, has reached the end or has failed;
    // the packet allocated for that last attempt is freed by its smart pointer.
    void receive(PacketVector& packets)
    {
        for (;;) {
            av::AVPacketPtr packet(av_packet_alloc());
            if (avcodec_receive_packet(codecContext_.get(), packet.get()) < 0)
                break;
            packets.push_back(std::move(packet));
        }
    }

    bool closeInDestructor_;
};

// Builds 10 ms of stereo silence: 480 samples at 48000 Hz. Format, sample count and layout must be
// set before av_frame_get_buffer(), which works out the buffer size from them.
av::AVFramePtr makeSamples()
{
    av::AVFramePtr frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = 480;
    frame->sample_rate = 48000;
    av_channel_layout_default(&frame->ch_layout, 2);
    av_frame_get_buffer(frame.get(), 0);
    av_samples_set_silence(frame->data, 0, frame->nb_samples, 2, AV_SAMPLE_FMT_S16);
    return frame;
}

} // namespace

// Qt Test runs the private slots as test functions. A slot ending in _data fills the table for the
// slot of the same name, which then runs once per row.
class tst_AbstractCodec : public QObject {
    Q_OBJECT

private slots:
    void transitions_data();
    void transitions();
    void encodeProducesPackets();
    void resetInErrorStateIsLogged();
    void refusedFlushIsReported();
    void statisticsAverage();
    void reportErrorText_data();
    void reportErrorText();
    void setStateLogsOnlyChanges();
    void stateGuard();
    void destructorForcedClose_data();
    void destructorForcedClose();
    void constructorLine_data();
    void constructorLine();
};

void tst_AbstractCodec::transitions_data()
{
    // The numbers are enum values: states 0 Initial, 1 Ready, 2 Encoding, 4 Closed and 5 Error,
    // and result 11 is InvalidState.
    QTest::addColumn<QString>("script"); // op=result:state; result "-" for operations without one

    QTest::newRow("fresh reset") << "reset=0:0";
    QTest::newRow("encode before open") << "encode=11:0 drain=11:0 flush=11:0";
    QTest::newRow("open encode flush") << "open=0:1 encode=0:2 flush=0:1";
    // The first flush has already ended the stream, yet a second one still counts as success and
    // leaves Ready.
    QTest::newRow("second flush sees EOF") << "open=0:1 flush=0:1 flush=0:1";
    QTest::newRow("reset after encode") << "open=0:1 encode=0:2 reset=0:1";
    // Error refuses encode, flush and reset alike; close is the way out in this row.
    QTest::newRow("error refuses") << "open=0:1 error=-:5 encode=11:5 flush=11:5 reset=11:5 close=-:4";
    QTest::newRow("closed") << "open=0:1 close=-:4 close=-:4 encode=11:4 reset=0:4";
    QTest::newRow("reopen") << "open=0:1 encode=0:2 close=-:4 open=0:1";
    QTest::newRow("open over open") << "open=0:1 encode=0:2 open=0:1";
    // -22 is AVERROR(EINVAL), FFmpeg's answer to a context that was never opened. The refused
    // flush also moves the codec to Error, so the reset after it gives 11.
    QTest::newRow("flush refused by FFmpeg") << "unopened=-:1 flush=-22:5 reset=11:5";
}

void tst_AbstractCodec::transitions()
{
    QFETCH(QString, script);
    // One encoder serves the whole script, so each step starts in the state the previous one left.
    PcmEncoder encoder;
    QCOMPARE(encoder.state(), CodecState::Initial);
    for (const QString& step : script.split(' ')) {
        // For "encode=11:0" this yields op "encode", expected result "11" and expected state 0.
        const QString op = step.section('=', 0, 0);
        const QString expectedResult = step.section('=', 1).section(':', 0, 0);
        const int expectedState = step.section(':', 1).toInt();
        int result = 0;
        PacketVector packets;
        if (op == "open") {
            result = encoder.open(PcmParams());
        } else if (op == "unopened") {
            encoder.prepareUnopened();
        } else if (op == "encode") {
            result = encoder.encode(makeSamples(), packets);
        } else if (op == "drain") {
            result = encoder.drainPackets(packets);
        } else if (op == "flush") {
            result = encoder.flush();
        } else if (op == "reset") {
            result = encoder.reset();
        } else if (op == "close") {
            encoder.close();
        } else if (op == "error") {
            encoder.fail(av::EncodeFailed, "boom");
        } else {
            QFAIL(qPrintable("unknown op " + op));
        }
        // For "error=-:5" the result check is skipped and just the state is compared.
        if (expectedResult != "-")
            QVERIFY2(result == expectedResult.toInt(), qPrintable(QStringLiteral("%1 gave %2").arg(step).arg(result)));
        QVERIFY2(int(encoder.state()) == expectedState,
                 qPrintable(QStringLiteral("%1 left state %2").arg(step).arg(int(encoder.state()))));
    }
}

void tst_AbstractCodec::encodeProducesPackets()
{
    PcmEncoder encoder;
    PcmParams params;
    // A field that open() does not use, set to show that the base keeps the parameters beyond
    // those the encoder reads.
    params.reserved[4] = 9;
    QCOMPARE(encoder.open(params), 0);
    QCOMPARE(encoder.kept().codecName, std::string("pcm_s16le"));
    QCOMPARE(encoder.kept().reserved[4], 9);
    PacketVector packets;
    QCOMPARE(encoder.encode(makeSamples(), packets), 0);
    QCOMPARE(encoder.encode(makeSamples(), packets), 0);
    // encode() appends, so two calls on one vector leave two packets. Each holds 480 samples of 4
    // bytes, 1920 in all.
    QCOMPARE(int(packets.size()), 2);
    QCOMPARE(packets[0]->size, 480 * 4);
    const auto stats = encoder.getStatistics();
    QCOMPARE(stats.framesProcessed, uint64_t(2));
    QCOMPARE(stats.totalBytes, uint64_t(2 * 480 * 4));
    // reset flushes and zeroes the statistics
    QCOMPARE(encoder.reset(), 0);
    QCOMPARE(encoder.getStatistics().framesProcessed, uint64_t(0));
}

void tst_AbstractCodec::resetInErrorStateIsLogged()
{
    LogCapture log(av::utils::DEBUG);
    PcmEncoder encoder;
    QCOMPARE(encoder.open(PcmParams()), 0);
    encoder.fail(av::EncodeFailed, "x");
    QCOMPARE(encoder.reset(), int(av::InvalidState));
    // The refusal inside reset() is logged with its code, 11, and the reset line below is logged
    // all the same.
    QCOMPARE(log.count("刷新编解码器失败: 11"), 1);
    QCOMPARE(log.count("重置编解码器"), 1);
}

// FFmpeg refuses the end-of-stream: the flush fails with FFmpeg's code, logs
// it, and reports it as the codec's error.
void tst_AbstractCodec::refusedFlushIsReported()
{
    LogCapture log(av::utils::INFO);
    PcmEncoder encoder;
    encoder.prepareUnopened();
    int seenCode = 0;
    encoder.errorCallback = [&](int code, const std::string&) { seenCode = code; };
    QCOMPARE(encoder.flush(), AVERROR(EINVAL));
    QCOMPARE(encoder.state(), CodecState::Error);
    QCOMPARE(seenCode, AVERROR(EINVAL));
    // A count of 1 shows that one refused flush is reported once.
    QCOMPARE(encoder.getStatistics().errorCount, uint64_t(1));
    const std::string reason = av::utils::ffmpegErrorString(AVERROR(EINVAL));
    QCOMPARE(log.count("刷新编码器失败: " + reason), 1);
}

void tst_AbstractCodec::statisticsAverage()
{
    PcmEncoder encoder;
    encoder.count(true, 10.0, 100);
    QCOMPARE(encoder.getStatistics().averageProcessingTimeMs, 10.0);
    encoder.count(true, 20.0, 50);
    encoder.count(false, 1000.0, 999);
    const auto stats = encoder.getStatistics();
    // Failed calls stay out of the average and the byte total: (10 + 20) / 2 is 15 and 100 + 50 is
    // 150, with neither the 1000 ms nor the 999 bytes counted.
    QCOMPARE(stats.averageProcessingTimeMs, 15.0);
    QCOMPARE(stats.framesProcessed, uint64_t(2));
    QCOMPARE(stats.framesFailed, uint64_t(1));
    QCOMPARE(stats.totalBytes, uint64_t(150));
}

void tst_AbstractCodec::reportErrorText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");

    // With no message, the text is derived from the error code; with one, the code does not alter
    // it.
    QTest::newRow("empty message gives FFmpeg text") << QString() << int(AVERROR_EOF)
                                                     << QString::fromStdString(av::utils::ffmpegErrorString(AVERROR_EOF));
    QTest::newRow("message unchanged") << QStringLiteral("编码失败") << 5 << QStringLiteral("编码失败");
}

void tst_AbstractCodec::reportErrorText()
{
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, expected);
    LogCapture log(av::utils::INFO);
    PcmEncoder encoder;
    int seenCode = 0;
    std::string seenText;
    encoder.errorCallback = [&](int c, const std::string& t) {
        seenCode = c;
        seenText = t;
    };
    encoder.fail(code, message.toStdString());
    QCOMPARE(seenCode, code);
    QCOMPARE(QString::fromStdString(seenText), expected);
    QCOMPARE(encoder.state(), CodecState::Error);
    QCOMPARE(encoder.getStatistics().errorCount, uint64_t(1));
    // The log line carries the substituted text as well, so callback and log agree.
    QCOMPARE(log.count(av::utils::Logger::format("编解码器错误: {} ({})", expected.toStdString(), code)), 1);
}

void tst_AbstractCodec::setStateLogsOnlyChanges()
{
    LogCapture log(av::utils::DEBUG);
    PcmEncoder encoder;
    // A new encoder is already Initial, so this sets the same state and must log nothing.
    encoder.force(CodecState::Initial);
    QCOMPARE(log.countPrefix("编解码器状态变更"), 0);
    encoder.force(CodecState::Ready);
    encoder.force(CodecState::Ready);
    QCOMPARE(log.count("编解码器状态变更: 0 -> 1"), 1);
    QCOMPARE(log.countPrefix("编解码器状态变更"), 1);
}

void tst_AbstractCodec::stateGuard()
{
    PcmEncoder encoder;
    encoder.force(CodecState::Ready);
    {
        // The second argument is the state to restore when the guard leaves scope, here undoing
        // the change to Encoding.
        CodecStateGuard guard(&encoder, CodecState::Ready);
        encoder.force(CodecState::Encoding);
    }
    QCOMPARE(encoder.state(), CodecState::Ready);
    {
        CodecStateGuard guard(&encoder, CodecState::Ready);
        encoder.force(CodecState::Encoding);
        // After dismiss() the guard restores nothing, so Encoding survives the block.
        guard.dismiss();
    }
    QCOMPARE(encoder.state(), CodecState::Encoding);
    {
        // A guard without a codec must be constructible and destructible without effect.
        CodecStateGuard empty(nullptr, CodecState::Closed);
    }
    // Leaves the encoder Closed, so the close() in its destructor returns early.
    encoder.force(CodecState::Closed);
}

void tst_AbstractCodec::destructorForcedClose_data()
{
    QTest::addColumn<bool>("closeInDestructor");
    QTest::addColumn<int>("warnings");
    QTest::newRow("encoder closes first") << true << 0;
    QTest::newRow("forced close") << false << 1;
}

void tst_AbstractCodec::destructorForcedClose()
{
    QFETCH(bool, closeInDestructor);
    QFETCH(int, warnings);
    LogCapture log(av::utils::DEBUG);
    {
        PcmEncoder encoder(closeInDestructor);
        QCOMPARE(encoder.open(PcmParams()), 0);
        PacketVector packets;
        QCOMPARE(encoder.encode(makeSamples(), packets), 0);
    }
    // The same number fits both lines: a forced close logs the warning and the closed line once
    // each, while an encoder that closed itself logs neither.
    QCOMPARE(log.count("编解码器析构时状态不正确，强制关闭"), warnings);
    QCOMPARE(log.count("编解码器已关闭"), warnings);
    QCOMPARE(log.count("编解码器已析构"), 1);
}

void tst_AbstractCodec::constructorLine_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("mediaType");
    QTest::addColumn<QString>("expected");
    QTest::newRow("encoder") << int(CodecRole::Encoder) << 1 << QStringLiteral("创建编码编解码器, 媒体类型: 1");
    QTest::newRow("decoder") << int(CodecRole::Decoder) << 2 << QStringLiteral("创建解码编解码器, 媒体类型: 2");
}

void tst_AbstractCodec::constructorLine()
{
    QFETCH(int, role);
    QFETCH(int, mediaType);
    QFETCH(QString, expected);
    // The base alone, through a codec that opens nothing.
    class Bare : public AbstractCodec {
    public:
        using AbstractCodec::AbstractCodec;
        // None of these overrides touches the state, so the base destructor has nothing to force
        // closed and logs just its final line.
        int open(const CodecParams&) override { return av::Success; }
        void close() override { }
        int flush() override { return av::Success; }
        bool validateParams(const CodecParams&) override { return true; }
    };
    LogCapture log(av::utils::DEBUG);
    {
        Bare codec(mediaType, static_cast<CodecRole>(role));
        QCOMPARE(codec.mediaType(), mediaType);
    }
    const auto lines = log.lines();
    // One line from the constructor and one from the destructor.
    QCOMPARE(int(lines.size()), 2);
    QCOMPARE(QString::fromStdString(LogCapture::messageOf(lines[0].text)), expected);
    QCOMPARE(LogCapture::messageOf(lines[1].text), std::string("编解码器已析构"));
}

// Generates main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_AbstractCodec)
#include "tst_AbstractCodec.moc"
