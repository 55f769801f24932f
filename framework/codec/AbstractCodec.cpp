/*
 * Keeps the state, statistics and error reporting that concrete codecs build on, while opening,
 * flushing and closing are left to them. Derived classes move the state through setState, record
 * each result with updateStatistics and announce failures with reportError. State and statistics
 * have separate locks, each released before the other is taken.
 */
#include "framework/codec/AbstractCodec.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"

#include <exception>

namespace av::codec {

namespace {

utils::Logger& logger()
{
    return utils::Logger::instance();
}

} // namespace

AbstractCodec::AbstractCodec(int mediaType, CodecRole role)
    : mediaType_(mediaType)
    , role_(role)
{
    logger().debug("创建{}编解码器, 媒体类型: {}", role == CodecRole::Encoder ? "编码" : "解码", mediaType);
}

// Any state but Initial or Closed, Error included, means that close was not called. The pure
// virtual close cannot be used here because the derived part is already destroyed, hence the
// base's own forceClose. Exceptions are caught, as one leaving a destructor would end the program.
AbstractCodec::~AbstractCodec()
{
    const CodecState current = state();
    if (current != CodecState::Initial && current != CodecState::Closed) {
        logger().warn("编解码器析构时状态不正确，强制关闭");
        try {
            forceClose();
        } catch (const std::exception& e) {
            logger().error("关闭编解码器时发生异常: {}", e.what());
            std::unique_lock<std::shared_mutex> lock(stateLock_);
            state_ = CodecState::Error;
        } catch (...) {
            logger().error("关闭编解码器时发生未知异常");
            std::unique_lock<std::shared_mutex> lock(stateLock_);
            state_ = CodecState::Error;
        }
    }
    logger().debug("编解码器已析构");
}

void AbstractCodec::forceClose()
{
    logger().debug("关闭编解码器");
    {
        std::unique_lock<std::shared_mutex> lock(stateLock_);
        state_ = CodecState::Closed;
    }
    std::lock_guard<std::mutex> lock(codecMutex_);
    codecContext_.reset();
    codec_ = nullptr;
    logger().debug("编解码器已关闭");
}

CodecState AbstractCodec::state() const
{
    std::shared_lock<std::shared_mutex> lock(stateLock_);
    return state_;
}

CodecStatistics AbstractCodec::getStatistics() const
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    return stats_;
}

void AbstractCodec::setState(CodecState newState)
{
    std::unique_lock<std::shared_mutex> lock(stateLock_);
    if (state_ == newState)
        return;
    logger().debug("编解码器状态变更: {} -> {}", static_cast<int>(state_), static_cast<int>(newState));
    state_ = newState;
}

// Both locks are released before the callback runs, so it may read state() and already finds Error
// there.
void AbstractCodec::reportError(int code, const std::string& message)
{
    setState(CodecState::Error);
    {
        std::lock_guard<std::mutex> lock(statsMutex_);
        ++stats_.errorCount;
    }
    const std::string text = message.empty() ? utils::ffmpegErrorString(code) : message;
    logger().error("编解码器错误: {} ({})", text, code);
    if (errorCallback)
        errorCallback(code, text);
}

void AbstractCodec::updateStatistics(bool success, double durationMs, uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    if (!success) {
        ++stats_.framesFailed;
        return;
    }
    stats_.totalBytes += bytes;
    const uint64_t n = stats_.framesProcessed;
    stats_.framesProcessed = n + 1;
    // Running mean over successful frames only: with 2 frames averaging 10 ms, a third of 16 ms
    // gives (16 + 2 * 10) / 3 = 12 ms.
    if (n == 0)
        stats_.averageProcessingTimeMs = durationMs;
    else
        stats_.averageProcessingTimeMs =
            (durationMs + static_cast<double>(n) * stats_.averageProcessingTimeMs) / static_cast<double>(n + 1);
}

void AbstractCodec::setParams(const CodecParams& params)
{
    // Slices the derived record on purpose: the base keeps only the head.
    params_.mediaType = params.mediaType;
    params_.codecName = params.codecName;
    params_.reserved = params.reserved;
}

int AbstractCodec::reset()
{
    logger().debug("重置编解码器");
    const CodecState current = state();
    if (current == CodecState::Initial || current == CodecState::Closed)
        return Success;
    // Flushing comes first: if it fails, the statistics are kept and Ready is not set.
    const int result = flush();
    if (result != 0) {
        logger().error("刷新编解码器失败: {}", result);
        return result;
    }
    {
        std::lock_guard<std::mutex> lock(statsMutex_);
        stats_ = CodecStatistics{};
        logger().debug("统计信息已重置");
    }
    setState(CodecState::Ready);
    return Success;
}

} // namespace av::codec
