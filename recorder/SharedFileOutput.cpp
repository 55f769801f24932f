/*
 * Builds one muxer for two streams, hands it to both recorders and keeps the phase that decides
 * whether the file may be started or finished. initialize comes first, open before a side writes,
 * close after both have stopped; a repeated open or close finds the phase already changed and does
 * no second start or finish.
 */
#include "recorder/SharedFileOutput.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"
#include "recorder/AudioRecorder.h"
#include "recorder/VideoRecorder.h"

namespace av::recorder {

namespace {

utils::Logger& logger()
{
    return utils::Logger::instance();
}

constexpr int kVideoStream = 0;
constexpr int kAudioStream = 1;

} // namespace

SharedFileOutput::~SharedFileOutput()
{
    close();
}

int SharedFileOutput::initialize(VideoRecorder& video, AudioRecorder& audio, const RecorderParams& params,
                                 RecorderOutput::FailureHandler onFailure)
{
    muxer::StreamInfo picture = video.streamInfo();
    muxer::StreamInfo sound = audio.streamInfo();
    picture.index = kVideoStream;
    sound.index = kAudioStream;
    muxer::FileMuxerParams muxing = RecorderOutput::fileParams(params.outputPath, params.format);
    muxing.streams = {picture, sound};
    logger().info("Sharing one file between video and audio: {}", params.outputPath);
    muxer_ = RecorderOutput::fileMuxer(std::move(onFailure));
    const int result = muxer_->initialize(muxing);
    if (result != Success) {
        logger().error("Failed to initialize muxer: {}", result);
        muxer_.reset();
        phase_ = Phase::Closed;
        return result;
    }
    // The recorders are attached only after the muxer has accepted both streams, so a failed
    // initialize leaves neither of them pointing at it.
    video.attachMuxer(muxer_, kVideoStream);
    audio.attachMuxer(muxer_, kAudioStream);
    phase_ = Phase::Ready;
    return Success;
}

int SharedFileOutput::open()
{
    if (phase_ == Phase::Open)
        return Success;
    if (phase_ == Phase::Closed || !muxer_) {
        logger().error("Recording file already closed");
        return InvalidState;
    }
    // A failed start leaves the phase at Ready: a later open tries again, and close will not try
    // to finish the file.
    const int result = muxer_->start();
    if (result != Success) {
        logger().error("Failed to start muxer: {}", result);
        return result;
    }
    logger().info("Muxer started successfully");
    phase_ = Phase::Open;
    return Success;
}

int SharedFileOutput::close()
{
    // Read before the phase is overwritten, because only a started muxer has a file to finish.
    const bool wasOpen = phase_ == Phase::Open;
    phase_ = Phase::Closed;
    if (!muxer_)
        return Success;
    const int result = wasOpen ? RecorderOutput::closeFile(*muxer_) : Success;
    muxer_.reset();
    return result;
}

} // namespace av::recorder
