/*
 * Handles the end-of-stream signal and the export of stream parameters for the concrete encoders,
 * both under encoderMutex_ because they touch the same codec context as encoding does.
 */
#include "framework/codec/AbstractEncoder.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"

namespace av::codec {

AbstractEncoder::AbstractEncoder(int mediaType, CodecRole role)
    : AbstractCodec(mediaType, role)
{
}

AbstractEncoder::~AbstractEncoder() = default;

int AbstractEncoder::flush()
{
    std::lock_guard<std::mutex> lock(encoderMutex_);
    const CodecState current = state();
    if ((current != CodecState::Ready && current != CodecState::Encoding) || !codecContext_)
        return InvalidState;
    setState(CodecState::Flushing);
    const int result = avcodec_send_frame(codecContext_.get(), nullptr);
    // AVERROR_EOF means the null frame was already sent earlier, so a repeated flush still counts
    // as success and the state returns to Ready.
    if (result >= 0 || result == AVERROR_EOF) {
        setState(CodecState::Ready);
        return Success;
    }
    utils::Logger::instance().error("刷新编码器失败: {}", utils::ffmpegErrorString(result));
    reportError(result, std::string());
    return result;
}

std::shared_ptr<const AVCodecParameters> AbstractEncoder::codecParameters()
{
    std::lock_guard<std::mutex> lock(encoderMutex_);
    if (!codecContext_ || !avcodec_is_open(codecContext_.get()))
        return nullptr;
    AVCodecParametersPtr parameters(avcodec_parameters_alloc());
    if (!parameters || avcodec_parameters_from_context(parameters.get(), codecContext_.get()) < 0)
        return nullptr;
    // The result is a separate copy with its own deleter, so it stays valid after the encoder is
    // closed or reopened.
    return std::shared_ptr<const AVCodecParameters>(parameters.release(), AVCodecParametersDeleter());
}

} // namespace av::codec
