/*
 * Converts audio between sample formats, rates and channel layouts with libswresample. init fixes
 * one input and one output format; after that convert takes frames of that input, and drain
 * fetches what the rate filter still holds at the end. Both go through convertSamples, which
 * writes into the reusable frame output_ and then copies the samples into a new frame for the
 * caller. The context keeps filter history between calls, so the frames of a stream must be passed
 * in order.
 */
#include "framework/codec/AudioResampler.h"

#include "framework/logging/Logger.h"

#include <algorithm>

extern "C" {
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace av::codec {

namespace {

utils::Logger& logger()
{
    return utils::Logger::instance();
}

} // namespace

AudioResampler::AudioResampler() = default;

// The layouts are plain C structs that may own a channel map, so they need an explicit release,
// unlike the members held by smart pointers.
AudioResampler::~AudioResampler()
{
    av_channel_layout_uninit(&inLayout_);
    av_channel_layout_uninit(&outLayout_);
}

// Can be called again to switch formats; the old context and any samples it still held are
// dropped.
bool AudioResampler::init(const AVChannelLayout& inLayout, int inFormat, int inRate,
                          const AVChannelLayout& outLayout, int outFormat, int outRate)
{
    // Cleared first and set only at the very end, so after a failure at any step acceptsInput
    // answers false and convert and drain return null.
    initialized_ = false;
    context_.reset();
    av_channel_layout_uninit(&inLayout_);
    av_channel_layout_uninit(&outLayout_);
    if (av_channel_layout_copy(&inLayout_, &inLayout) < 0 || av_channel_layout_copy(&outLayout_, &outLayout) < 0) {
        logger().error("复制声道布局失败");
        return false;
    }
    inFormat_ = inFormat;
    outFormat_ = outFormat;
    inRate_ = inRate;
    outRate_ = outRate;
    if (inRate <= 0 || outRate <= 0)
        return false;

    SwrContext* context = nullptr;
    // Arguments are output first, then input. The call only configures the context; swr_init below
    // makes it usable.
    int result = swr_alloc_set_opts2(&context, &outLayout_, static_cast<AVSampleFormat>(outFormat), outRate,
                                     &inLayout_, static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr);
    if (result < 0) {
        logger().error("创建重采样上下文失败: {}", utils::ffmpegErrorString(result));
        swr_free(&context);
        return false;
    }
    context_.reset(context);
    result = swr_init(context_.get());
    if (result < 0) {
        logger().error("初始化重采样器失败: {}", utils::ffmpegErrorString(result));
        context_.reset();
        return false;
    }
    // Initial capacity of output_, reckoned for 1024 input samples and rounded up so that a
    // partial sample still has room. From 44100 to 48000 Hz, 1024 * 48000 / 44100 is 1114.6,
    // giving 1115. convertSamples enlarges the frame when an input needs more.
    defaultOutSamples_ = static_cast<int>(av_rescale_rnd(1024, outRate, inRate, AV_ROUND_UP));

    output_.reset(av_frame_alloc());
    if (!output_) {
        logger().error("分配输出帧失败");
        return false;
    }
    output_->format = outFormat;
    output_->sample_rate = outRate;
    av_channel_layout_copy(&output_->ch_layout, &outLayout_);
    output_->nb_samples = defaultOutSamples_;
    result = av_frame_get_buffer(output_.get(), 0);
    if (result < 0) {
        logger().error("分配帧缓冲区失败: {}", utils::ffmpegErrorString(result));
        return false;
    }
    initialized_ = true;
    return true;
}

// Tells the owner whether this resampler can go on with the given input or has to be replaced. Any
// difference in format, rate or layout counts, even with the same number of channels.
bool AudioResampler::acceptsInput(int format, int rate, const AVChannelLayout& layout) const
{
    return initialized_ && format == inFormat_ && rate == inRate_ && av_channel_layout_compare(&layout, &inLayout_) == 0;
}

// Converts one frame. Null means failure, while a frame with zero samples means that the input was
// taken in but produced no output yet.
AVFramePtr AudioResampler::convert(const AVFrame* frame)
{
    if (!initialized_) {
        logger().error("AudioResampler not initialized");
        return nullptr;
    }
    if (!frame) {
        logger().error("Source frame is null");
        return nullptr;
    }
    if (!context_) {
        logger().error("SwrContext is null");
        return nullptr;
    }
    if (!output_) {
        logger().error("Destination frame is null");
        return nullptr;
    }
    if (frame->nb_samples <= 0) {
        logger().error("Invalid source frame samples: {}", frame->nb_samples);
        return nullptr;
    }
    if (!frame->data[0]) {
        logger().error("Source frame data is null");
        return nullptr;
    }
    // The input must be what the resampler was set up for: swr_convert
    // reads as many planes as the configured layout has.
    if (frame->format != inFormat_ || frame->sample_rate != inRate_
        || frame->ch_layout.nb_channels != inLayout_.nb_channels) {
        logger().error("重采样输入格式与初始化时不一致");
        return nullptr;
    }
    AVFramePtr result = convertSamples(frame->extended_data, frame->nb_samples, frame);
    // Reads the timestamp as a count of input samples and restates it in output samples: 44100 at
    // 44100 Hz becomes 48000 at 48000 Hz. This replaces the unscaled value that convertSamples
    // copied over with the other properties.
    if (result && frame->pts != AV_NOPTS_VALUE)
        result->pts = av_rescale_q(frame->pts, AVRational{1, inRate_}, AVRational{1, outRate_});
    return result;
}

// Meant for the end of a stream. Null covers both nothing left to fetch and a failed conversion,
// so the caller cannot tell the two apart.
AVFramePtr AudioResampler::drain()
{
    if (!initialized_ || !context_ || !output_ || swr_get_delay(context_.get(), outRate_) <= 0)
        return nullptr;
    // A null input with zero samples tells swr_convert to flush, which releases the samples its
    // filter was keeping for later input.
    return convertSamples(nullptr, 0, nullptr);
}

AVFramePtr AudioResampler::convertSamples(const uint8_t* const* data, int samples, const AVFrame* props)
{
    // Room for the converted input and whatever the resampler still holds.
    const int64_t wanted = swr_get_out_samples(context_.get(), samples);
    // If swr_get_out_samples fails, its negative value loses against the plain rate calculation.
    // For a drain that calculation is 0, so the size then rests on the held samples alone.
    const int dst = static_cast<int>(
        std::max<int64_t>(wanted, av_rescale_rnd(samples, outRate_, inRate_, AV_ROUND_UP)));
    if (dst <= 0) {
        logger().error("Invalid calculated destination samples: {}", dst);
        return nullptr;
    }
    logger().debug("Resampling: src_samples={}, dst_samples={}, src_rate={}, dst_rate={}", samples, dst, inRate_,
                   outRate_);
    // output_ only ever grows, and its nb_samples records the capacity, not the length of the last
    // conversion. From 44100 to 48000 Hz, 2048 input samples need at least 2230, so the initial
    // 1115 is replaced; smaller inputs afterwards reuse the larger buffer.
    if (output_->nb_samples < dst) {
        logger().debug("Reallocating destination frame buffer: {} -> {}", output_->nb_samples, dst);
        // Unref also clears format, rate and layout, which is why they are all set again before
        // new buffers are requested.
        av_frame_unref(output_.get());
        output_->format = outFormat_;
        output_->sample_rate = outRate_;
        if (av_channel_layout_copy(&output_->ch_layout, &outLayout_) < 0) {
            logger().error("复制声道布局失败: {}", "ch_layout");
            return nullptr;
        }
        output_->nb_samples = dst;
        const int result = av_frame_get_buffer(output_.get(), 0);
        if (result < 0) {
            logger().error("重新分配帧缓冲区失败: {}", utils::ffmpegErrorString(result));
            return nullptr;
        }
        logger().debug("Frame buffer reallocated successfully: format={}, rate={}, channels={}, samples={}",
                       output_->format, output_->sample_rate, output_->ch_layout.nb_channels, output_->nb_samples);
    }
    if (!output_->data[0]) {
        logger().error("Destination frame data is null after allocation");
        return nullptr;
    }
    logger().debug("Executing swr_convert...");
    // The frame's capacity is its allocated sample count; convert never asks
    // for more than that.
    const int converted = swr_convert(context_.get(), output_->extended_data, dst,
                                      const_cast<const uint8_t**>(data), samples);
    if (converted < 0) {
        logger().error("音频重采样失败: {}", utils::ffmpegErrorString(converted));
        return nullptr;
    }
    // Only drain passes no props, so an empty outcome is null there, while convert gets the empty
    // frame built below.
    if (converted == 0 && !props)
        return nullptr; // drain: nothing was held back

    // The caller gets a frame with buffers of its own, because output_ is overwritten by the next
    // conversion.
    AVFramePtr result(av_frame_alloc());
    if (!result) {
        logger().error("分配输出帧失败");
        return nullptr;
    }
    result->format = outFormat_;
    result->sample_rate = outRate_;
    av_channel_layout_copy(&result->ch_layout, &outLayout_);
    // The actual count, often below the capacity requested, since the filter keeps some samples
    // back. The copy below takes just this many.
    result->nb_samples = converted;
    if (converted == 0) {
        // A short input can be held back whole by the filter delay: that is
        // an empty result, not a failure. It has no buffers.
        av_frame_copy_props(result.get(), props);
        result->sample_rate = outRate_;
        return result;
    }
    int status = av_frame_get_buffer(result.get(), 0);
    if (status < 0) {
        logger().error("分配输出帧缓冲区失败: {}", utils::ffmpegErrorString(status));
        return nullptr;
    }
    status = av_samples_copy(result->extended_data, output_->extended_data, 0, 0, converted,
                             outLayout_.nb_channels, static_cast<AVSampleFormat>(outFormat_));
    if (status < 0) {
        logger().error("复制帧数据失败: {}", utils::ffmpegErrorString(status));
        return nullptr;
    }
    // Carries over timestamp and metadata from the input. A drained tail has no input frame, so
    // its timestamp stays unset.
    if (props)
        av_frame_copy_props(result.get(), props);
    else
        result->pts = AV_NOPTS_VALUE;
    // Copying the properties also copies the input's rate.
    result->sample_rate = outRate_;
    return result;
}

} // namespace av::codec
