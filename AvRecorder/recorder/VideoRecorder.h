#pragma once

#include "AvRecorder/basic/AvPointers.h"
#include "AvRecorder/basic/Timer.h"
#include "AvRecorder/encoder/VideoEncoderSettings.h"
#include "AvRecorder/recorder/MuxerList.h"
#include "platform/DesktopTypes.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AvMuxer;
namespace avrecorder::video {
class IVideoCapturer;
}

// Turns a capture source into a steady stream of pictures for the muxers: a
// capture thread copies the capturer's latest frame into the render frame at
// the frame rate, and, while recording, an encode thread at the same rate
// writes the render frame to every loaded muxer, counting the ticks at which
// no muxer took it. The encode tick never waits for a new capture: an
// unchanged screen is encoded again, so the output keeps its rate.
// Every stream the recorder adds has the same settings, so a muxer that can
// carry what an already loaded muxer encodes takes that muxer's packets (the
// live stream's copy costs no second encode).
// Pictures keep the wall clock: each is stamped with the tick it was due at
// (the encode timer counts them from StartRecord), and an encode thread that
// fell more than a couple of ticks behind is taken by its timer straight to
// the tick due now; the recorder counts each skipped tick as dropped, rather
// than running them late and compressing time.
//
// Threads. Open, SetSource, LoadMuxer, UnloadMuxer, StartRecord, StopRecord,
// Close, GetEncoderName, GetLossRate, GetRenderFrame and SetDrawCursor run on
// the GUI thread. The capture tick runs on the capture Timer's thread, the
// encode tick on the encode Timer's thread; the recorder owns both and joins
// them in Close (encode first) and the destructor.
// Locks, in the order they nest:
//   _capturerMutex: the capturer pointer and every call on the capturer. The
//     capture tick holds it through GetFrame and the copy, so SetSource can
//     swap the capturer only between ticks; the old one is destroyed after
//     the lock is released.
//   the muxer list's mutex: the encode tick holds it while it writes one
//     picture to every loaded muxer (then each muxer's own mutex, then
//     frameCopyMutex inside the encoder; a muxer that carries another's
//     packets is written to under that other's mutex, after it).
//   frameCopyMutex, then _renderMutex: the render frame's contents are
//     written under frameCopyMutex, its buffers replaced under both. The
//     encode tick takes a reference to the render frame under both locks,
//     releases them, and only then takes the muxer list's; the capture tick makes
//     the render frame writable (a buffer nobody else references) before it
//     copies into it, so the encoders read a picture nobody changes or frees.
//   _dropMutex: the drop window.
class VideoRecorder
{
public:
    VideoRecorder();
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder &) = delete;
    VideoRecorder &operator=(const VideoRecorder &) = delete;

    // Opens a capturer of `captureType` (0 GDI, 1 DXGI, 2 WGC) on monitor
    // `monitorIndex` of the monitor list, or on a window, and starts the
    // capture thread. settings.width and height are overwritten with the
    // capture size. The recorder must be closed.
    bool Open(int monitorIndex, VideoEncoderSettings &settings, int captureType);
    bool Open(platform::NativeWindow window, VideoEncoderSettings &settings, int captureType);
    // Switches the source while the capture (and recording) runs.
    void SetSource(int monitorIndex, int captureType);
    void SetSource(platform::NativeWindow window, int captureType);

    bool LoadMuxer(AvMuxer &muxer);
    bool UnloadMuxer(AvMuxer &muxer);
    // False, starting nothing, while no muxer is loaded.
    bool StartRecord();
    void StopRecord();
    // Stops both threads, closes the capturer (kept until the next open),
    // frees the render and preview frames.
    void Close();

    std::string GetEncoderName(AvMuxer &muxer);
    // Share of dropped ticks among the last 100 encode ticks, -1 while fewer
    // than 100 were counted since StartRecord.
    double GetLossRate();
    // A copy of the render frame, owned by the recorder and overwritten by
    // the next call; null without a render frame.
    AVFrame *GetRenderFrame();
    // Forwards to the current capturer, if any.
    void SetDrawCursor(bool on);
    // Whether the capture tick found the current source gone for good (the
    // picture then stays the last one); cleared when another capturer is
    // installed. Any thread.
    bool SourceLost() const { return _sourceLost.load(std::memory_order_acquire); }
    bool HasCapturer();

private:
    bool _Open(VideoEncoderSettings &settings);
    void _Install(std::unique_ptr<avrecorder::video::IVideoCapturer> capturer);
    void _CaptureTick();
    void _EncodeTick(const Timer::Tick &tick);

    std::mutex _capturerMutex;
    std::unique_ptr<avrecorder::video::IVideoCapturer> _capturer;  // guarded by _capturerMutex

    MuxerList _muxers;

    std::mutex _renderMutex;
    avrecorder::FramePtr _renderFrame;   // contents: frameCopyMutex; buffers: both
    avrecorder::FramePtr _previewFrame;  // GUI thread, under both locks

    std::mutex _dropMutex;
    std::deque<bool> _dropWindow;  // true: dropped; guarded by _dropMutex

    std::atomic<bool> _isRecord{false};
    std::atomic<bool> _sourceLost{false};
    VideoEncoderSettings _settings;  // GUI thread while the encode thread is stopped

    // Declared last: destroyed (and joined) before what their ticks use.
    Timer _captureTimer;
    Timer _encodeTimer;
};
