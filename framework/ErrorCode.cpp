/*
 * Turns the framework's result codes into text and folds FFmpeg return values into those same
 * codes. The two functions do not call each other and share no changing state. The first looks its
 * text up by position, so it depends on the numbering of ErrorCode. The second goes through a
 * fixed list of cases and logs a warning when none fits.
 */
#include "framework/ErrorCode.h"

#include "framework/logging/Logger.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace av {

std::string errorCodeToString(int code)
{
    // The position is the code: entry 26 is the text of EndOfStream. A text inserted or moved out
    // of order shifts the messages of the codes after it.
    static const char* const texts[] = {
        "成功",
        "无效参数",
        "无效路径",
        "编解码器未找到",
        "编解码器打开失败",
        "编码失败",
        "解码失败",
        "内存分配失败",
        "文件打开失败",
        "文件已存在",
        "文件操作失败",
        "无效状态",
        "未开始",
        "未暂停",
        "已经初始化",
        "未初始化",
        "已经开始",
        "已经暂停",
        "转换失败",
        "格式不支持",
        "不支持的操作",
        "硬件错误",
        "设备未找到",
        "流未找到",
        "流已存在",
        "流创建失败",
        "流结束",
        "线程错误",
        "队列满",
        "同步错误",
        "已存在",
        "未找到",
        "超时",
        "拷贝失败",
        "处理错误",
        "初始化失败",
        "操作失败",
        "未知错误",
    };
    // Catches a wrong number of texts (Unknown is 37, so 38 are needed), but not two texts in the
    // wrong order.
    static_assert(sizeof(texts) / sizeof(texts[0]) == Unknown + 1, "one text per code");
    if (code >= Success && code <= Unknown)
        return texts[code];
    return "未知错误码: " + std::to_string(code);
}

ErrorCode ffmpegErrorToErrorCode(int ffmpegError)
{
    if (ffmpegError >= 0)
        return Success;
    switch (ffmpegError) {
    case AVERROR(EINVAL):
    case AVERROR_INVALIDDATA:
        return InvalidParameter;
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
        return CodecNotFound;
    case AVERROR(ENOMEM):
    case AVERROR_BUFFER_TOO_SMALL:
        return OutOfMemory;
    case AVERROR(EACCES):
        return FileOpenFailed;
    case AVERROR(EIO):
        return FileOperationFailed;
    case AVERROR_INPUT_CHANGED:
    case AVERROR_OUTPUT_CHANGED:
        return UnsupportedFormat;
    case AVERROR(ENOSYS):
    case AVERROR_PATCHWELCOME:
    case AVERROR_EXPERIMENTAL:
        return UnsupportedOperation;
    case AVERROR_STREAM_NOT_FOUND:
        return StreamNotFound;
    case AVERROR_EOF:
        return EndOfStream;
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
    case AVERROR_BSF_NOT_FOUND:
    case AVERROR_PROTOCOL_NOT_FOUND:
        return NotFound;
    // "Try again" becomes an ordinary error code here, so a caller that polls has to test for
    // EAGAIN before folding the value.
    case AVERROR(EAGAIN):
        return ProcessingError;
    case AVERROR(EPIPE):
    case AVERROR_EXTERNAL:
        return OperationFailed;
    case AVERROR_BUG:
    case AVERROR_BUG2:
    case AVERROR_UNKNOWN:
        return Unknown;
    default:
        utils::Logger::instance().warn("未映射的FFmpeg错误码，使用通用错误");
        return Unknown;
    }
}

} // namespace av
