/*
 * Writes encoded packets to a file through libavformat, with a background thread between the
 * caller and the disk. writePacket queues a reference; writeThread takes it off, routePacket finds
 * its stream and starts a new segment when one is due, and writePacketToOutput rescales the
 * timestamps and hands the packet to FFmpeg. start opens the output and writes the header before
 * the thread exists; stop joins the thread before the flush and the trailer, so queued packets go
 * first. outputError_ keeps the first failure and decides whether closing an MP4 or MOV file
 * checks it for a torn end.
 */
#include "framework/muxer/FileMuxer.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"
#include "framework/muxer/MuxerFormat.h"
#include "framework/utils/SteadyClock.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace av::muxer {

namespace {

using av::utils::steadyNowNs;

utils::Logger& logger()
{
    return utils::Logger::instance();
}

bool isIsoMediaFormat(const char* name)
{
    return std::strcmp(name, "mp4") == 0 || std::strcmp(name, "mov") == 0;
}

// Where an MP4/MOV file must be cut so that it opens: a file cut short inside
// a box other than the media data (a fragment's index, say) does not open at
// all, while one cut short inside its media data plays up to there. The
// start of such a box, or -1 when the file opens as it is.
int64_t unreadableTailAt(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::error_code error;
    const std::uintmax_t end = fs::file_size(path, error);
    if (!file || error)
        return -1;
    std::uintmax_t at = 0;
    while (at < end) {
        // Room for the longest header read here: a 4-byte size, a 4-byte type and, for large
        // boxes, an 8-byte size.
        unsigned char head[16] = {};
        file.seekg(static_cast<std::streamoff>(at));
        file.read(reinterpret_cast<char*>(head), sizeof head);
        const std::streamsize got = file.gcount();
        // A 16-byte read close to the end of the file sets the stream's fail bit; without clearing
        // it the next seek would fail, although the 8 bytes needed may have arrived.
        file.clear();
        // Too short even for a size and a type: the box header itself is torn, so the cut goes in
        // front of it.
        if (got < 8)
            return static_cast<int64_t>(at);
        std::uintmax_t size = 0;
        // Box sizes are big-endian: the bytes 00 00 01 00 give 256.
        for (int i = 0; i < 4; ++i)
            size = size << 8 | head[i];
        // A size of 1 means that the real size is in the 64-bit field after the type.
        if (size == 1 && got == 16) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | head[i];
        }
        if (size == 0) // to the end of the file
            return -1;
        // A size below 8 could not cover its own header. Otherwise the box runs past the end: in a
        // file of 1000 bytes, a box at 900 with size 200 would end at 1100. If it is "mdat" the
        // file is left alone, otherwise the answer is 900.
        if (size < 8 || at + size > end)
            return std::memcmp(head + 4, "mdat", 4) == 0 ? -1 : static_cast<int64_t>(at);
        at += size;
    }
    return -1;
}


// A stream the container cannot describe without the codec's extradata is
// refused up front: written anyway, it gives a file no player opens while
// every call reports success.
bool lacksNeededExtradata(const std::string& format, const StreamInfo& stream)
{
    // The encoder's own parameters take precedence over the plain codec ID, the same choice
    // createStream makes.
    const int codecId = stream.codecParameters ? stream.codecParameters->codec_id : stream.codecId;
    if (!streamNeedsExtradata(format, codecId))
        return false;
    // A stream described without codecParameters counts as lacking extradata too, since
    // createStream would have none to copy.
    if (stream.codecParameters && stream.codecParameters->extradata_size > 0)
        return false;
    logger().error("流 {} 缺少编解码器扩展数据(extradata)，{} 无法写入: {}", stream.index,
                   avcodec_get_name(static_cast<AVCodecID>(codecId)), format);
    return true;
}

} // namespace

FileMuxer::FileMuxer()
    : lastFlushNs_(steadyNowNs())
{
    logger().debug("创建文件复用器");
}

FileMuxer::~FileMuxer()
{
    // Has to run while the members still exist: it joins the write thread, and destroying a
    // std::thread that is still joinable ends the program.
    close();
    logger().debug("文件复用器已销毁");
}

// Doubles each percent sign so that formatSegmentName gives it back as plain text: "100%.mp4"
// becomes "100%%.mp4" and ends as "100%.mp4" again.
std::string FileMuxer::escapePattern(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

// Expands the pattern by hand instead of passing it to printf, so an unexpected "%s" is just
// copied. Only the first number placeholder is replaced; later ones stay as text, and "%%" becomes
// one percent sign. With "%03d", 7 gives "007" and 1234 gives "1234", because the width pads but
// does not cut.
std::string FileMuxer::formatSegmentName(const std::string& pattern, int number)
{
    std::string out;
    bool substituted = false;
    for (std::string::size_type i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        if (pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (substituted) {
            out += c;
            continue;
        }
        // %[0][width](d|i|u)
        std::string::size_type j = i + 1;
        const bool zeroPad = pattern[j] == '0';
        if (zeroPad)
            ++j;
        int width = 0;
        // Reading stops once the width reaches 100, so it cannot exceed 999 or overflow. A further
        // digit then fails the letter test below and the placeholder is copied as text.
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        if (j < pattern.size() && (pattern[j] == 'd' || pattern[j] == 'i' || pattern[j] == 'u')) {
            std::string digits = std::to_string(number);
            if (static_cast<int>(digits.size()) < width)
                digits.insert(0, static_cast<std::string::size_type>(width) - digits.size(), zeroPad ? '0' : ' ');
            out += digits;
            substituted = true;
            // Leaves i on the conversion letter; the loop's own increment steps past it.
            i = j;
        } else {
            // Only the percent sign is copied here; the characters after it follow in the next
            // rounds.
            out += c;
        }
    }
    return out;
}

// Adds the file-specific limits to the base checks. Zero is allowed for segmentDuration and
// maxFileSize and switches that limit off in rotationDue, but flushInterval must be positive.
// Parameters of another type pass here and are refused by initialize.
bool FileMuxer::validateParams(const MuxerParams& params)
{
    if (!AbstractMuxer::validateParams(params))
        return false;
    if (params.type != 0)
        return true;
    const auto* own = dynamic_cast<const FileMuxerParams*>(&params);
    if (!own)
        return true;
    if (own->segmentDuration < 0) {
        logger().error("分段时长不能为负数");
        return false;
    }
    if (own->maxFileSize < 0) {
        logger().error("最大文件大小不能为负数");
        return false;
    }
    if (own->flushInterval <= 0) {
        logger().error("刷新间隔必须大于0");
        return false;
    }
    for (const StreamInfo& stream : own->streams) {
        if (lacksNeededExtradata(own->outputFormat, stream))
            return false;
    }
    return true;
}

int FileMuxer::initialize(const MuxerParams& params)
{
    if (params.type != 0) {
        logger().error("参数类型不是文件复用器");
        return InvalidParameter;
    }
    if (!validateParams(params))
        return InvalidParameter;
    const auto* own = dynamic_cast<const FileMuxerParams*>(&params);
    if (!own) {
        logger().error("参数类型转换失败: {}", "not FileMuxerParams");
        return InvalidParameter;
    }
    // A muxer re-initialised while its write thread lives is closed first,
    // so the thread never reads parameters being replaced.
    if (writeThread_.joinable() || formatContext_)
        close();
    params_ = *own;

    // Fills the stream table and sets Initialized. It calls the virtual validateParams, so the
    // checks above run a second time.
    const int base = AbstractMuxer::initialize(params);
    if (base != Success)
        return base;

    currentPath_ = params_.filePath.empty() ? params_.outputPath : params_.filePath;
    // Number 0 stands for the first file, which keeps the given name; rotateSegment increments
    // before it builds a name, so the first generated one carries 1.
    segmentNumber_ = 0;
    const int prepared = prepareOutputPath(currentPath_);
    if (prepared != Success)
        return prepared;

    segmenting_ = params_.enableSegmentation;
    // For "/out/clip.mp4" the default pattern is "/out/clip_%03d.mp4", so the file after the first
    // is "/out/clip_001.mp4".
    if (segmenting_ && params_.segmentPattern.empty()) {
        // Beside the first file, with the user's name taken literally.
        const fs::path path(currentPath_);
        const std::string name = escapePattern(path.stem().string()) + "_%03d" + escapePattern(path.extension().string());
        params_.segmentPattern = path.has_parent_path() ? escapePattern(path.parent_path().string()) + "/" + name : name;
    }
    {
        std::lock_guard<std::mutex> lock(streamsMutex_);
        // Worked out afresh from the new table; rotationDue uses it to decide whether a segment
        // has to wait for a key frame.
        hasVideoStream_ = false;
        for (const StreamInfo& stream : streams_)
            hasVideoStream_ = hasVideoStream_ || stream.mediaType == AVMEDIA_TYPE_VIDEO;
    }
    logger().info("文件复用器初始化成功: {}", currentPath_);
    return Success;
}

// Creates missing parent directories, and turns filesystem exceptions into InvalidPath so that
// none reaches the caller. A missing extension is only a warning, because the container is chosen
// from outputFormat.
int FileMuxer::prepareOutputPath(const std::string& path)
{
    if (path.empty()) {
        logger().error("文件路径不能为空");
        return InvalidParameter;
    }
    try {
        const fs::path p(path);
        const fs::path parent = p.parent_path();
        if (!parent.empty() && !fs::exists(parent))
            fs::create_directories(parent);
        if (!p.has_extension())
            logger().warn("文件没有扩展名，可能导致格式检测问题");
    } catch (const std::exception& e) {
        logger().error("文件路径验证失败: {}", e.what());
        return InvalidPath;
    }
    return Success;
}

// Allowed only before start, because the header written there fixes the set of streams. The
// extradata check is repeated here since streams added this way did not pass through
// validateParams.
int FileMuxer::addStream(const StreamInfo& stream)
{
    if (state() != MuxerState::Initialized) {
        logger().error("只能在初始化状态下添加流");
        return InvalidState;
    }
    if (lacksNeededExtradata(params_.outputFormat, stream))
        return InvalidParameter;
    std::lock_guard<std::mutex> lock(streamsMutex_);
    for (const StreamInfo& existing : streams_) {
        if (existing.index == stream.index) {
            logger().error("流索引 {} 已存在", stream.index);
            return StreamExists;
        }
    }
    streams_.push_back(stream);
    hasVideoStream_ = hasVideoStream_ || stream.mediaType == AVMEDIA_TYPE_VIDEO;
    logger().info("已添加流: 索引={}, 类型={}, 编解码器={}", stream.index, stream.mediaType, stream.codecName);
    return Success;
}

int FileMuxer::start()
{
    if (state() != MuxerState::Initialized) {
        logger().error("复用器状态无效，无法启动");
        return InvalidState;
    }
    // Left by a reset after a write failure: end the old thread, drop what it
    // had not written (its streams are gone) and finish the old file.
    clearQueue();
    // On a first start this and its neighbours find no thread and no context and do nothing.
    stopWriteThread();
    writeTrailer();
    closeOutputFile();

    // Cleared only after the old file is closed, because closeOutputFile consults it to decide
    // whether that file needs its end cut.
    outputError_ = 0;
    int result = setupOutput();
    if (result == Success)
        result = writeHeader();
    if (result != Success) {
        // Nothing stays open after a failed start; a retry starts clean.
        closeOutputFile();
        outputError_ = 0;
        return result;
    }
    // stopWriteThread above left this true; without the reset the new thread would leave its loop
    // at once.
    stopRequested_ = false;
    // Set before the thread exists: from then on only the write thread
    // touches the segment clock.
    segmentStartNs_ = steadyNowNs();
    try {
        writeThread_ = std::thread(&FileMuxer::writeThread, this);
    } catch (const std::exception& e) {
        logger().error("启动写入线程失败: {}", e.what());
        return ThreadError;
    }
    // From here on writePacket accepts packets; the header is written and the thread is there to
    // take them.
    setState(MuxerState::Running);
    logger().info("文件复用器已启动");
    return Success;
}

// Builds the context, its streams and metadata, all of which must be in place before writeHeader.
// The file is opened last, so a stream that cannot be created fails before an existing file is
// touched.
int FileMuxer::setupOutput()
{
    AVFormatContext* context = nullptr;
    const std::string format = muxerFormatName(params_.outputFormat);
    const int result = avformat_alloc_output_context2(&context, nullptr, format.empty() ? nullptr : format.c_str(),
                                                      currentPath_.c_str());
    if (result < 0 || !context) {
        logger().error("分配输出格式上下文失败: {}", utils::ffmpegErrorString(result));
        return result < 0 ? result : OutOfMemory;
    }
    // Owned from this point, so an early return below leaves nothing loose: closeOutputFile frees
    // the context. The raw pointer stays valid for the rest of the method.
    formatContext_.reset(context);
    headerWritten_ = false;
    if (!context->oformat) {
        logger().error("无法确定输出格式");
        return UnsupportedFormat;
    }
    logger().info("输出格式: {} ({})", context->oformat->name, context->oformat->long_name);
    const int streams = setupStreams();
    if (streams != Success)
        return streams;
    for (const auto& entry : params_.metadata)
        av_dict_set(&context->metadata, entry.first.c_str(), entry.second.c_str(), 0);
    return openOutputFile();
}

// Runs for the first file and again for each segment, because a new context needs new AVStreams.
// Both maps are keyed by the caller's index, which need not match FFmpeg's: streams 5 and 9 become
// AVStreams 0 and 1.
int FileMuxer::setupStreams()
{
    std::lock_guard<std::mutex> lock(streamsMutex_);
    streamMap_.clear();
    routes_.clear();
    for (const StreamInfo& info : streams_) {
        AVStream* stream = createStream(info);
        if (!stream) {
            logger().error("创建流失败: 索引={}", info.index);
            return StreamCreateFailed;
        }
        streamMap_[info.index] = stream;
        StreamRoute route;
        // A time base with a zero or negative part cannot be used for rescaling, so such a stream
        // is taken to count in milliseconds.
        route.sourceTimeBase = info.timeBase.num > 0 && info.timeBase.den > 0 ? info.timeBase : AVRational{1, 1000};
        route.mediaType = info.mediaType;
        routes_[info.index] = route;
    }
    logger().info("已设置 {} 个流", streams_.size());
    return Success;
}

AVStream* FileMuxer::createStream(const StreamInfo& info)
{
    if (!formatContext_)
        return nullptr;
    AVStream* stream = avformat_new_stream(formatContext_.get(), nullptr);
    if (!stream) {
        logger().error("创建新流失败");
        return nullptr;
    }
    stream->id = info.index;
    // Only a request to the container, which settles the final value when the header is written.
    stream->time_base = info.timeBase;
    AVCodecParameters* par = stream->codecpar;
    if (info.codecParameters) {
        // The opened encoder's own description: extradata (SPS/PPS, the AAC
        // configuration) travels with it.
        if (avcodec_parameters_copy(par, info.codecParameters.get()) < 0)
            return nullptr;
        // A tag kept from elsewhere may not suit this container; zero lets the muxer pick its own.
        par->codec_tag = 0;
    } else {
        par->codec_id = static_cast<AVCodecID>(info.codecId);
        par->codec_type = info.mediaType == AVMEDIA_TYPE_VIDEO ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        if (info.mediaType == AVMEDIA_TYPE_VIDEO) {
            par->width = info.width;
            par->height = info.height;
            par->format = info.pixelFormat;
            par->bit_rate = info.bitRate;
        } else if (info.mediaType == AVMEDIA_TYPE_AUDIO) {
            par->sample_rate = info.sampleRate;
            av_channel_layout_copy(&par->ch_layout, &info.channelLayout);
            par->format = info.sampleFormat;
            par->bit_rate = info.bitRate;
        }
    }
    if (info.mediaType == AVMEDIA_TYPE_VIDEO) {
        stream->avg_frame_rate = info.frameRate;
        stream->r_frame_rate = info.frameRate;
    }
    logger().info("创建流成功: 索引={}, 类型={}", info.index, info.mediaType);
    return stream;
}

int FileMuxer::openOutputFile()
{
    if (!formatContext_)
        return InvalidState;
    std::error_code error;
    const bool exists = fs::exists(fs::path(currentPath_), error);
    if (error) {
        logger().error("文件路径验证失败: {}", error.message());
        return InvalidPath;
    }
    // Applies to each later segment as well as the first file, so a rotation can also fail with
    // FileExists.
    if (!params_.overwrite && exists) {
        logger().error("文件已存在且不允许覆盖: {}", currentPath_);
        return FileExists;
    }
    // Formats with AVFMT_NOFILE do their own I/O and must not be given an open file here.
    if (!(formatContext_->oformat->flags & AVFMT_NOFILE)) {
        const int result = avio_open(&formatContext_->pb, currentPath_.c_str(), AVIO_FLAG_WRITE);
        if (result < 0) {
            logger().error("打开输出文件失败: {} ({})", utils::ffmpegErrorString(result), currentPath_);
            return result;
        }
    }
    // The size limit counts per file, so the counter starts again with each one opened.
    segmentBytes_ = 0;
    logger().info("输出文件已打开: {}", currentPath_);
    return Success;
}

int FileMuxer::writeHeader()
{
    if (!formatContext_) {
        logger().error("格式上下文未初始化");
        return InvalidState;
    }
    AVDictionary* raw = nullptr;
    for (const auto& entry : params_.formatOptions)
        av_dict_set(&raw, entry.first.c_str(), entry.second.c_str(), 0);
    // Set after formatOptions, so a non-zero movFlags replaces a "movflags" entry given there.
    if (params_.movFlags != 0)
        av_dict_set_int(&raw, "movflags", params_.movFlags, 0);
    const int result = avformat_write_header(formatContext_.get(), &raw);
    // FFmpeg takes out the options it recognised and leaves the rest in the dictionary, which has
    // to be freed on success and failure alike.
    av_dict_free(&raw);
    if (result < 0) {
        logger().error("写入文件头失败: {}", utils::ffmpegErrorString(result));
        return result;
    }
    // Opens the way for packets and for the trailer; both test this flag under outputMutex_.
    headerWritten_ = true;
    logger().info("文件头已写入");
    return Success;
}

// Success means queued, not written: a later write failure shows up through reportError and the
// Error state. A full queue returns QueueFull at once and counts a dropped packet; a caller that
// would rather wait can use waitForRoom first. While paused, packets are refused with
// InvalidState.
int FileMuxer::writePacket(const AVPacketPtr& packet)
{
    if (!packet) {
        logger().error("包指针为空");
        return InvalidParameter;
    }
    if (state() != MuxerState::Running) {
        logger().error("复用器未启动，无法写入包");
        return InvalidState;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (static_cast<int>(queue_.size()) >= kMaxQueuedPackets) {
            logger().warn("包队列已满，丢弃包");
            addDroppedPacket();
            return QueueFull;
        }
    }
    AVPacketPtr reference(av_packet_alloc());
    if (!reference) {
        logger().error("分配包内存失败");
        return OutOfMemory;
    }
    // The queue gets its own packet, so the caller may release or reuse theirs, and the timestamps
    // and stream index rewritten by the write thread do not show up in it.
    const int result = av_packet_ref(reference.get(), packet.get());
    if (result < 0) {
        logger().error("复制包失败: {}", utils::ffmpegErrorString(result));
        return result;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(std::move(reference));
    }
    queueCondition_.notify_one();
    return Success;
}

// True only when the queue has room. A stop request or a state other than Running also ends the
// wait, so the size is tested again, still under the lock, to tell room from those cases.
bool FileMuxer::waitForRoom(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(queueMutex_);
    return roomCondition_.wait_for(lock, timeout, [this] {
        return static_cast<int>(queue_.size()) < kMaxQueuedPackets || stopRequested_ || state() != MuxerState::Running;
    }) && static_cast<int>(queue_.size()) < kMaxQueuedPackets;
}

void FileMuxer::writeThread()
{
    logger().info("写入线程已启动");
    try {
        while (!stopRequested_) {
            AVPacketPtr packet;
            {
                std::unique_lock<std::mutex> lock(queueMutex_);
                queueCondition_.wait(lock, [this] { return !queue_.empty() || stopRequested_; });
                // Awake with nothing queued means that a stop was requested.
                if (queue_.empty())
                    break;
                packet = std::move(queue_.front());
                queue_.pop_front();
            }
            // Sent after the queue lock is released, so a woken waiter does not block on it
            // straight away.
            roomCondition_.notify_all();
            const int result = routePacket(packet.get());
            // A failure does not end the thread: it goes on to the next packet. reportError sets
            // Error, and from then on writePacket refuses new packets.
            if (result != Success) {
                noteOutputError(result);
                reportError(result, "写入包失败");
            }
        }
        // Everything queued before stop reaches the file before the trailer.
        for (;;) {
            AVPacketPtr packet;
            {
                std::lock_guard<std::mutex> lock(queueMutex_);
                if (queue_.empty())
                    break;
                packet = std::move(queue_.front());
                queue_.pop_front();
            }
            // While draining, a failure is only recorded: the state and errorCallback stay
            // untouched, and the remaining packets are still tried.
            noteOutputError(routePacket(packet.get()));
        }
    } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the whole program, so it becomes a
        // recorded error instead.
        noteOutputError(ThreadError);
        reportError(ThreadError, e.what());
    }
    logger().info("写入线程已退出");
}

// Either limit makes a rotation due, but with video it then waits for a key frame: with a 10 s
// limit and key frames at 8 s and 12 s, the new file starts at 12 s. Time is measured on the
// steady clock since the segment was opened, not from packet timestamps.
bool FileMuxer::rotationDue(const AVPacket* packet, const StreamRoute& route) const
{
    if (!segmenting_)
        return false;
    const bool timeUp = params_.segmentDuration > 0
        && steadyNowNs() - segmentStartNs_ >= static_cast<int64_t>(params_.segmentDuration) * 1000000000LL;
    // Counts packet payload already written, without container overhead, so the finished file can
    // be larger than the limit.
    const bool sizeUp = params_.maxFileSize > 0 && segmentBytes_ >= params_.maxFileSize;
    if (!timeUp && !sizeUp)
        return false;
    // A new segment begins with a video key frame, so that each file plays
    // from its start; sound-only outputs rotate at once.
    if (!hasVideoStream_)
        return true;
    return route.mediaType == AVMEDIA_TYPE_VIDEO && (packet->flags & AV_PKT_FLAG_KEY);
}

// Decides on rotation before writing, so the key frame that triggers a new segment is the first
// packet in it. The route is copied and the lock released first: rotateSegment leads to
// setupStreams, which locks streamsMutex_ itself and would deadlock.
int FileMuxer::routePacket(AVPacket* packet)
{
    if (!packet || !formatContext_)
        return InvalidParameter;
    StreamRoute route;
    {
        std::lock_guard<std::mutex> lock(streamsMutex_);
        const auto found = routes_.find(packet->stream_index);
        // Closing a file empties streamMap_ but leaves routes_ filled, so an index must be in
        // both.
        if (found == routes_.end() || streamMap_.find(packet->stream_index) == streamMap_.end()) {
            logger().error("未找到流索引: {}", packet->stream_index);
            return StreamNotFound;
        }
        route = found->second;
    }
    if (rotationDue(packet, route)) {
        const int result = rotateSegment();
        if (result != Success)
            return result;
    }
    return writePacketToOutput(packet);
}

// Looks the AVStream up after any rotation, since that replaces it. Timestamps then move from the
// caller's time base to the container's: a pts of 3 in 1/30 becomes 1536 in 1/15360, both 0.1 s.
int FileMuxer::writePacketToOutput(AVPacket* packet)
{
    // Index and size are saved now because av_interleaved_write_frame takes over the packet's
    // contents and leaves it blank.
    const int index = packet->stream_index;
    const int size = packet->size;
    AVStream* stream = nullptr;
    AVRational source{1, 1000};
    {
        std::lock_guard<std::mutex> lock(streamsMutex_);
        const auto found = streamMap_.find(index);
        if (found == streamMap_.end()) {
            logger().error("未找到流索引: {}", index);
            return StreamNotFound;
        }
        stream = found->second;
        source = routes_[index].sourceTimeBase;
    }
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (!formatContext_)
        return InvalidParameter;
    // After a failed rotation the context may have no open file and no header.
    if (!headerWritten_)
        return InvalidState;
    // The container may have replaced the requested time base at its header
    // (mp4 turns 1/30 into 1/15360).
    av_packet_rescale_ts(packet, source, stream->time_base);
    // FFmpeg numbers its streams itself, so the caller's index is replaced.
    packet->stream_index = stream->index;
    const int result = av_interleaved_write_frame(formatContext_.get(), packet);
    if (result < 0) {
        logger().error("写入包失败: {}", utils::ffmpegErrorString(result));
        return result;
    }
    // Carries just the saved size and index into the statistics, which are therefore keyed by the
    // caller's stream index and not by FFmpeg's.
    AVPacket noted{};
    noted.size = size;
    noted.stream_index = index;
    updateStatistics(&noted);
    segmentBytes_ += size;
    // Checked only after a successful write, so the interval, in seconds, is a minimum: with no
    // packets there is no automatic flush.
    if (!params_.manualFlush && steadyNowNs() - lastFlushNs_ >= static_cast<int64_t>(params_.flushInterval) * 1000000000LL)
        flushOutput();
    return Success;
}

int FileMuxer::flush()
{
    if (!formatContext_)
        return Success;
    std::lock_guard<std::mutex> lock(outputMutex_);
    return flushOutput();
}

// Expects outputMutex_ to be held by the caller, as flush and writePacketToOutput do; locking it
// here would deadlock. The muxer's own buffer is emptied first, then the I/O buffer that receives
// it.
int FileMuxer::flushOutput()
{
    if (!formatContext_)
        return Success;
    if (headerWritten_) {
        // A null packet asks the muxer to write out what it buffers internally.
        const int result = av_write_frame(formatContext_.get(), nullptr);
        if (result < 0) {
            logger().error("刷新复用器失败: {}", utils::ffmpegErrorString(result));
            noteOutputError(result);
            return result;
        }
    }
    if (formatContext_->pb) {
        avio_flush(formatContext_->pb);
        // avio_flush returns nothing, so a failed disk write can be seen only in the I/O context's
        // error field.
        noteOutputError(formatContext_->pb->error);
    }
    lastFlushNs_ = steadyNowNs();
    logger().debug("复用器已刷新");
    return Success;
}

// Runs on the write thread, between two packets. The old file is finished and closed before
// currentPath_ changes, because closeOutputFile may still have to cut the file under that path. If
// any step fails, headerWritten_ is false, so packets that follow are refused instead of written
// to a half-open output.
int FileMuxer::rotateSegment()
{
    if (!segmenting_)
        return Success;
    int result = writeTrailer();
    if (result != Success)
        return result;
    closeOutputFile();
    ++segmentNumber_;
    currentPath_ = makeSegmentPath(segmentNumber_);
    result = setupOutput();
    if (result != Success)
        return result;
    result = writeHeader();
    if (result != Success)
        return result;
    segmentStartNs_ = steadyNowNs();
    logger().info("创建新段: {}", currentPath_);
    return Success;
}

std::string FileMuxer::makeSegmentPath(int number) const
{
    return formatSegmentName(params_.segmentPattern, number);
}

void FileMuxer::stopWriteThread()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Set under the queue lock, so it cannot fall between a waiter's test and its sleep, where
        // the wake-up would be lost.
        stopRequested_ = true;
    }
    queueCondition_.notify_all();
    // Producers blocked in waitForRoom must wake as well; they then return without waiting out
    // their timeout.
    roomCondition_.notify_all();
    // A thread that was never started or is already joined is not joinable, so the method can be
    // called repeatedly.
    if (writeThread_.joinable())
        writeThread_.join();
}

// Acts only from Running or Paused. The thread is joined first: it drains the queue before it
// ends, and after that nothing writes behind the trailer. The file stays open until close, and a
// failed trailer is logged and noted while the result remains Success.
int FileMuxer::stop()
{
    const MuxerState current = state();
    if (current != MuxerState::Running && current != MuxerState::Paused)
        return Success;
    stopWriteThread();
    flush();
    const int trailer = writeTrailer();
    if (trailer != Success)
        logger().error("写入文件尾失败: {}", trailer);
    setState(MuxerState::Stopped);
    logger().info("文件复用器已停止");
    return Success;
}

int FileMuxer::writeTrailer()
{
    if (!formatContext_)
        return Success;
    std::lock_guard<std::mutex> lock(outputMutex_);
    // A trailer needs a header; after a failed start or rotation there is none.
    if (!headerWritten_)
        return Success;
    // Cleared before the attempt, so the trailer is tried once per header even if it fails.
    headerWritten_ = false;
    const int result = av_write_trailer(formatContext_.get());
    if (result < 0) {
        logger().error("写入文件尾失败: {}", utils::ffmpegErrorString(result));
        noteOutputError(result);
        return result;
    }
    logger().info("文件尾已写入");
    return Success;
}

int FileMuxer::close()
{
    stop();
    // After a write failure stop does nothing: the thread still waits and the
    // file lacks its trailer. End the thread, then finish what was written.
    const bool failed = state() == MuxerState::Error;
    // Does nothing more when stop has already joined the thread. After an error, the join also
    // lets queued packets be tried before the trailer.
    stopWriteThread();
    if (failed && writeTrailer() != Success)
        logger().error("写入文件尾失败: {}", "error state");
    const int result = closeOutputFile();
    clearQueue();
    setState(MuxerState::Idle);
    logger().info("文件复用器已关闭");
    return result;
}

// Replaces only the value Success, so the first failure stays and later ones, often its
// consequences, do not overwrite it.
void FileMuxer::noteOutputError(int code)
{
    if (code == Success)
        return;
    int none = Success;
    outputError_.compare_exchange_strong(none, code);
}

void FileMuxer::clearQueue()
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
}

// Flushes and closes the I/O, frees the context and, for MP4 or MOV after a recorded error, has a
// torn end cut off. Without an open context it returns at once, so repeated calls do nothing.
int FileMuxer::closeOutputFile()
{
    if (!formatContext_)
        return Success;
    {
        std::lock_guard<std::mutex> lock(outputMutex_);
        // What the I/O still buffers goes to disk here: its failure is the
        // file's too. The deleter then only frees the context.
        AVFormatContext* context = formatContext_.get();
        if (context->pb && context->oformat && !(context->oformat->flags & AVFMT_NOFILE)) {
            avio_flush(context->pb);
            noteOutputError(context->pb->error);
            const int closed = avio_closep(&context->pb);
            if (closed < 0) {
                logger().error("关闭输出文件失败: {}", utils::ffmpegErrorString(closed));
                noteOutputError(closed);
            }
        }
        // Read now because the context is gone after the reset.
        const bool isoMedia = context->oformat && isIsoMediaFormat(context->oformat->name);
        formatContext_.reset();
        headerWritten_ = false;
        // Comes after the file is closed, so its final length is on disk when it is examined.
        // Without a recorded error the file is not scanned at all.
        if (isoMedia && outputError_.load() != Success)
            cutUnreadableTail();
    }
    {
        std::lock_guard<std::mutex> lock(streamsMutex_);
        // Freeing the context freed its AVStreams, so these pointers must not be looked up again.
        streamMap_.clear();
    }
    logger().info("输出文件已关闭");
    return Success;
}

void FileMuxer::cutUnreadableTail()
{
    std::error_code error;
    // Leaves devices, pipes and missing files alone; only a regular file can be shortened.
    if (!fs::is_regular_file(fs::path(currentPath_), error))
        return;
    const int64_t at = unreadableTailAt(currentPath_);
    if (at < 0)
        return;
    // Shortens the file to the start of the torn box: one of 1000 bytes with an unfinished index
    // at 900 keeps its first 900.
    fs::resize_file(fs::path(currentPath_), static_cast<std::uintmax_t>(at), error);
    if (error)
        logger().error("截断未写完的文件失败: {} ({})", error.message(), currentPath_);
    else
        logger().warn("文件末尾的索引未写完，已截断至 {} 字节: {}", at, currentPath_);
}

// Refuses every frame, since no encoder is attached here: null gives InvalidParameter, any other
// frame UnsupportedOperation.
int FileMuxer::writeFrame(const AVFramePtr& frame)
{
    if (!frame) {
        logger().error("帧指针为空");
        return InvalidParameter;
    }
    logger().warn("文件复用器不直接支持写入原始帧，请先编码为包");
    return UnsupportedOperation;
}

} // namespace av::muxer
