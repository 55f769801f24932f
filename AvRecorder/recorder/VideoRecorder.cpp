#include "AvRecorder/recorder/VideoRecorder.h"

#include "AvRecorder/basic/Frame.h"
#include "AvRecorder/basic/FrameCopyMutex.h"
#include "AvRecorder/capturer/video/CaptureSources.h"
#include "AvRecorder/capturer/video/IVideoCapturer.h"
#include "AvRecorder/muxer/AvMuxer.h"

#include <QDebug>

#include <algorithm>

using avrecorder::video::CreateVideoCapturer;
using avrecorder::video::IVideoCapturer;

namespace {
constexpr size_t kDropWindow = 100;
// How many ticks the encode thread may fall behind and still catch up by
// running them back to back; beyond that it skips to the tick due now.
constexpr int kMaxLateTicks = 2;

bool sameShape(const AVFrame *a, const AVFrame *b)
{
    return a->format == b->format && a->width == b->width && a->height == b->height;
}

// Makes `frame` hold buffers nobody else references, of `like`'s format and
// size; its contents are then undefined until copied into. False (frame
// emptied) when no buffer can be had.
bool makeOwnedBuffer(avrecorder::FramePtr &frame, const AVFrame *like)
{
    if (frame && sameShape(frame.get(), like) && av_frame_is_writable(frame.get()))
        return true;
    frame.reset(Frame<MediaType::VIDEO>::Alloc(AVPixelFormat(like->format), like->width, like->height));
    return bool(frame);
}
} // namespace

VideoRecorder::VideoRecorder() = default;

VideoRecorder::~VideoRecorder()
{
    Close();
    // The timers are stopped: the capturer goes with nobody using it.
}

bool VideoRecorder::Open(int monitorIndex, VideoEncoderSettings &settings, int captureType)
{
    const std::vector<MonitorInfo> &monitors = GetMonitors(false);
    if (monitorIndex < 0 || monitorIndex >= int(monitors.size()))
        return false;
    const platform::ScreenRect rect = monitors[size_t(monitorIndex)].rect;
    _Install(CreateVideoCapturer(captureType));
    {
        std::lock_guard<std::mutex> lock(_capturerMutex);
        if (_capturer)
            _capturer->Open(CaptureSource::ForMonitor(monitorIndex), rect.width(), rect.height());
    }
    return _Open(settings);
}

bool VideoRecorder::Open(platform::NativeWindow window, VideoEncoderSettings &settings, int captureType)
{
    int width = 0;
    int height = 0;
    if (!GetWindowClientSize(window, &width, &height))
        return false;
    _Install(CreateVideoCapturer(captureType));
    {
        std::lock_guard<std::mutex> lock(_capturerMutex);
        if (_capturer)
            _capturer->Open(CaptureSource::ForWindow(window), width, height);
    }
    return _Open(settings);
}

bool VideoRecorder::_Open(VideoEncoderSettings &settings)
{
    // The timers below divide a second by it.
    settings.fps = std::max(settings.fps, 1);
    int width = settings.width;
    int height = settings.height;
    avrecorder::FramePtr render;
    {
        std::lock_guard<std::mutex> capturerLock(_capturerMutex);
        const AVFrame *frame = _capturer ? _capturer->GetFrame() : nullptr;
        std::lock_guard<std::mutex> copyLock(frameCopyMutex);
        if (frame) {
            // The capture size; and the picture itself, which a capturer that
            // reports only changes would not deliver again.
            width = frame->width;
            height = frame->height;
            if (makeOwnedBuffer(render, frame))
                av_frame_copy(render.get(), frame);
        } else {
            render.reset(Frame<MediaType::VIDEO>::Alloc(AV_PIX_FMT_NV12, width, height));
        }
    }
    if (!render)
        return false;
    {
        std::lock_guard<std::mutex> copyLock(frameCopyMutex);
        std::lock_guard<std::mutex> renderLock(_renderMutex);
        _renderFrame = std::move(render);
        _previewFrame.reset(Frame<MediaType::VIDEO>::Alloc(AV_PIX_FMT_NV12, width, height));
        if (!_previewFrame)
            return false;
    }
    settings.width = width;
    settings.height = height;
    _settings = settings;
    _captureTimer.Start(_settings.fps, [this] { _CaptureTick(); });
    return true;
}

void VideoRecorder::_Install(std::unique_ptr<IVideoCapturer> capturer)
{
    {
        std::lock_guard<std::mutex> lock(_capturerMutex);
        _capturer.swap(capturer);
        _sourceLost.store(false, std::memory_order_release);
    }
    // The old capturer (now in `capturer`) is destroyed here, outside the
    // lock: no tick can still be inside it.
}

void VideoRecorder::SetSource(int monitorIndex, int captureType)
{
    const std::vector<MonitorInfo> &monitors = GetMonitors(false);
    if (monitorIndex < 0 || monitorIndex >= int(monitors.size()))
        return;
    const platform::ScreenRect rect = monitors[size_t(monitorIndex)].rect;
    // Opened before it is installed: the capture tick keeps using the old
    // one meanwhile.
    std::unique_ptr<IVideoCapturer> capturer = CreateVideoCapturer(captureType);
    if (capturer)
        capturer->Open(CaptureSource::ForMonitor(monitorIndex), rect.width(), rect.height());
    _Install(std::move(capturer));
}

void VideoRecorder::SetSource(platform::NativeWindow window, int captureType)
{
    int width = 0;
    int height = 0;
    if (!GetWindowClientSize(window, &width, &height))
        return;
    std::unique_ptr<IVideoCapturer> capturer = CreateVideoCapturer(captureType);
    if (capturer)
        capturer->Open(CaptureSource::ForWindow(window), width, height);
    _Install(std::move(capturer));
}

bool VideoRecorder::LoadMuxer(AvMuxer &muxer)
{
    return _muxers.Load(muxer, [this](AvMuxer &m) {
        // Every stream of this recorder has the same settings: a muxer that
        // can carry what a loaded one encodes takes its packets (one encode
        // per picture for a live stream and its copy).
        for (const MuxerList::Entry &loaded : _muxers.Entries()) {
            if (loaded.source)
                continue;
            const int index = m.AddVideoStreamCopy(*loaded.muxer, loaded.streamIndex);
            if (index != -1)
                return MuxerList::Entry{&m, index, loaded.muxer, loaded.streamIndex};
        }
        return MuxerList::Entry{&m, m.AddVideoStream(_settings)};
    });
}

bool VideoRecorder::UnloadMuxer(AvMuxer &muxer)
{
    return _muxers.Unload(muxer);
}

bool VideoRecorder::StartRecord()
{
    if (_muxers.Empty())
        return false;
    if (_isRecord)
        return true;  // a new count of ticks would stamp pictures back at 0
    {
        std::lock_guard<std::mutex> dropLock(_dropMutex);
        _dropWindow.clear();
    }
    _encodeTimer.Start(_settings.fps, kMaxLateTicks, [this](const Timer::Tick &tick) { _EncodeTick(tick); });
    _isRecord = true;
    return true;
}

void VideoRecorder::StopRecord()
{
    _isRecord = false;
    _encodeTimer.Stop();
}

void VideoRecorder::Close()
{
    _isRecord = false;
    _encodeTimer.Stop();
    _captureTimer.Stop();
    {
        std::lock_guard<std::mutex> lock(_capturerMutex);
        if (_capturer)
            _capturer->Close();
    }
    std::lock_guard<std::mutex> copyLock(frameCopyMutex);
    std::lock_guard<std::mutex> renderLock(_renderMutex);
    _renderFrame.reset();
    _previewFrame.reset();
}

std::string VideoRecorder::GetEncoderName(AvMuxer &muxer)
{
    return _muxers.EncoderName(muxer);
}

double VideoRecorder::GetLossRate()
{
    std::lock_guard<std::mutex> lock(_dropMutex);
    if (_dropWindow.size() < kDropWindow)
        return -1;
    return double(std::count(_dropWindow.begin(), _dropWindow.end(), true)) / double(kDropWindow);
}

AVFrame *VideoRecorder::GetRenderFrame()
{
    std::lock_guard<std::mutex> copyLock(frameCopyMutex);
    std::lock_guard<std::mutex> renderLock(_renderMutex);
    if (!_renderFrame)
        return nullptr;
    // The preview may still hold a clone of the last copy: never write into
    // buffers it shares.
    if (!makeOwnedBuffer(_previewFrame, _renderFrame.get()))
        return nullptr;
    av_frame_copy(_previewFrame.get(), _renderFrame.get());
    return _previewFrame.get();
}

void VideoRecorder::SetDrawCursor(bool on)
{
    std::lock_guard<std::mutex> lock(_capturerMutex);
    if (_capturer)
        _capturer->SetDrawCursor(on);
}

bool VideoRecorder::HasCapturer()
{
    std::lock_guard<std::mutex> lock(_capturerMutex);
    return bool(_capturer);
}

void VideoRecorder::_CaptureTick()
{
    std::lock_guard<std::mutex> capturerLock(_capturerMutex);
    if (!_capturer)
        return;
    const AVFrame *frame = _capturer->GetFrame();
    if (!frame) {
        // Nothing new: the render frame keeps its picture.
        if (_capturer->SourceGone())
            _sourceLost.store(true, std::memory_order_release);
        return;
    }
    std::lock_guard<std::mutex> copyLock(frameCopyMutex);
    if (!_renderFrame || !sameShape(_renderFrame.get(), frame) || !av_frame_is_writable(_renderFrame.get())) {
        // Another format or size (a new source), or buffers the encode tick
        // still references: new buffers, so nobody reading the old ones
        // sees them change or go.
        std::lock_guard<std::mutex> renderLock(_renderMutex);
        if (!makeOwnedBuffer(_renderFrame, frame))
            return;
    }
    av_frame_copy(_renderFrame.get(), frame);
}

void VideoRecorder::_EncodeTick(const Timer::Tick &tick)
{
    avrecorder::FramePtr picture(av_frame_alloc());
    bool referenced = false;
    if (picture) {
        std::lock_guard<std::mutex> copyLock(frameCopyMutex);
        std::lock_guard<std::mutex> renderLock(_renderMutex);
        referenced = _renderFrame && av_frame_ref(picture.get(), _renderFrame.get()) >= 0;
    }
    const auto write = [&picture, &tick](AvMuxer &muxer, int stream, const std::vector<MuxerList::Copy> &copies) {
        // The time it was due; each muxer places it in its own timeline
        // (and an encoder may stamp the frame it is given).
        picture->pts = tick.index;
        // A copy that has just joined starts with a key frame of its own.
        bool keyFrame = false;
        for (const MuxerList::Copy &copy : copies)
            keyFrame = copy.muxer->AwaitsKeyFrame(copy.streamIndex) || keyFrame;
        picture->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        bool copied = false;
        AvMuxer::PacketSink sink;
        if (!copies.empty()) {
            sink = [&copies, &copied](const AVPacket &packet, AVRational timeBase) {
                for (const MuxerList::Copy &copy : copies)
                    copied = copy.muxer->WriteCopy(packet, timeBase, copy.streamIndex) || copied;
            };
        }
        const bool written = muxer.Write(picture.get(), stream, false, sink);
        return written || copied;
    };
    const bool written = referenced && _muxers.ForEachEncoding(write);
    if (picture) {
        // When the capture tick has replaced the render frame meanwhile, this
        // is the last reference and frees the buffers: under frameCopyMutex,
        // like every read of them, so the order is plain to see (and to
        // ThreadSanitizer, which cannot see FFmpeg's reference counting).
        std::lock_guard<std::mutex> copyLock(frameCopyMutex);
        picture.reset();
    }
    std::lock_guard<std::mutex> dropLock(_dropMutex);
    _dropWindow.insert(_dropWindow.end(), size_t(std::min<int64_t>(tick.skipped, int64_t(kDropWindow))), true);
    _dropWindow.push_back(!written);
    while (_dropWindow.size() > kDropWindow)
        _dropWindow.pop_front();
}
