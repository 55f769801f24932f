#include "recorder/RecorderOutput.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"

namespace av::recorder {

namespace {

utils::Logger& logger()
{
    return utils::Logger::instance();
}

} // namespace

int RecorderOutput::initialize(const muxer::StreamInfo& stream, const RecorderParams& params)
{
    stream_ = stream;
    muxer_ = std::make_shared<muxer::FileMuxer>();
    owned_ = true;
    streamIndex_ = stream.index;
    muxer::FileMuxerParams muxing;
    muxing.outputPath = params.outputPath;
    muxing.filePath = params.outputPath;
    muxing.outputFormat = params.format;
    muxing.overwrite = true;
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
    if (!owned_)
        return Success;
    const int result = muxer_->start();
    if (result != Success)
        logger().error("Failed to start muxer: {}", result);
    else
        logger().info("Muxer started successfully");
    return result;
}

void RecorderOutput::close()
{
    if (muxer_ && owned_)
        muxer_->close();
}

void RecorderOutput::release()
{
    close();
    muxer_.reset(); // an attached muxer stays with its owner
}

uint64_t RecorderOutput::write(codec::PacketVector& packets, const char* failureText)
{
    uint64_t bytes = 0;
    for (const AVPacketPtr& packet : packets) {
        if (!packet || packet->size <= 0)
            continue;
        packet->stream_index = streamIndex_;
        muxer_->waitForRoom(kRoomWait);
        const int written = muxer_->writePacket(packet);
        if (written != Success && failureText)
            logger().error(failureText, written);
        bytes += static_cast<uint64_t>(packet->size);
    }
    packets.clear();
    return bytes;
}

void RecorderOutput::finish(codec::AbstractEncoder& encoder)
{
    codec::PacketVector packets;
    encoder.drainPackets(packets);
    write(packets, nullptr);
    close();
}

} // namespace av::recorder
