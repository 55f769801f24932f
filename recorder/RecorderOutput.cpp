#include "recorder/RecorderOutput.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"
#include "framework/muxer/MuxerFormat.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace av::recorder {

namespace {

utils::Logger& logger()
{
    return utils::Logger::instance();
}

} // namespace

std::string RecorderOutput::failureText(int code)
{
    return "写入录制文件失败: " + (code < 0 ? utils::ffmpegErrorString(code) : errorCodeToString(code));
}

muxer::FileMuxerParams RecorderOutput::fileParams(const std::string& path, const std::string& container)
{
    muxer::FileMuxerParams muxing;
    muxing.outputPath = path;
    muxing.filePath = path;
    muxing.outputFormat = container;
    muxing.overwrite = true;
    // What is written reaches the disk each second rather than when the
    // I/O buffer fills: a full disk shows at once, and a recording cut
    // short keeps all but its last second.
    muxing.flushInterval = 1;
    const std::string name = muxer::muxerFormatName(container);
    if (name == "mp4" || name == "mov") {
        // The index of a plain MP4 is written last, at close: a file cut
        // short before then plays nothing. Fragments carry their own.
        muxing.formatOptions["movflags"] = "+frag_keyframe+empty_moov+default_base_moof";
        muxing.formatOptions["frag_duration"] = "1000000";
    }
    return muxing;
}

std::shared_ptr<muxer::FileMuxer> RecorderOutput::fileMuxer(FailureHandler onFailure)
{
    auto muxer = std::make_shared<muxer::FileMuxer>();
    // Runs on the muxer's write thread, and for closeFile on the thread
    // that closes.
    if (onFailure)
        muxer->errorCallback = [onFailure = std::move(onFailure)](int code, const std::string&) { onFailure(code); };
    return muxer;
}

int RecorderOutput::closeFile(muxer::FileMuxer& muxer)
{
    muxer.close();
    const int failure = muxer.outputError();
    // The write thread has ended: the callback is this thread's to call.
    if (failure != Success && muxer.errorCallback)
        muxer.errorCallback(failure, failureText(failure));
    return failure;
}

int RecorderOutput::initialize(const muxer::StreamInfo& stream, const RecorderParams& params, FailureHandler onFailure)
{
    stream_ = stream;
    muxer_ = fileMuxer(std::move(onFailure));
    owned_ = true;
    streamIndex_ = stream.index;
    muxer::FileMuxerParams muxing = fileParams(params.outputPath, params.format);
    muxing.streams.push_back(stream);
    const int result = muxer_->initialize(muxing);
    if (result != Success)
        logger().error("Failed to initialize muxer: {}", result);
    return result;
}

void RecorderOutput::attach(std::shared_ptr<muxer::FileMuxer> muxer, int streamIndex)
{
    muxer_ = std::move(muxer);
    owned_ = false;
    streamIndex_ = streamIndex;
}

int RecorderOutput::start()
{
    lastWrittenMs_ = 0;
    startOffset_ = 0;
    if (!owned_)
        return Success;
    const int result = muxer_->start();
    if (result != Success)
        logger().error("Failed to start muxer: {}", result);
    else
        logger().info("Muxer started successfully");
    return result;
}

int RecorderOutput::close()
{
    if (!muxer_ || !owned_)
        return Success;
    return closeFile(*muxer_);
}

void RecorderOutput::release()
{
    // A stopped recording has been finished (and any failure reported) by
    // now; this only makes sure nothing stays open.
    if (muxer_ && owned_)
        muxer_->close();
    muxer_.reset(); // an attached muxer stays with its owner
}

uint64_t RecorderOutput::write(codec::PacketVector& packets, const char* failureText)
{
    uint64_t bytes = 0;
    for (const AVPacketPtr& packet : packets) {
        if (!packet || packet->size <= 0)
            continue;
        packet->stream_index = streamIndex_;
        if (startOffset_ != 0) {
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts += startOffset_;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts += startOffset_;
        }
        muxer_->waitForRoom(kRoomWait);
        const int written = muxer_->writePacket(packet);
        if (written != Success && failureText)
            logger().error(failureText, written);
        // The packets carry the time base the stream was described with.
        if (written == Success && packet->pts != AV_NOPTS_VALUE)
            lastWrittenMs_.store(av_rescale_q(packet->pts, stream_.timeBase, AVRational{1, 1000}),
                                 std::memory_order_relaxed);
        bytes += static_cast<uint64_t>(packet->size);
    }
    packets.clear();
    return bytes;
}

int RecorderOutput::finish(codec::AbstractEncoder& encoder)
{
    codec::PacketVector packets;
    encoder.drainPackets(packets);
    write(packets, nullptr);
    return close();
}

} // namespace av::recorder
