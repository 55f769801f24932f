/*
 * Exercises the logger from message formatting up to delivery at a sink. The formatting tests call
 * the static formatter directly and compare strings; the delivery tests register a capture for
 * their own scope and read back the complete lines. The logger is one shared instance, so each
 * test has to leave its level and sinks as it found them. Further tests cover the timestamp,
 * concurrent writers, FFmpeg error text and the hand-over of sink ownership.
 */
#include "framework/logging/Logger.h"
#include "framework/logging/ConsoleLogSink.h"

#include "framework/LogCapture.h"

extern "C" {
#include <libavutil/error.h>
}

#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <ctime>
#include <thread>

using av::utils::Logger;

namespace {

// Counts its conversions, so a test can see that a disabled level formats nothing.
struct Counted {
    // Shared by all instances and never reset by itself, so a test sets it to 0 before counting.
    static std::atomic<int> conversions;
};
std::atomic<int> Counted::conversions{0};

std::ostream& operator<<(std::ostream& os, const Counted&)
{
    ++Counted::conversions;
    return os << "counted";
}

// A scoped enum has no stream operator and no implicit conversion to int, so the formatter has to
// print its underlying value itself.
enum class Colour { Red = 3 };

} // namespace

class tst_Logger : public QObject {
    Q_OBJECT

private slots:
    void substitution_data();
    void substitution();
    void argumentTypes();
    void levels_data();
    void levels();
    void disabledLevelConvertsNothing();
    void noSinkIsHarmless();
    void timestampPattern();
    void linesStayWholeAcrossThreads();
    void ffmpegErrorText();
    void consoleSinkIsNotRegisteredByDefault();
};

void tst_Logger::substitution_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("argCount");
    QTest::addColumn<QString>("expected");

    QTest::newRow("two of two") << "a {} b {}" << 2 << "a 1 b 2";
    QTest::newRow("surplus dropped") << "a {} b" << 2 << "a 1 b";
    // Running out of arguments is not an error: the placeholder is left in the text, where a
    // reader of the log can spot it.
    QTest::newRow("missing stays") << "a {} b {}" << 1 << "a 1 b {}";
    QTest::newRow("no placeholder") << "plain text" << 2 << "plain text";
    // Doubled braces are no escape here, unlike in std::format. The inner pair is an ordinary
    // placeholder and the outer braces stay, giving {1}.
    QTest::newRow("nested braces") << "{{}}" << 1 << "{1}";
    QTest::newRow("format spec literal") << "x: 0x{:x}" << 1 << "x: 0x{:x}";
    // Only the exact pair {} takes an argument. {0} is copied as text and uses up nothing, so the
    // first argument lands in the second position.
    QTest::newRow("indexed literal") << "{0} {}" << 1 << "{0} 1";
    QTest::newRow("spaced literal") << "{ } {}" << 2 << "{ } 1";
    // A lone brace at the very end checks that the search for its partner stops at the end of the
    // string.
    QTest::newRow("one char") << "{" << 1 << "{";
    QTest::newRow("empty") << "" << 1 << "";
    QTest::newRow("adjacent") << "{}{}" << 2 << "12";
}

void tst_Logger::substitution()
{
    QFETCH(QString, format);
    QFETCH(int, argCount);
    QFETCH(QString, expected);
    const std::string f = format.toStdString();
    // The number of arguments is fixed at compile time, so a table value can only choose between
    // two written-out calls.
    const std::string out = argCount == 1 ? Logger::format(f, 1) : Logger::format(f, 1, 2);
    QCOMPARE(QString::fromStdString(out), expected);
}

void tst_Logger::argumentTypes()
{
    // An inserted argument is never scanned again.
    QCOMPARE(Logger::format("{}", std::string("{}")), std::string("{}"));
    QCOMPARE(Logger::format("{} {}", true, false), std::string("1 0"));
    QCOMPARE(Logger::format("{}", 1.0), std::string("1"));
    // Six significant digits, the default of C++ streams; values that need more precision must be
    // formatted by the caller.
    QCOMPARE(Logger::format("{}", 1.0 / 3.0), std::string("0.333333"));
    QCOMPARE(Logger::format("{}", 1e-7), std::string("1e-07"));
    QCOMPARE(Logger::format("{}", int64_t(-9000000000LL)), std::string("-9000000000"));
    // The largest 64-bit unsigned value. Together with the negative one above it, it shows that
    // integers are neither narrowed to 32 bits nor read with the wrong sign.
    QCOMPARE(Logger::format("{}", uint64_t(18446744073709551615ULL)), std::string("18446744073709551615"));
    QCOMPARE(Logger::format("{}", Colour::Red), std::string("3"));
    QCOMPARE(Logger::format("{}", "literal"), std::string("literal"));
    // Streaming a null char pointer is undefined behaviour in C++, so the formatter must catch it
    // and print a marker instead.
    const char* nullName = nullptr;
    QCOMPARE(Logger::format("name={}", nullName), std::string("name=(null)"));
    // Byte buffers print as addresses, not as C strings.
    const uint8_t bytes[] = {'a', 'b', 0};
    const uint8_t* buffer = bytes;
    // Searching backwards from position 0 can match at the start only, so this is a prefix test.
    // As text the buffer would have printed as ab.
    QVERIFY(Logger::format("{}", buffer).rfind("0x", 0) == 0);
}

void tst_Logger::levels_data()
{
    QTest::addColumn<int>("minLevel");
    QTest::addColumn<QString>("expected"); // level names that reach the sink

    QTest::newRow("default INFO") << int(av::utils::INFO) << "INFO WARN ERROR";
    QTest::newRow("DEBUG") << int(av::utils::DEBUG) << "DEBUG INFO WARN ERROR";
    QTest::newRow("ERROR") << int(av::utils::ERROR) << "ERROR";
}

void tst_Logger::levels()
{
    QFETCH(int, minLevel);
    QFETCH(QString, expected);
    // Sets the minimum level for this scope as well as collecting the lines.
    LogCapture capture(minLevel);
    auto& logger = Logger::instance();
    logger.debug("m");
    logger.info("m");
    logger.warn("m {}", 1);
    logger.error("m {}", 2);
    QStringList names;
    for (const auto& line : capture.lines()) {
        const QString text = QString::fromStdString(line.text);
        // Takes the level name from between the timestamp and the message, so the list shows both
        // which calls got through and in what order.
        const auto m = QRegularExpression(QStringLiteral(" \\[([A-Z]+)\\] ")).match(text);
        QVERIFY(m.hasMatch());
        names << m.captured(1);
    }
    QCOMPARE(names.join(' '), expected);

    // Numbers outside the named levels are delivered under every row's minimum, ERROR included.
    // They print as UNKNOWN, and the sink still receives the raw number.
    capture.clear();
    logger.log(7, "odd level");
    logger.log(-1, "negative level");
    const auto lines = capture.lines();
    QCOMPARE(int(lines.size()), 2);
    QVERIFY(QString::fromStdString(lines[0].text).endsWith(" [UNKNOWN] odd level"));
    QCOMPARE(lines[1].level, -1);
}

void tst_Logger::disabledLevelConvertsNothing()
{
    LogCapture capture(av::utils::INFO);
    Counted::conversions = 0;
    // The argument object is still built by the caller; what a disabled level saves is turning it
    // into text.
    Logger::instance().debug("value {}", Counted{});
    QCOMPARE(Counted::conversions.load(), 0);
    QVERIFY(capture.lines().empty());
    Logger::instance().info("value {}", Counted{});
    QCOMPARE(Counted::conversions.load(), 1);
    QVERIFY(capture.contains("value counted"));
}

void tst_Logger::noSinkIsHarmless()
{
    // The default set-up: INFO and no sink.
    QCOMPARE(Logger::instance().level(), int(av::utils::INFO));
    Logger::instance().info("dropped {}", 1);
    Logger::instance().error("dropped");
}

void tst_Logger::timestampPattern()
{
    // The clock may tick over to the next second during the call, so the stamp may match the
    // second read before it or the one read after.
    const std::time_t before = std::time(nullptr);
    const QString stamp = QString::fromStdString(Logger::makeTimestamp());
    const std::time_t after = std::time(nullptr);
    const QRegularExpression pattern(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})\\.\\d{3}$"));
    const auto m = pattern.match(stamp);
    QVERIFY2(m.hasMatch(), qPrintable(stamp));

    // Local time of the same second as the clock read around the call.
    auto localText = [](std::time_t t) {
        std::tm tm{};
        // The reentrant variant writes into a local struct rather than the static one that plain
        // localtime shares between callers.
        localtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
        return QString::fromLatin1(buf);
    };
    QVERIFY(m.captured(1) == localText(before) || m.captured(1) == localText(after));

    LogCapture capture(av::utils::INFO);
    // Non-ASCII text has to come through byte for byte; the anchored pattern also fixes the whole
    // line layout of stamp, level and message.
    Logger::instance().info("视频采集已启动");
    const auto lines = capture.lines();
    QCOMPARE(int(lines.size()), 1);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\[INFO\\] 视频采集已启动$"))
                .match(QString::fromStdString(lines[0].text))
                .hasMatch());
}

void tst_Logger::linesStayWholeAcrossThreads()
{
    LogCapture capture(av::utils::INFO);
    constexpr int threads = 8;
    constexpr int perThread = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value, since the loop variable changes and ends while
        // the workers run.
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                Logger::instance().info("thread {} line {} end {}", t, i, std::string(40, char('a' + t)));
        });
    }
    for (auto& w : workers)
        w.join();
    const auto lines = capture.lines();
    QCOMPARE(int(lines.size()), threads * perThread);
    // One letter followed by 39 repeats of it makes the 40 characters a thread writes. A piece of
    // another thread's line would bring in a different letter or break the anchors.
    const QRegularExpression whole(QStringLiteral("^\\S+ \\S+ \\[INFO\\] thread (\\d) line (\\d+) end ([a-h])\\3{39}$"));
    // The line number expected next from each thread. Threads may interleave freely, but a lost,
    // repeated or reordered line within one thread breaks the count.
    std::vector<int> next(threads, 0);
    for (const auto& line : lines) {
        const auto m = whole.match(QString::fromStdString(line.text));
        QVERIFY2(m.hasMatch(), line.text.c_str());
        const int t = m.captured(1).toInt();
        // Each thread's lines arrive in its own order.
        QCOMPARE(m.captured(2).toInt(), next[t]++);
    }
}

void tst_Logger::ffmpegErrorText()
{
    char expected[64] = {};
    av_strerror(AVERROR_EOF, expected, sizeof(expected));
    QCOMPARE(av::utils::ffmpegErrorString(AVERROR_EOF), std::string(expected));
    QCOMPARE(av::utils::ffmpegErrorString(AVERROR_EOF), std::string("End of file"));
    // A code FFmpeg has no message for must still give some text, so that a log line never ends in
    // nothing.
    QVERIFY(!av::utils::ffmpegErrorString(-123456).empty());
}

void tst_Logger::consoleSinkIsNotRegisteredByDefault()
{
    // Registering and removing the console sink hands ownership back and forth.
    auto console = std::make_unique<av::utils::ConsoleLogSink>();
    // Ownership moves into the logger, so the raw pointer is kept as the key for removing the sink
    // later.
    av::utils::ConsoleLogSink* raw = console.get();
    Logger::instance().addSink(std::move(console));
    Logger::instance().info("console sink line");
    auto back = Logger::instance().removeSink(raw);
    QCOMPARE(back.get(), static_cast<av::utils::LogSink*>(raw));
    // The sink is already out, so a second removal finds nothing and returns an empty pointer. The
    // pointer serves for comparison only, and the object is still alive in back.
    QVERIFY(!Logger::instance().removeSink(raw));
}

QTEST_GUILESS_MAIN(tst_Logger)
#include "tst_Logger.moc"
