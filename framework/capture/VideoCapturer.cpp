/*
 * Turns pictures from a camera, the X11 screen or one X11 window into frames of the requested
 * pixel format, using FFmpeg's v4l2 and x11grab inputs. The parameters are copied and checked
 * first; opening then resolves a window title, settles the grab size, builds the device options
 * and prepares a scaler if the decoder's format differs. After that each captureOnce call decodes
 * one picture, converts it when needed and hands it on. params_ ties the steps together: fitArea
 * may rewrite its size, which both the device options and the scaler then read, so that order
 * matters.
 */
#include "framework/capture/VideoCapturer.h"

#include "framework/ErrorCode.h"
#include "framework/logging/Logger.h"
#include "framework/utils/MediaNames.h"
#include "platform/WindowFinder.h"

#include <algorithm>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/pixdesc.h>
}


namespace av::capture {

namespace {

using utils::pixelFormatName;

utils::Logger& logger()
{
    return utils::Logger::instance();
}

// Only video device nodes are opened as cameras: a name from the caller
// never reaches the v4l2 input as an arbitrary path.
bool isVideoDeviceNode(const std::string& name)
{
    static const std::string prefix = "/dev/video";
    // The prefix is 10 characters long, so accepted names have 11 to 13: "/dev/video0" to
    // "/dev/video999". A bare "/dev/video" fails the length test, and "/dev/video1a" passes it but
    // fails the digit test below.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 3 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// A type that matches no case gives an empty name, which openDevice turns into
// UnsupportedOperation before it touches a device.
const char* inputFormatFor(int capturerType)
{
    switch (static_cast<CapturerType>(capturerType)) {
    case CapturerType::Camera:
        return "v4l2";
    case CapturerType::Screen:
    case CapturerType::Window:
        return "x11grab";
    default:
        return "";
    }
}

} // namespace

// The log texts are matched to the base's fields by position, so inserting or swapping one puts
// the wrong message on an event. They are templates: those with {} are filled in with a reason.
VideoCapturer::VideoCapturer()
    : DeviceCapturer({{"视频采集线程已启动", "视频采集线程已退出", "采集帧失败", "启动视频采集线程失败: {}"},
                      "视频采集已启动", "视频采集已停止", "视频采集已暂停", "视频采集已恢复", "视频采集器已重置",
                      "查找流信息失败: {}", "未找到视频流", "分配解码上下文失败", "复制流参数失败: {}",
                      "打开解码器失败: {}", "到达文件末尾", "读取帧失败: {}", "发送包到解码器失败: {}",
                      "接收解码帧失败: {}"},
                     std::chrono::milliseconds(10))
    , windowFinder_(platform::WindowFinder::create())
{
    logger().debug("创建视频采集器");
    // Makes v4l2 and x11grab known to FFmpeg; without it av_find_input_format in openDevice would
    // not find them.
    avdevice_register_all();
}

// Closing has to happen here: once this destructor ends, the base can no longer reach this class's
// releaseDevice, and the capture thread must not outlive the scaler and frame it uses.
VideoCapturer::~VideoCapturer()
{
    close();
    logger().debug("视频采集器已销毁");
}

DeviceInput VideoCapturer::describeInput(const VideoCaptureParams& params, const std::string& display,
                                         uint64_t windowId)
{
    DeviceInput input;
    input.format = inputFormatFor(params.capturerType);
    const std::string size = std::to_string(params.width) + "x" + std::to_string(params.height);
    const std::string rate = std::to_string(params.frameRate);
    const std::string mouse = params.drawMouse ? "1" : "0";
    switch (static_cast<CapturerType>(params.capturerType)) {
    case CapturerType::Camera:
        // An explicit name wins over cameraIndex. A name that is not a video node leaves the URL
        // empty, which openDevice reports as DeviceNotFound; it does not fall back to the index.
        if (params.deviceName.empty())
            input.url = "/dev/video" + std::to_string(params.cameraIndex);
        else if (isVideoDeviceNode(params.deviceName))
            input.url = params.deviceName;
        input.options = {{"video_size", size}, {"framerate", rate}};
        break;
    case CapturerType::Window:
        if (windowId != 0) {
            // The grabber refuses an area larger than the window, so the
            // window's own size is taken; the conversion scales it.
            input.url = display;
            input.options = {{"framerate", rate}, {"draw_mouse", mouse}, {"window_id", std::to_string(windowId)}};
            break;
        }
        // openDevice gives up earlier when a title finds no window, so a mistyped title ends in an
        // error and not in a recording of the whole screen.
        [[fallthrough]]; // neither title nor handle: the whole screen
    case CapturerType::Screen:
        input.url = display;
        input.options = {{"video_size", size}, {"framerate", rate}, {"draw_mouse", mouse}};
        if (params.offsetX != 0 || params.offsetY != 0) {
            input.options.emplace_back("grab_x", std::to_string(params.offsetX));
            input.options.emplace_back("grab_y", std::to_string(params.offsetY));
        }
        break;
    default:
        break;
    }
    return input;
}

// Checks only what can be judged from the parameters alone. A camera name is judged in
// describeInput, the screen area in fitArea, which needs the real screen size, and the pixel
// format in setupConversion. A capturer type outside the three known ones passes here and is
// refused in initialize.
bool VideoCapturer::validateParams(const CapturerParams& params)
{
    const auto* own = dynamic_cast<const VideoCaptureParams*>(&params);
    if (!own) {
        logger().error("参数媒体类型不是视频");
        return false;
    }
    if (own->width < 1 || own->height < 1) {
        logger().error("视频分辨率无效");
        return false;
    }
    if (own->frameRate < 1 || own->frameRate > 120) {
        logger().error("帧率无效");
        return false;
    }
    const auto type = static_cast<CapturerType>(own->capturerType);
    if (type == CapturerType::Camera && own->cameraIndex < 0) {
        logger().error("摄像头索引无效");
        return false;
    }
    if (type == CapturerType::Screen && own->screenIndex < 0) {
        logger().error("屏幕索引无效");
        return false;
    }
    if (type == CapturerType::Window && own->windowTitle.empty() && own->windowHandle == 0) {
        logger().error("窗口标题和窗口句柄都为空");
        return false;
    }
    return true;
}

int VideoCapturer::initialize(const CapturerParams& params)
{
    clearFailure();
    // Both tests are needed: the cast proves that the record has the video fields, while mediaType
    // is a plain field that a caller can change after construction.
    const auto* own = dynamic_cast<const VideoCaptureParams*>(&params);
    if (params.mediaType != static_cast<int>(MediaType::Video) || !own) {
        logger().error("参数媒体类型不是视频");
        return InvalidParameter;
    }
    params_ = *own;
    if (!validateParams(params_))
        return InvalidParameter;

    switch (static_cast<CapturerType>(params_.capturerType)) {
    case CapturerType::Camera:
        logger().info("初始化摄像头采集器: 索引={}", params_.cameraIndex);
        logger().info("设置DirectShow摄像头");
        break;
    case CapturerType::Screen:
        logger().info("初始化屏幕录制: 索引={}", params_.screenIndex);
        logger().info("设置GDI屏幕录制");
        break;
    case CapturerType::Window:
        logger().info("初始化窗口采集: 标题={}", params_.windowTitle);
        logger().info("设置GDI窗口采集: {}", params_.windowTitle);
        break;
    default:
        logger().error("不支持的视频采集器类型");
        return UnsupportedOperation;
    }
    const int opened = initializeDevice();
    if (opened != Success)
        return opened;
    logger().info("视频采集器初始化成功: {}x{}@{}fps", params_.width, params_.height, params_.frameRate);
    return Success;
}

int VideoCapturer::openDevice()
{
    const std::string formatName = inputFormatFor(params_.capturerType);
    const AVInputFormat* format = formatName.empty() ? nullptr : av_find_input_format(formatName.c_str());
    if (!format) {
        logger().error("获取输入格式失败");
        return UnsupportedOperation;
    }

    uint64_t windowId = params_.windowHandle;
    // A title takes precedence over a handle: when both are set, the handle is overwritten by the
    // search result, even if the search finds nothing.
    if (static_cast<CapturerType>(params_.capturerType) == CapturerType::Window && !params_.windowTitle.empty()) {
        windowId = windowFinder_ ? windowFinder_->findByTitle(params_.windowTitle) : 0;
        if (windowId == 0) {
            failWith(utils::Logger::format("打开输入设备失败: {} (设备: {})", utils::ffmpegErrorString(AVERROR(ENOENT)),
                                           "title=" + params_.windowTitle));
            return AVERROR(ENOENT);
        }
    }
    // Must come before describeInput, which writes params_.width and height into "video_size". The
    // fitted size replaces the requested one in params_, so setupConversion and getParams see it
    // too.
    const int fitted = fitArea(windowId);
    if (fitted != Success)
        return fitted;
    const DeviceInput input =
        describeInput(params_, windowFinder_ ? windowFinder_->displayName() : std::string(), windowId);
    // Reached for a refused camera name, and for screen or window capture when there is no window
    // finder to name the display.
    if (input.url.empty()) {
        failWith("获取设备名称失败");
        return DeviceNotFound;
    }
    logger().info("打开输入设备: {} (格式: {})", input.url, format->name);

    AVDictionary* options = nullptr;
    for (const auto& option : input.options)
        av_dict_set(&options, option.first.c_str(), option.second.c_str(), 0);
    AVFormatContext* context = newInputContext();
    if (!context) {
        av_dict_free(&options);
        return OutOfMemory;
    }
    int result = avformat_open_input(&context, input.url.c_str(), format, &options);
    av_dict_free(&options);
    // avformat_open_input frees the context itself when it fails, so nothing is released here and
    // inputContext_ takes ownership only on success. A failure after the deadline is not reported
    // at this point but falls through to the timeout branch.
    if (result < 0 && !deadlinePassed()) {
        failWith(utils::Logger::format("打开输入设备失败: {} (设备: {})", utils::ffmpegErrorString(result), input.url));
        return result;
    }
    if (result >= 0) {
        inputContext_.reset(context);
        result = openStream(AVMEDIA_TYPE_VIDEO);
    }
    // Covers both a late open and a late openStream: once the deadline has passed, the caller gets
    // Timeout whatever error code FFmpeg returned.
    if (result != Success && deadlinePassed()) {
        // The grabber of this FFmpeg loses its display connection where the
        // server lacks shared memory, and then waits for pictures forever.
        const bool grabber = static_cast<CapturerType>(params_.capturerType) != CapturerType::Camera;
        if (grabber && windowFinder_ && !windowFinder_->hasSharedMemory())
            failWith(utils::Logger::format("X 服务器 {} 没有 MIT-SHM 扩展，无法采集屏幕", input.url));
        else
            failWith(utils::Logger::format("打开视频采集设备超时（{} 秒内没有画面）: {}",
                                           std::chrono::duration_cast<std::chrono::seconds>(kOpenDeadline).count(),
                                           input.url));
        return Timeout;
    }
    if (result != Success)
        return result;
    return setupConversion();
}

int VideoCapturer::fitArea(uint64_t windowId)
{
    const auto type = static_cast<CapturerType>(params_.capturerType);
    if ((type != CapturerType::Screen && type != CapturerType::Window) || !windowFinder_)
        return Success;
    // The picture's size must suit the pixel format's chroma subsampling
    // (even for 4:2:0): a source of odd size is trimmed (screen) or scaled
    // (window) by a pixel.
    const AVPixFmtDescriptor* pixel = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(params_.pixelFormat));
    // The descriptor holds the subsampling as a power of two. For YUV420P both shifts are 1,
    // giving steps of 2, so a width of 1367 becomes 1367 / 2 * 2 = 1366. Formats without
    // subsampling give a step of 1 and keep the size.
    const int stepX = pixel ? 1 << pixel->log2_chroma_w : 1;
    const int stepY = pixel ? 1 << pixel->log2_chroma_h : 1;
    const auto fit = [&](int width, int height) {
        params_.width = width / stepX * stepX;
        params_.height = height / stepY * stepY;
    };
    if (type == CapturerType::Window && windowId != 0) {
        if (params_.fitToSource) {
            const platform::WindowFinder::Size window = windowFinder_->windowSize(windowId);
            if (window.empty()) {
                failWith(utils::Logger::format("打开输入设备失败: 找不到窗口 {}", windowId));
                return AVERROR(ENOENT);
            }
            fit(window.width, window.height);
        }
        return Success; // the whole window is grabbed and scaled to the size
    }
    const platform::WindowFinder::Size screen = windowFinder_->screenSize();
    if (screen.empty()) {
        failWith(utils::Logger::format("打开输入设备失败: 无法连接显示器 {}", windowFinder_->displayName()));
        return DeviceNotFound;
    }
    if (params_.fitToSource) {
        // Takes what lies right of and below the offsets: a 1920 wide screen with offsetX 101
        // leaves 1819, trimmed to 1818 for 4:2:0. The test for less than 1 follows the trimming
        // because a remainder of 1 becomes 0, as with offsetX 1919.
        fit(screen.width - std::max(params_.offsetX, 0), screen.height - std::max(params_.offsetY, 0));
        if (params_.width < 1 || params_.height < 1) {
            failWith(utils::Logger::format("录制区域的位置 {},{} 在屏幕 {}x{} 之外", params_.offsetX, params_.offsetY,
                                           screen.width, screen.height));
            return InvalidParameter;
        }
        return Success;
    }
    // An area may touch the screen's edge but not cross it: on a 1920 wide screen, offsetX 640
    // with width 1280 passes and offsetX 641 is refused.
    if (params_.offsetX < 0 || params_.offsetY < 0 || params_.offsetX + params_.width > screen.width
        || params_.offsetY + params_.height > screen.height) {
        failWith(utils::Logger::format("录制区域 {}x{}（位置 {},{}）超出屏幕 {}x{}", params_.width, params_.height,
                                       params_.offsetX, params_.offsetY, screen.width, screen.height));
        return InvalidParameter;
    }
    return Success;
}

int VideoCapturer::setupConversion()
{
    const AVCodecContext* decoder = decoderContext_.get();
    // Equal pixel formats skip the scaler altogether, and captureOnce then delivers the decoder's
    // own frames.
    if (decoder->pix_fmt == params_.pixelFormat) {
        needsConversion_ = false;
        return Success;
    }
    logger().info("需要像素格式转换: {} -> {}", pixelFormatName(decoder->pix_fmt), pixelFormatName(params_.pixelFormat));
    // libswscale asserts on formats it does not know: ask first.
    if (!sws_isSupportedInput(decoder->pix_fmt) || !sws_isSupportedOutput(static_cast<AVPixelFormat>(params_.pixelFormat))) {
        logger().error("创建像素格式转换上下文失败");
        return ConversionFailed;
    }
    swsContext_.reset(sws_getContext(decoder->width, decoder->height, decoder->pix_fmt, params_.width, params_.height,
                                     static_cast<AVPixelFormat>(params_.pixelFormat), SWS_BILINEAR, nullptr, nullptr,
                                     nullptr));
    if (!swsContext_) {
        logger().error("创建像素格式转换上下文失败");
        return ConversionFailed;
    }
    scaleSourceWidth_ = decoder->width;
    scaleSourceHeight_ = decoder->height;
    scaleSourceFormat_ = decoder->pix_fmt;
    conversionFrame_.reset(av_frame_alloc());
    if (!conversionFrame_)
        return OutOfMemory;
    conversionFrame_->format = params_.pixelFormat;
    conversionFrame_->width = params_.width;
    conversionFrame_->height = params_.height;
    const int result = av_frame_get_buffer(conversionFrame_.get(), 32);
    if (result < 0) {
        logger().error("分配转换帧缓冲区失败: {}", utils::ffmpegErrorString(result));
        return result;
    }
    // Set last, so captureOnce takes the conversion path only once the scaler and the target frame
    // both exist.
    needsConversion_ = true;
    return Success;
}

bool VideoCapturer::ensureScaler(const AVFrame* frame)
{
    if (frame->width == scaleSourceWidth_ && frame->height == scaleSourceHeight_
        && frame->format == scaleSourceFormat_)
        return true;
    // A picture of another size than the scaler was made for (a resized
    // window) would be read past its planes: make a scaler for it.
    if (!sws_isSupportedInput(static_cast<AVPixelFormat>(frame->format)))
        return false;
    // sws_getCachedContext either returns the context it was given or frees it and makes another,
    // so ownership is released first; keeping it in swsContext_ would free it twice. If no scaler
    // can be made, swsContext_ stays null and convertFrame returns null for later frames until the
    // device is opened again.
    SwsContext* context = sws_getCachedContext(swsContext_.release(), frame->width, frame->height,
                                               static_cast<AVPixelFormat>(frame->format), params_.width,
                                               params_.height, static_cast<AVPixelFormat>(params_.pixelFormat),
                                               SWS_BILINEAR, nullptr, nullptr, nullptr);
    swsContext_.reset(context);
    if (!context)
        return false;
    scaleSourceWidth_ = frame->width;
    scaleSourceHeight_ = frame->height;
    scaleSourceFormat_ = frame->format;
    return true;
}

AVFramePtr VideoCapturer::convertFrame(const AVFrame* frame)
{
    if (!frame || !swsContext_ || !conversionFrame_)
        return nullptr;
    if (!ensureScaler(frame)) {
        logger().error("像素格式转换失败: {}", utils::ffmpegErrorString(AVERROR(EINVAL)));
        return nullptr;
    }
    // A receiver may still hold a reference to the previous picture: never
    // scale over a buffer someone else reads. Fresh buffers (no copy of the
    // old picture) when the last one is still shared.
    if (!av_frame_is_writable(conversionFrame_.get())) {
        // Unref drops only this frame's hold on the shared buffer, which lives on with the
        // receiver. It also clears format and size, and av_frame_get_buffer needs them set again.
        // If the allocation fails, the frame has no buffer, counts as not writable, and the next
        // picture tries again.
        av_frame_unref(conversionFrame_.get());
        conversionFrame_->format = params_.pixelFormat;
        conversionFrame_->width = params_.width;
        conversionFrame_->height = params_.height;
        const int result = av_frame_get_buffer(conversionFrame_.get(), 32);
        if (result < 0) {
            logger().error("像素格式转换失败: {}", utils::ffmpegErrorString(result));
            return nullptr;
        }
    }
    const int rows = sws_scale(swsContext_.get(), frame->data, frame->linesize, 0, frame->height,
                               conversionFrame_->data, conversionFrame_->linesize);
    if (rows <= 0) {
        logger().error("像素格式转换失败: {}", utils::ffmpegErrorString(rows < 0 ? rows : AVERROR(EINVAL)));
        return nullptr;
    }
    av_frame_copy_props(conversionFrame_.get(), frame);
    // The receiver gets a second reference to the same buffer, not a copy of the pixels. Once it
    // lets go, conversionFrame_ is writable again and its buffer is reused for the next picture.
    AVFramePtr delivered(av_frame_alloc());
    if (!delivered || av_frame_ref(delivered.get(), conversionFrame_.get()) < 0)
        return nullptr;
    return delivered;
}

int VideoCapturer::captureOnce()
{
    AVFramePtr frame;
    const int result = decodeNext(frame);
    // Success without a frame is a normal outcome: nothing is delivered and the caller sees no
    // error.
    if (result != Success || !frame)
        return result;
    if (!needsConversion_) {
        onFrameCaptured(frame);
        return Success;
    }
    AVFramePtr converted = convertFrame(frame.get()); // properties, capture time included, carried over
    frame.reset();
    if (!converted)
        return ConversionFailed;
    onFrameCaptured(converted);
    return Success;
}

int VideoCapturer::close()
{
    // The capture thread has to be stopped before the release, since it uses the scaler, the
    // conversion frame and the input without a lock.
    stop();
    releaseDevice();
    setState(CapturerState::Idle);
    logger().info("视频采集器已关闭");
    return Success;
}

void VideoCapturer::releaseDevice()
{
    swsContext_.reset();
    conversionFrame_.reset();
    needsConversion_ = false;
    scaleSourceWidth_ = 0;
    scaleSourceHeight_ = 0;
    // No real pixel format has the number -1, so the cleared values cannot match a decoded frame
    // in ensureScaler.
    scaleSourceFormat_ = -1;
    releaseInput();
}

std::string VideoCapturer::getCurrentDevice() const
{
    return params_.deviceName;
}

// Fills the catalogue on the first call, from the capturer type set at that moment, and returns
// that same list from then on. An unknown type also counts as filled and yields an empty list.
// Holding the lock throughout keeps two first callers from filling it twice, and callers get their
// own copy.
std::vector<VideoDeviceInfo> VideoCapturer::getDeviceList()
{
    std::lock_guard<std::mutex> lock(catalogueMutex_);
    if (!catalogueFilled_) {
        switch (static_cast<CapturerType>(params_.capturerType)) {
        case CapturerType::Camera:
            catalogue_ = cameraDevices();
            break;
        case CapturerType::Screen:
            catalogue_ = screenDevices();
            break;
        case CapturerType::Window:
            catalogue_ = windowDevices();
            break;
        default:
            break;
        }
        catalogueFilled_ = true;
    }
    return catalogue_;
}

// Returns the display names, not the ids. It takes no lock itself because getDeviceList locks
// catalogueMutex_, which is not recursive.
std::vector<std::string> VideoCapturer::getAvailableDevices()
{
    std::vector<std::string> names;
    for (const VideoDeviceInfo& device : getDeviceList())
        names.push_back(device.name);
    return names;
}

// A fixed entry: no device is probed, so the listed sizes, rates and formats say nothing about
// what an attached camera supports.
std::vector<VideoDeviceInfo> VideoCapturer::cameraDevices()
{
    return {{"0", "默认摄像头", "DirectShow摄像头设备", {{1920, 1080}, {1280, 720}, {960, 540}, {640, 480}, {320, 240}},
             {15, 24, 30, 60}, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGR24}}};
}

std::vector<VideoDeviceInfo> VideoCapturer::screenDevices()
{
    return {{"desktop", "桌面", "主显示器",
             {{1920, 1080}, {1680, 1050}, {1600, 900}, {1440, 900}, {1366, 768}, {1280, 1024}, {1280, 800}, {1024, 768}},
             {15, 24, 30, 60}, {AV_PIX_FMT_BGR24, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P}}};
}

std::vector<VideoDeviceInfo> VideoCapturer::windowDevices()
{
    return {{"notepad", "记事本", "Windows记事本窗口", {{1920, 1080}, {1280, 720}, {800, 600}, {640, 480}},
             {15, 24, 30, 60}, {AV_PIX_FMT_BGR24, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P}}};
}

} // namespace av::capture
