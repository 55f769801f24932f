/*
 * Opens an audio source, decodes it and passes converted sound to onFrameCaptured. initialize
 * checks and stores the parameters, then initializeDevice calls back into openDevice, which tries
 * the described source and its fallbacks, opens the decoder and decides whether a resampler is
 * needed. Once started, the capture thread repeats captureOnce: decodeNext yields a frame, an
 * unspecified channel layout gets a concrete order, and resampleFrame converts the samples if
 * required. That loop relies on what the setup left in params_, the decoder and the resampler, so
 * close stops the thread before it releases the device.
 */
#include "framework/capture/AudioCapturer.h"

#include "framework/ErrorCode.h"
#include "framework/FFmpegCompat.h"
#include "framework/logging/Logger.h"
#include "framework/utils/MediaNames.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

namespace av::capture {

namespace {

using utils::sampleFormatName;

utils::Logger& logger()
{
    return utils::Logger::instance();
}

// The sound server's names for what the catalogues call the default
// microphone and the system sound.
const char* const kDefaultSource = "default";
const char* const kSystemSoundSource = "@DEFAULT_MONITOR@";
const char* const kPrimaryInput = "pulse";
// Last resort in place of the Windows-only input: ALSA's default device.
const char* const kLastResortInput = "alsa";
const char* const kLastResortUrl = "default";

} // namespace

// The texts fill DeviceCapturer::Texts by position, with the inner braces going to its thread
// member, so their order must follow the struct's; two swapped strings would still compile and log
// the wrong message.
AudioCapturer::AudioCapturer()
    : DeviceCapturer({{"音频采集线程已启动", "音频采集线程已退出", "采集音频帧失败", "启动音频采集线程失败: {}"},
                      "音频采集已启动", "音频采集已停止", "音频采集已暂停", "音频采集已恢复", "音频采集器已重置",
                      "查找音频流信息失败: {}", "未找到音频流", "分配音频解码上下文失败", "复制音频流参数失败: {}",
                      "打开音频解码器失败: {}", "音频流结束", "读取音频帧失败: {}", "发送音频包到解码器失败: {}",
                      "接收音频解码帧失败: {}"},
                     std::chrono::milliseconds(5))
    , opener_(&AudioCapturer::openInputDevice)
{
    logger().debug("创建音频采集器");
    // The pulse and alsa inputs live in libavdevice, and av_find_input_format finds them only
    // after this registration.
    avdevice_register_all();
}

// close has to run here and not in a base destructor: the capture thread calls this class's
// captureOnce, and releaseDevice is an override that no longer exists once this destructor has
// finished.
AudioCapturer::~AudioCapturer()
{
    close();
    logger().debug("音频采集器已销毁");
}

void AudioCapturer::setInputOpener(InputOpener opener)
{
    // An empty opener restores the FFmpeg one, so opener_ can be called without a check; calling
    // an empty std::function would throw.
    opener_ = opener ? std::move(opener) : InputOpener(&AudioCapturer::openInputDevice);
}

int AudioCapturer::openInputDevice(const std::string& format, const std::string& url, AVDictionary** options,
                                   AVFormatContext** out)
{
    const AVInputFormat* input = av_find_input_format(format.c_str());
    // This return leaves the context in *out allocated, unlike a failed avformat_open_input, which
    // frees it and sets the pointer to null. tryOpen handles both outcomes.
    if (!input)
        return AVERROR_DEMUXER_NOT_FOUND;
    return avformat_open_input(out, url.c_str(), input, options);
}

// Maps catalogue entries to the sound server's own names and lets anything else through as a
// source name. A microphone's deviceName wins over its deviceIndex; system sound looks at
// systemDeviceName alone.
std::string AudioCapturer::buildDeviceUrl(const AudioCaptureParams& params)
{
    if (static_cast<CapturerType>(params.capturerType) == CapturerType::Microphone) {
        const std::vector<AudioDeviceInfo> catalogue = microphoneDevices();
        if (!params.deviceName.empty()) {
            // A name picked from the catalogue means the default microphone.
            for (const AudioDeviceInfo& device : catalogue) {
                if (device.name == params.deviceName)
                    return kDefaultSource;
            }
            return params.deviceName;
        }
        // With the two entries of microphoneDevices, indexes 0 and 1 both give "default", while
        // index 2 is passed on as the source "2".
        if (params.deviceIndex >= 0 && params.deviceIndex < static_cast<int>(catalogue.size()))
            return kDefaultSource;
        return std::to_string(params.deviceIndex);
    }
    if (params.systemDeviceName.empty())
        return kSystemSoundSource;
    for (const AudioDeviceInfo& device : systemAudioDevices()) {
        if (device.name == params.systemDeviceName)
            return kSystemSoundSource;
    }
    return params.systemDeviceName;
}

// For the default parameters, 44100 Hz * 2 channels * 2 bytes is 176400 bytes a second, so 1024 ms
// gives a fragment_size of 180634 after av_rescale rounds 180633.6 to the nearest integer. The
// 64-bit factor keeps the product from being computed in int.
DeviceInput AudioCapturer::describeInput(const AudioCaptureParams& params)
{
    // The buffer size is milliseconds of the asked format; the sound server
    // takes its record buffer (how much it collects before sending) in
    // bytes of the 16-bit samples the input reads.
    const int64_t fragmentBytes = av_rescale(params.bufferSize, int64_t(params.sampleRate) * params.channels * 2, 1000);
    return {kPrimaryInput,
            buildDeviceUrl(params),
            {{"sample_rate", std::to_string(params.sampleRate)},
             {"channels", std::to_string(params.channels)},
             {"fragment_size", std::to_string(fragmentBytes)}}};
}

bool AudioCapturer::validateParams(const CapturerParams& params)
{
    const auto* own = dynamic_cast<const AudioCaptureParams*>(&params);
    // The pointer form of dynamic_cast gives null for a record of another kind instead of
    // throwing.
    if (!own) {
        logger().error("参数媒体类型不是音频");
        return false;
    }
    if (own->sampleRate < 1 || own->sampleRate > 192000) {
        logger().error("采样率无效");
        return false;
    }
    if (own->channels < 1 || own->channels > 8) {
        logger().error("声道数无效");
        return false;
    }
    if (own->bufferSize < 1 || own->bufferSize > 8192) {
        logger().error("缓冲区大小无效");
        return false;
    }
    // Written as a negated range so that NaN is refused too: it fails both comparisons, whereas
    // testing for below 0 or above 2 would let it through.
    if (!(own->volume >= 0.0f && own->volume <= 2.0f)) {
        logger().error("音量值无效");
        return false;
    }
    return true;
}

int AudioCapturer::initialize(const CapturerParams& params)
{
    clearFailure();
    const auto* own = dynamic_cast<const AudioCaptureParams*>(&params);
    if (params.mediaType != static_cast<int>(MediaType::Audio) || !own) {
        logger().error("参数媒体类型不是音频");
        return InvalidParameter;
    }
    params_ = *own;
    if (!validateParams(params_))
        return InvalidParameter;

    // The types differ here only in their log texts; the source itself is chosen later in
    // buildDeviceUrl. Camera, Screen and Window end in the default branch before a device is
    // touched.
    switch (static_cast<CapturerType>(params_.capturerType)) {
    case CapturerType::Microphone:
        logger().info("初始化麦克风采集器: 索引={}", params_.deviceIndex);
        logger().info("设置DirectSound麦克风");
        break;
    case CapturerType::SystemAudio:
    case CapturerType::SystemAudio2:
        logger().info("初始化系统音频采集器");
        logger().info("设置WASAPI系统音频");
        break;
    default:
        logger().error("不支持的音频采集器类型");
        return UnsupportedOperation;
    }
    const int opened = initializeDevice();
    if (opened != Success)
        return opened;
    logger().info("音频采集器初始化成功: {}Hz, {}ch, {}", params_.sampleRate, params_.channels,
                  sampleFormatName(params_.sampleFormat));
    return Success;
}

// Makes one attempt through opener_ and leaves inputContext_ set only if it worked, so openDevice
// can call it repeatedly without cleaning up between attempts.
int AudioCapturer::tryOpen(const std::string& format, const std::string& url, const DeviceInput* input)
{
    AVDictionary* options = nullptr;
    if (input) {
        for (const auto& option : input->options)
            av_dict_set(&options, option.first.c_str(), option.second.c_str(), 0);
    } else {
        av_dict_set_int(&options, "sample_rate", params_.sampleRate, 0);
        av_dict_set_int(&options, "channels", params_.channels, 0);
    }
    // Waits inside the open end with the capturer's open deadline.
    AVFormatContext* context = newInputContext();
    if (!context) {
        av_dict_free(&options);
        return OutOfMemory;
    }
    const int result = opener_(format, url, &options, &context);
    // The opener removes the options it recognised and leaves the rest in the dictionary, so it is
    // freed whatever the result.
    av_dict_free(&options);
    if (result >= 0 && context)
        inputContext_.reset(context);
    else if (context)
        avformat_close_input(&context);
    // An opener that reports success but leaves no context counts as an I/O error, which for the
    // first device also starts the fallbacks in openDevice.
    return result >= 0 && !context ? AVERROR(EIO) : result;
}

// Tries the described source, then pulse's default, then pulse source "0", then ALSA, and stops at
// the first that opens. All attempts and the stream probe share the single deadline set by
// initializeDevice; it is not restarted for each device.
int AudioCapturer::openDevice()
{
    // Asks FFmpeg directly, so the pulse input must exist even when setInputOpener has replaced
    // the opener, and ALSA is not tried without it.
    if (!av_find_input_format(kPrimaryInput)) {
        logger().error("获取音频输入格式失败");
        return UnsupportedOperation;
    }
    const DeviceInput input = describeInput(params_);
    if (input.url.empty()) {
        logger().error("获取音频设备名称失败");
        return DeviceNotFound;
    }
    logger().info("打开音频输入设备: {} (格式: {})", input.url, static_cast<const void*>(av_find_input_format(kPrimaryInput)));

    const int e1 = tryOpen(input.format, input.url, &input);
    if (e1 < 0) {
        failWith(utils::Logger::format("打开音频输入设备失败: {} (设备: {})", utils::ffmpegErrorString(e1), input.url));
        // Only an I/O error or a missing entity leads to the fallbacks; any other error, such as a
        // refused permission, is returned at once. The failure recorded above is cleared by
        // initializeDevice if a fallback opens.
        if (e1 != AVERROR(EIO) && e1 != AVERROR(ENOENT))
            return e1;
        logger().warn("尝试使用默认音频设备");
        const int e2 = tryOpen(kPrimaryInput, kDefaultSource);
        if (e2 >= 0) {
            logger().info("成功打开默认音频设备");
        } else {
            logger().warn("默认设备失败: {}, 尝试设备索引0", utils::ffmpegErrorString(e2));
            const int e3 = tryOpen(kPrimaryInput, "0");
            if (e3 >= 0) {
                logger().info("成功打开音频设备索引0");
            } else {
                logger().warn("DirectShow设备索引0失败: {}, 尝试WASAPI", utils::ffmpegErrorString(e3));
                const int e4 = tryOpen(kLastResortInput, kLastResortUrl);
                // When FFmpeg has no ALSA input, the last pulse error is returned, as it says more
                // about the device than "demuxer not found" would.
                if (e4 == AVERROR_DEMUXER_NOT_FOUND) {
                    failWith(utils::Logger::format("WASAPI不可用，所有音频设备打开尝试都失败: {}",
                                                   utils::ffmpegErrorString(e3)));
                    return e3;
                }
                if (e4 < 0) {
                    failWith(utils::Logger::format("所有音频设备打开尝试都失败: {}", utils::ffmpegErrorString(e4)));
                    return e4;
                }
                logger().info("成功打开WASAPI默认音频设备");
            }
        }
    }

    const int result = openStream(AVMEDIA_TYPE_AUDIO);
    if (result == Timeout)
        failWith(utils::Logger::format("打开音频采集设备超时（{} 秒内没有声音）: {}",
                                       std::chrono::duration_cast<std::chrono::seconds>(kOpenDeadline).count(),
                                       input.url));
    if (result != Success)
        return result;
    return setupResampler();
}

// Runs after openStream because it compares what the decoder really delivers with what was asked.
// A fallback device may, for instance, run at 48000 Hz against the requested 44100.
int AudioCapturer::setupResampler()
{
    const AVCodecContext* decoder = decoderContext_.get();
    const int inChannels = decoder->ch_layout.nb_channels;
    // All three properties must match for frames to bypass the resampler: S16 at 44100 Hz in
    // stereo passes straight through with the default parameters, but the same sound in mono does
    // not.
    if (decoder->sample_fmt == params_.sampleFormat && decoder->sample_rate == params_.sampleRate
        && inChannels == params_.channels) {
        needsResample_ = false;
        return Success;
    }
    needsResample_ = true;
    logger().info("需要音频重采样: {}Hz,{}ch,{} -> {}Hz,{}ch,{}", decoder->sample_rate, inChannels,
                  sampleFormatName(decoder->sample_fmt), params_.sampleRate, params_.channels,
                  sampleFormatName(params_.sampleFormat));
    swrContext_.reset(swr_alloc());
    if (!swrContext_) {
        logger().error("分配音频重采样器失败");
        return OutOfMemory;
    }
    // The sound server leaves the input order open: read it as the default
    // layout for its channel count.
    AVChannelLayout inLayout{};
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, inChannels);
    else
        av_channel_layout_copy(&inLayout, &decoder->ch_layout);
    AVChannelLayout outLayout = compat::defaultChannelLayout(params_.channels);
    SwrContext* swr = swrContext_.get();
    av_opt_set_chlayout(swr, "in_chlayout", &inLayout, 0);
    av_opt_set_int(swr, "in_sample_rate", decoder->sample_rate, 0);
    av_opt_set_sample_fmt(swr, "in_sample_fmt", decoder->sample_fmt, 0);
    av_opt_set_chlayout(swr, "out_chlayout", &outLayout, 0);
    av_opt_set_int(swr, "out_sample_rate", params_.sampleRate, 0);
    av_opt_set_sample_fmt(swr, "out_sample_fmt", static_cast<AVSampleFormat>(params_.sampleFormat), 0);
    // av_opt_set_chlayout stores its own copy, so the local layout can be released before
    // swr_init. outLayout is still needed for the frame below.
    av_channel_layout_uninit(&inLayout);
    const int result = swr_init(swr);
    if (result < 0) {
        logger().error("初始化音频重采样器失败: {}", utils::ffmpegErrorString(result));
        av_channel_layout_uninit(&outLayout);
        releaseResampler();
        return result;
    }
    resampledFrame_.reset(av_frame_alloc());
    if (!resampledFrame_) {
        av_channel_layout_uninit(&outLayout);
        return OutOfMemory;
    }
    resampledFrame_->format = params_.sampleFormat;
    resampledFrame_->sample_rate = params_.sampleRate;
    av_channel_layout_copy(&resampledFrame_->ch_layout, &outLayout);
    av_channel_layout_uninit(&outLayout);
    return Success;
}

void AudioCapturer::releaseResampler()
{
    swrContext_.reset();
    resampledFrame_.reset();
    // Reset together with the context, so that captureOnce does not send frames to a resampler
    // that is gone.
    needsResample_ = false;
}

AVFramePtr AudioCapturer::resampleFrame(const AVFrame* frame)
{
    if (!frame || !swrContext_ || !resampledFrame_)
        return nullptr;
    // Fresh buffers every time, so a frame handed out before is never
    // written over.
    av_frame_unref(resampledFrame_.get());
    // The unref also cleared these fields, and av_frame_get_buffer needs the format, layout and
    // sample count to size the buffers.
    resampledFrame_->format = params_.sampleFormat;
    resampledFrame_->sample_rate = params_.sampleRate;
    AVChannelLayout outLayout = compat::defaultChannelLayout(params_.channels);
    av_channel_layout_copy(&resampledFrame_->ch_layout, &outLayout);
    av_channel_layout_uninit(&outLayout);
    // This is an upper bound that includes samples still held inside the resampler. Going from
    // 48000 to 44100 Hz, 480 input samples make about 441, but more room may be reserved; the
    // count is cut to the converted number afterwards.
    resampledFrame_->nb_samples = swr_get_out_samples(swrContext_.get(), frame->nb_samples);
    if (resampledFrame_->nb_samples <= 0 || av_frame_get_buffer(resampledFrame_.get(), 0) < 0) {
        logger().error("分配重采样缓冲区失败");
        return nullptr;
    }
    const int converted = swr_convert(swrContext_.get(), resampledFrame_->extended_data, resampledFrame_->nb_samples,
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) {
        logger().error("音频重采样失败: {}", utils::ffmpegErrorString(converted));
        return nullptr;
    }
    resampledFrame_->nb_samples = converted;
    av_frame_copy_props(resampledFrame_.get(), frame);
    // The delivered frame takes its own reference to the buffers, so the unref on the next call
    // drops only resampledFrame_'s hold on them.
    AVFramePtr delivered(av_frame_alloc());
    if (!delivered || av_frame_ref(delivered.get(), resampledFrame_.get()) < 0)
        return nullptr;
    return delivered;
}

int AudioCapturer::captureOnce()
{
    AVFramePtr frame;
    const int result = decodeNext(frame);
    // Success without a frame is an ordinary step, such as a packet from another stream, and
    // nothing is delivered for it.
    if (result != Success || !frame)
        return result;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = frame->ch_layout.nb_channels;
        av_channel_layout_uninit(&frame->ch_layout);
        av_channel_layout_default(&frame->ch_layout, channels);
    }
    if (needsResample_)
        frame = resampleFrame(frame.get()); // properties, capture time included, carried over
    if (!frame)
        return ProcessingError;
    onFrameCaptured(frame);
    return Success;
}

// The order matters: stop joins the capture thread, which uses the input and resampler, before
// they are freed. Idle is set last and is what allows a new initialize.
int AudioCapturer::close()
{
    stop();
    releaseDevice();
    setState(CapturerState::Idle);
    logger().info("音频采集器已关闭");
    return Success;
}

void AudioCapturer::releaseDevice()
{
    releaseResampler();
    releaseInput();
}

// Gives the name that was asked for, not the device that opened: it is empty when the index was
// used and unchanged after a fallback.
std::string AudioCapturer::getCurrentDevice() const
{
    return params_.deviceName;
}

std::vector<AudioDeviceInfo> AudioCapturer::getDeviceList()
{
    // Held over both the fill and the copy, so concurrent callers get complete lists of their own.
    std::lock_guard<std::mutex> lock(catalogueMutex_);
    if (!catalogueFilled_) {
        catalogue_ = static_cast<CapturerType>(params_.capturerType) == CapturerType::Microphone
            ? microphoneDevices()
            : systemAudioDevices();
        catalogueFilled_ = true;
    }
    return catalogue_;
}

std::vector<std::string> AudioCapturer::getAvailableDevices()
{
    std::vector<std::string> names;
    for (const AudioDeviceInfo& device : getDeviceList())
        names.push_back(device.name);
    return names;
}

// A fixed list; no hardware is queried. buildDeviceUrl depends on its names and length, so adding
// an entry also changes which indexes mean the default source.
std::vector<AudioDeviceInfo> AudioCapturer::microphoneDevices()
{
    const std::vector<int> rates{8000, 16000, 22050, 44100, 48000};
    const std::vector<int> formats{AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLT};
    return {{"0", "Microphone (High Definition Audio Device)", "High Definition Audio Device Microphone", true, true,
             rates, {1, 2}, formats},
            {"default", "默认音频设备", "系统默认音频输入设备", false, true, rates, {1, 2}, formats}};
}

std::vector<AudioDeviceInfo> AudioCapturer::systemAudioDevices()
{
    return {{"wasapi_default", "默认系统音频", "WASAPI系统音频设备", true, false, {44100, 48000, 96000}, {2, 6, 8},
             {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLT}}};
}

} // namespace av::capture
