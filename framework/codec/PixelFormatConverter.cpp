/*
 * Converts pictures between two pixel formats fixed at construction, without changing their size.
 * convert has ensure build or reuse the swscale context and target frame for the picture's size,
 * fills the target and returns a deep copy of it. Because of that copy, the next call can
 * overwrite the target while earlier results stay intact. There is no lock here, so calls on one
 * object must not overlap.
 */
#include "framework/codec/PixelFormatConverter.h"

#include "framework/logging/Logger.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace av::codec {

namespace {

// Same format, size and properties, buffers of alignment 32, data copied.
AVFramePtr copyFrame(const AVFrame* source)
{
    AVFramePtr copy(av_frame_alloc());
    if (!copy)
        return nullptr;
    // av_frame_get_buffer sizes the planes from these three fields, so they have to be set first.
    copy->format = source->format;
    copy->width = source->width;
    copy->height = source->height;
    if (av_frame_get_buffer(copy.get(), 32) < 0 || av_frame_copy(copy.get(), source) < 0
        || av_frame_copy_props(copy.get(), source) < 0)
        return nullptr;
    return copy;
}

} // namespace

PixelFormatConverter::PixelFormatConverter(int sourceFormat, int targetFormat)
    : sourceFormat_(sourceFormat)
    , targetFormat_(targetFormat)
{
}

bool PixelFormatConverter::ensure(int width, int height)
{
    // A failed rebuild leaves context_ null, so the same size is tried again on the next call
    // instead of matching here.
    if (context_ && width == width_ && height == height_)
        return true;
    width_ = width;
    height_ = height;
    context_.reset(sws_getContext(width, height, static_cast<AVPixelFormat>(sourceFormat_), width, height,
                                  static_cast<AVPixelFormat>(targetFormat_), SWS_BILINEAR, nullptr, nullptr,
                                  nullptr));
    if (!context_) {
        utils::Logger::instance().error("创建像素格式转换器失败: {}x{} format:{} -> {}", width, height, sourceFormat_,
                                        targetFormat_);
        return false;
    }
    target_.reset(av_frame_alloc());
    if (!target_) {
        utils::Logger::instance().error("分配目标帧失败");
        context_.reset();
        return false;
    }
    target_->format = targetFormat_;
    target_->width = width;
    target_->height = height;
    if (av_frame_get_buffer(target_.get(), 32) < 0) {
        utils::Logger::instance().error("分配帧缓冲区失败");
        target_.reset();
        context_.reset();
        return false;
    }
    return true;
}

AVFramePtr PixelFormatConverter::convert(const AVFrame* frame)
{
    if (!frame || !ensure(frame->width, frame->height))
        return nullptr;
    // av_frame_copy_props adds to what the destination holds: the reused
    // target would gather every earlier frame's side data and metadata.
    while (target_->nb_side_data > 0)
        av_frame_remove_side_data(target_.get(), target_->side_data[0]->type);
    av_dict_free(&target_->metadata);
    av_frame_copy_props(target_.get(), frame);
    // The whole picture goes in as one slice starting at row 0. The result is the output height,
    // such as 720, or negative on failure.
    const int result = sws_scale(context_.get(), frame->data, frame->linesize, 0, frame->height, target_->data,
                                 target_->linesize);
    if (result < 0) {
        utils::Logger::instance().error("像素格式转换失败: {}", utils::ffmpegErrorString(result));
        return nullptr;
    }
    return copyFrame(target_.get());
}

} // namespace av::codec
