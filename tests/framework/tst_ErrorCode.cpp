/*
 * Checks the two conversions behind the framework's error reporting: numeric codes into Chinese
 * text, and FFmpeg return values into the framework's own codes. Both are driven by tables: Qt
 * Test runs a slot ending in _data first, then the slot of the same name once per row. The tables
 * hold plain numbers instead of enum names, so renumbering the enum fails here even when the texts
 * are moved along with it.
 */
#include "framework/ErrorCode.h"

#include "framework/LogCapture.h"

extern "C" {
#include <libavutil/error.h>
}

#include <QTest>

#include <cerrno>

class tst_ErrorCode : public QObject {
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void allCodesHaveTheirOwnText();
    void mapping_data();
    void mapping();
};

void tst_ErrorCode::texts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // The length is counted in UTF-8 bytes, three for each Chinese character here. Code 38 gives
    // five characters (15), a colon and a space (2) and two digits (2), so 19.
    QTest::addColumn<int>("bytes");

    QTest::newRow("0") << 0 << QStringLiteral("成功") << 6;
    QTest::newRow("1") << 1 << QStringLiteral("无效参数") << 12;
    QTest::newRow("4") << 4 << QStringLiteral("编解码器打开失败") << 24;
    QTest::newRow("11") << 11 << QStringLiteral("无效状态") << 12;
    QTest::newRow("20") << 20 << QStringLiteral("不支持的操作") << 18;
    QTest::newRow("26") << 26 << QStringLiteral("流结束") << 9;
    QTest::newRow("32") << 32 << QStringLiteral("超时") << 6;
    QTest::newRow("36") << 36 << QStringLiteral("操作失败") << 12;
    QTest::newRow("37") << 37 << QStringLiteral("未知错误") << 12;
    // Numbers outside 0 to 37 still get a text, which carries the value itself. The smallest int
    // has eleven characters, so 15 + 2 + 11 = 28 bytes.
    QTest::newRow("38") << 38 << QStringLiteral("未知错误码: 38") << 19;
    QTest::newRow("-1") << -1 << QStringLiteral("未知错误码: -1") << 19;
    QTest::newRow("min") << std::numeric_limits<int>::min() << QStringLiteral("未知错误码: -2147483648") << 28;
}

void tst_ErrorCode::texts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(int, bytes);
    const std::string out = av::errorCodeToString(code);
    QCOMPARE(QString::fromStdString(out), text);
    QCOMPARE(int(out.size()), bytes);
}

void tst_ErrorCode::allCodesHaveTheirOwnText()
{
    // The position in this list is the code, so the entries must stay in numeric order, and both
    // literals of 38 below change with its length.
    const std::vector<std::string> expected = {
        "成功", "无效参数", "无效路径", "编解码器未找到", "编解码器打开失败", "编码失败", "解码失败",
        "内存分配失败", "文件打开失败", "文件已存在", "文件操作失败", "无效状态", "未开始", "未暂停",
        "已经初始化", "未初始化", "已经开始", "已经暂停", "转换失败", "格式不支持", "不支持的操作",
        "硬件错误", "设备未找到", "流未找到", "流已存在", "流创建失败", "流结束", "线程错误", "队列满",
        "同步错误", "已存在", "未找到", "超时", "拷贝失败", "处理错误", "初始化失败", "操作失败", "未知错误",
    };
    // QCOMPARE leaves the slot on failure, so the loop below does not index past the end of a list
    // that is too short.
    QCOMPARE(int(expected.size()), 38);
    for (int code = 0; code < 38; ++code)
        QCOMPARE(av::errorCodeToString(code), expected[size_t(code)]);
    QCOMPARE(int(av::ErrorCode::Unknown), 37);
    QCOMPARE(int(av::ErrorCode::InvalidState), 11);
}

void tst_ErrorCode::mapping_data()
{
    QTest::addColumn<int>("ffmpegError");
    QTest::addColumn<int>("expected");
    // Tells a chosen 37 from a fallback 37: AVERROR_BUG maps there silently, AVERROR(ENOENT) ends
    // there with a warning.
    QTest::addColumn<bool>("warns");

    QTest::newRow("zero") << 0 << 0 << false;
    // FFmpeg errors are negative, so a positive result has to count as success.
    QTest::newRow("positive") << 5 << 0 << false;
    QTest::newRow("EINVAL") << AVERROR(EINVAL) << 1 << false;
    QTest::newRow("INVALIDDATA") << AVERROR_INVALIDDATA << 1 << false;
    QTest::newRow("ENCODER_NOT_FOUND") << AVERROR_ENCODER_NOT_FOUND << 3 << false;
    QTest::newRow("DECODER_NOT_FOUND") << AVERROR_DECODER_NOT_FOUND << 3 << false;
    QTest::newRow("ENOMEM") << AVERROR(ENOMEM) << 7 << false;
    QTest::newRow("BUFFER_TOO_SMALL") << AVERROR_BUFFER_TOO_SMALL << 7 << false;
    QTest::newRow("EACCES") << AVERROR(EACCES) << 8 << false;
    QTest::newRow("EIO") << AVERROR(EIO) << 10 << false;
    QTest::newRow("INPUT_CHANGED") << AVERROR_INPUT_CHANGED << 19 << false;
    QTest::newRow("OUTPUT_CHANGED") << AVERROR_OUTPUT_CHANGED << 19 << false;
    QTest::newRow("ENOSYS") << AVERROR(ENOSYS) << 20 << false;
    QTest::newRow("PATCHWELCOME") << AVERROR_PATCHWELCOME << 20 << false;
    QTest::newRow("EXPERIMENTAL") << AVERROR_EXPERIMENTAL << 20 << false;
    QTest::newRow("STREAM_NOT_FOUND") << AVERROR_STREAM_NOT_FOUND << 23 << false;
    QTest::newRow("EOF") << AVERROR_EOF << 26 << false;
    QTest::newRow("DEMUXER_NOT_FOUND") << AVERROR_DEMUXER_NOT_FOUND << 31 << false;
    QTest::newRow("MUXER_NOT_FOUND") << AVERROR_MUXER_NOT_FOUND << 31 << false;
    QTest::newRow("BSF_NOT_FOUND") << AVERROR_BSF_NOT_FOUND << 31 << false;
    QTest::newRow("PROTOCOL_NOT_FOUND") << AVERROR_PROTOCOL_NOT_FOUND << 31 << false;
    QTest::newRow("EAGAIN") << AVERROR(EAGAIN) << 34 << false;
    QTest::newRow("EPIPE") << AVERROR(EPIPE) << 36 << false;
    QTest::newRow("EXTERNAL") << AVERROR_EXTERNAL << 36 << false;
    QTest::newRow("BUG") << AVERROR_BUG << 37 << false;
    QTest::newRow("BUG2") << AVERROR_BUG2 << 37 << false;
    QTest::newRow("UNKNOWN") << AVERROR_UNKNOWN << 37 << false;
    QTest::newRow("ENOENT unmapped") << AVERROR(ENOENT) << 37 << true;
    QTest::newRow("-1 unmapped") << -1 << 37 << true;
}

void tst_ErrorCode::mapping()
{
    QFETCH(int, ffmpegError);
    QFETCH(int, expected);
    QFETCH(bool, warns);
    // Has to exist before the conversion runs, because the warning is logged during that call.
    LogCapture capture(av::utils::DEBUG);
    QCOMPARE(int(av::ffmpegErrorToErrorCode(ffmpegError)), expected);
    const auto lines = capture.lines();
    if (warns) {
        QCOMPARE(int(lines.size()), 1);
        QCOMPARE(lines[0].level, int(av::utils::WARN));
        QCOMPARE(LogCapture::messageOf(lines[0].text), std::string("未映射的FFmpeg错误码，使用通用错误"));
    } else {
        // A mapped code must leave nothing in the capture, so a stray message for an ordinary
        // result such as EAGAIN or EOF fails the row.
        QVERIFY(lines.empty());
    }
}

// Supplies main() with a QCoreApplication and no GUI. The .moc include is needed because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_ErrorCode)
#include "tst_ErrorCode.moc"
