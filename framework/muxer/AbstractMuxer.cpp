/*
 * Supplies the default behaviour of an output muxer: parameter checks, a stream table, state
 * changes and packet statistics, while writing no output itself. The normal path is initialize,
 * start, packets, stop and close; start needs Initialized, pause needs Running and resume needs
 * Paused. The state is atomic and read without a mutex, whereas the stream table and the
 * statistics have a mutex each. Counting a packet may also trigger the periodic bitrate report.
 */
#include "framework/muxer/AbstractMuxer.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"
#include "framework/muxer/MuxerFormat.h"
#include "framework/utils/SteadyClock.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>

namespace av::muxer {

namespace {

using av::utils::steadyNowNs;


utils::Logger& logger()
{
    return utils::Logger::instance();
}

} // namespace

// Both clocks begin at the same instant, so the first report measures its average and its current
// bitrate over the same span.
AbstractMuxer::AbstractMuxer()
{
    const int64_t now = steadyNowNs();
    stats_.startTime = now;
    lastReportTime_ = now;
    logger().debug("创建抽象复用器");
}

AbstractMuxer::~AbstractMuxer()
{
    // Only the base body: a subclass has already torn down its own output and
    // its overrides must not run on a half-destroyed object.
    stopBase();
    setState(MuxerState::Idle);
    logger().info("抽象复用器已关闭");
    logger().debug("抽象复用器已销毁");
}

// validateParams is virtual, so a subclass's stricter checks run here as well. It comes first:
// refused parameters leave the earlier streams and state as they were, while accepted ones replace
// the whole stream table.
int AbstractMuxer::initialize(const MuxerParams& params)
{
    if (!validateParams(params))
        return InvalidParameter;
    {
        std::lock_guard<std::mutex> lock(streamsMutex_);
        streams_.clear();
        for (const StreamInfo& stream : params.streams) {
            streams_.push_back(stream);
            logger().info("已添加流: 索引={}, 类型={}", stream.index, stream.mediaType);
        }
    }
    setState(MuxerState::Initialized);
    logger().info("抽象复用器初始化完成");
    return Success;
}

int AbstractMuxer::start()
{
    if (state() != MuxerState::Initialized) {
        logger().error("复用器状态无效，无法启动");
        return InvalidState;
    }
    setState(MuxerState::Running);
    logger().info("抽象复用器已启动");
    return Success;
}

// Only Running and Paused become Stopped. From any other state nothing changes and the result is
// still Success, so a repeated stop does no harm and an Error state is not hidden.
int AbstractMuxer::stopBase()
{
    const MuxerState current = state();
    if (current == MuxerState::Running || current == MuxerState::Paused) {
        setState(MuxerState::Stopped);
        logger().info("抽象复用器已停止");
    }
    return Success;
}

int AbstractMuxer::stop()
{
    return stopBase();
}

int AbstractMuxer::pause()
{
    if (state() != MuxerState::Running) {
        logger().error("复用器状态无效，无法暂停");
        return InvalidState;
    }
    setState(MuxerState::Paused);
    logger().info("复用器已暂停");
    return Success;
}

int AbstractMuxer::resume()
{
    if (state() != MuxerState::Paused) {
        logger().error("复用器状态无效，无法恢复");
        return InvalidState;
    }
    setState(MuxerState::Running);
    logger().info("复用器已恢复");
    return Success;
}

// stop is virtual, so a subclass finishes its output before the tables go; if it fails, nothing is
// cleared. Afterwards the state is Initialized with an empty stream table, so streams have to be
// added again before they can be used.
int AbstractMuxer::reset()
{
    const int result = stop();
    if (result != Success)
        return result;
    {
        std::lock_guard<std::mutex> lock(streamsMutex_);
        streams_.clear();
        // Only the pointers are forgotten here; the AVStreams belong to the format context.
        streamMap_.clear();
    }
    resetStatistics();
    setState(MuxerState::Initialized);
    logger().info("复用器已重置");
    return Success;
}

int AbstractMuxer::close()
{
    stop();
    setState(MuxerState::Idle);
    logger().info("抽象复用器已关闭");
    return Success;
}

// The base body only counts the packet; storing or writing it is the subclass's work.
int AbstractMuxer::writePacket(const AVPacketPtr& packet)
{
    if (!packet)
        return InvalidParameter;
    updateStatistics(packet.get());
    return Success;
}

int AbstractMuxer::writeFrame(const AVFramePtr& frame)
{
    if (!frame)
        return InvalidParameter;
    return Success;
}

int AbstractMuxer::flush()
{
    return Success;
}

// The index is the key of the table: adding a second stream with index 0 returns StreamExists and
// leaves the first in place.
int AbstractMuxer::addStream(const StreamInfo& stream)
{
    std::lock_guard<std::mutex> lock(streamsMutex_);
    const auto found = std::find_if(streams_.begin(), streams_.end(),
                                    [&](const StreamInfo& s) { return s.index == stream.index; });
    if (found != streams_.end()) {
        logger().error("流索引 {} 已存在", stream.index);
        return StreamExists;
    }
    streams_.push_back(stream);
    logger().info("已添加流: 索引={}, 类型={}", stream.index, stream.mediaType);
    return Success;
}

int AbstractMuxer::removeStream(int index)
{
    std::lock_guard<std::mutex> lock(streamsMutex_);
    const auto found = std::find_if(streams_.begin(), streams_.end(),
                                    [&](const StreamInfo& s) { return s.index == index; });
    if (found == streams_.end()) {
        logger().error("流索引 {} 不存在", index);
        return StreamNotFound;
    }
    streams_.erase(found);
    // Removed under the same lock as the table entry, so the map does not keep an index that the
    // table has lost.
    streamMap_.erase(index);
    logger().info("已移除流: 索引={}", index);
    return Success;
}

// Returns a copy, so the caller can walk it without holding the lock while streams are added or
// removed.
std::vector<StreamInfo> AbstractMuxer::getStreams() const
{
    std::lock_guard<std::mutex> lock(streamsMutex_);
    return streams_;
}

StreamInfo AbstractMuxer::getStreamInfo(int index) const
{
    std::lock_guard<std::mutex> lock(streamsMutex_);
    for (const StreamInfo& stream : streams_) {
        if (stream.index == index)
            return stream;
    }
    // An unknown index yields a default-constructed StreamInfo rather than an error.
    return StreamInfo{};
}

// Stops at the first failed check, after logging it. Media types other than video and audio are
// checked for their codec ID only.
bool AbstractMuxer::validateParams(const MuxerParams& params)
{
    if (params.outputPath.empty()) {
        logger().error("输出路径不能为空");
        return false;
    }
    if (params.outputFormat.empty()) {
        logger().error("输出格式不能为空");
        return false;
    }
    // FileMuxer::setupOutput maps the name in the same way, so the format tested here is the one
    // opened later.
    const std::string muxerName = muxerFormatName(params.outputFormat);
    if (!av_guess_format(muxerName.c_str(), nullptr, nullptr)) {
        logger().error("不支持的输出格式: {}", params.outputFormat);
        return false;
    }
    if (params.streams.empty()) {
        logger().error("至少需要一个流");
        return false;
    }
    for (const StreamInfo& stream : params.streams) {
        // Zero is FFmpeg's AV_CODEC_ID_NONE.
        if (stream.codecId == 0) {
            logger().error("流 {} 的编解码器ID无效", stream.index);
            return false;
        }
        if (stream.mediaType == AVMEDIA_TYPE_VIDEO) {
            if (stream.width <= 0 || stream.height <= 0) {
                logger().error("视频流 {} 的分辨率无效: {}x{}", stream.index, stream.width, stream.height);
                return false;
            }
            // Both parts must be positive: 30000/1001 passes, 0/1 and 30/0 do not.
            if (stream.frameRate.num <= 0 || stream.frameRate.den <= 0) {
                logger().error("视频流 {} 的帧率无效: {}/{}", stream.index, stream.frameRate.num, stream.frameRate.den);
                return false;
            }
        } else if (stream.mediaType == AVMEDIA_TYPE_AUDIO) {
            if (stream.sampleRate < 1) {
                logger().error("音频流 {} 的采样率无效: {}", stream.index, stream.sampleRate);
                return false;
            }
            if (stream.channels < 1) {
                logger().error("音频流 {} 的声道数无效: {}", stream.index, stream.channels);
                return false;
            }
        }
    }
    if (params.bufferSize <= 0) {
        logger().error("缓冲区大小必须大于0");
        return false;
    }
    if (params.maxDelay < 0) {
        logger().error("最大延迟不能为负数");
        return false;
    }
    return true;
}

int AbstractMuxer::setupOutput()
{
    return Success;
}

int AbstractMuxer::writeHeader()
{
    return Success;
}

int AbstractMuxer::writeTrailer()
{
    return Success;
}

MuxerStatistics AbstractMuxer::getStatistics() const
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    return stats_;
}

void AbstractMuxer::setState(MuxerState newState)
{
    // exchange reads and replaces in one step, so the log names the state that was really
    // replaced, and setting the same state again logs nothing.
    const int old = state_.exchange(static_cast<int>(newState));
    if (old != static_cast<int>(newState))
        logger().debug("复用器状态变更: {} -> {}", old, static_cast<int>(newState));
}

// The state changes first, so the callback already sees Error. The statistics lock is released
// before the callback, which may therefore call getStatistics.
void AbstractMuxer::reportError(int code, const std::string& message)
{
    setState(MuxerState::Error);
    {
        std::lock_guard<std::mutex> lock(statsMutex_);
        ++stats_.errorCount;
    }
    logger().error("复用器错误: {} (代码: {})", message, code);
    if (errorCallback)
        errorCallback(code, message);
}

// Adds the packet to the totals and to its stream's counters, which the map creates at zero on
// first use. At most once a second it also recomputes the bitrates and calls statisticsCallback.
// That is driven by packets alone: with none arriving, no report is made. The callback must not
// call getStatistics, which would lock the mutex already held here.
void AbstractMuxer::updateStatistics(const AVPacket* packet)
{
    if (!packet)
        return;
    std::lock_guard<std::mutex> lock(statsMutex_);
    const int64_t now = steadyNowNs();
    const uint64_t size = packet->size > 0 ? static_cast<uint64_t>(packet->size) : 0;
    ++stats_.totalPackets;
    stats_.totalBytes += size;
    stats_.lastPacketTime = now;
    ++stats_.packetsPerStream[packet->stream_index];
    stats_.bytesPerStream[packet->stream_index] += size;

    const double sinceReport = static_cast<double>(now - lastReportTime_) / 1e9;
    if (sinceReport < 1.0)
        return;
    const double sinceStart = static_cast<double>(now - stats_.startTime) / 1e9;
    if (sinceStart > 0)
        stats_.averageBitrate = static_cast<double>(stats_.totalBytes) * 8.0 / sinceStart;
    if (sinceReport > 0) {
        // Only the bytes since the last report count: 250000 new bytes over 2 s give 250000 * 8 /
        // 2 = 1000000 bit/s.
        stats_.currentBitrate = static_cast<double>(stats_.totalBytes - bytesAtLastReport_) * 8.0 / sinceReport;
        bytesAtLastReport_ = stats_.totalBytes;
    }
    lastReportTime_ = now;
    if (statisticsCallback) {
        MuxerStatistics copy = stats_;
        copy.durationSeconds = sinceStart;
        statisticsCallback(copy);
    }
}

void AbstractMuxer::resetStatistics()
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    const int64_t now = steadyNowNs();
    stats_ = MuxerStatistics{};
    stats_.startTime = now;
    lastReportTime_ = now;
    // Has to return to zero together with totalBytes; the subtraction in updateStatistics is
    // unsigned and would wrap if the old mark stayed above the new total.
    bytesAtLastReport_ = 0;
    logger().debug("复用器统计信息已重置");
}

void AbstractMuxer::addDroppedPacket()
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    ++stats_.droppedPackets;
}

// Moves both times into the past by the same amount: after rewinding by 2 s, the next counted
// packet finds the one-second interval over and reports.
void AbstractMuxer::rewindStatisticsClock(std::chrono::nanoseconds by)
{
    std::lock_guard<std::mutex> lock(statsMutex_);
    stats_.startTime -= by.count();
    lastReportTime_ -= by.count();
}

} // namespace av::muxer
