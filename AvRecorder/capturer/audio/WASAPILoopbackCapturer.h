#pragma once

#include "AvRecorder/capturer/audio/CaptureBuffer.h"
#include "AvRecorder/capturer/audio/IAudioCapturer.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

namespace platform {
class SilentSinkStream;
class SoundSourceStream;
} // namespace platform

// Captures the default microphone (device type 0) or what the computer plays
// (device type 1, the monitor of the default output) from the sound server,
// asking for 48000 Hz mono 16-bit and falling back to the server's own
// format when that is refused. For the loopback it also plays silence on the
// default output, which keeps that output running.
//
// A server that goes away (or takes the source with it) does not end the
// capture: the capture and silence threads say what failed, then connect
// again every ReconnectMs until the server is back, and go on in the same
// format. IsCapturing() tells whether sound is coming meanwhile.
//
// Threads. Init, Start, Stop and the destructor run on the owner's thread.
// The capture thread (started by Start, joined by Stop and the destructor)
// alone drives the record stream while it runs, replaces it when it
// reconnects, and appends what it captures to the buffer; the owner touches
// the stream only while that thread is not running. The silence thread
// (started by the first Start of a loopback capturer, joined by the
// destructor) alone drives and replaces the silent output stream. Read and
// IsCapturing may run on any thread.
// Locks: the buffer's mutex, inside CaptureBuffer; _streamMutex guards the
// two stream pointers against a wake-up from the owner's thread while a
// worker replaces them; _waitMutex only pairs with _wake. None nests.
class WASAPILoopbackCapturer : public QObject, public IAudioCapturer
{
    Q_OBJECT
public:
    static constexpr int ReconnectMs = 500;

    explicit WASAPILoopbackCapturer(QObject *parent = nullptr);
    ~WASAPILoopbackCapturer() override;

    bool Init(int deviceType) override;
    bool Start() override;
    void Stop() override;
    const AudioFormat &GetFormat() const override { return _format; }
    int Read(uint8_t *destination, int length) override;
    bool IsCapturing() const override { return _capturing.load(std::memory_order_acquire); }

private:
    void _CaptureLoop();
    // Capture thread: waits, then connects again, until a new stream
    // captures (true) or Stop (false).
    bool _Reconnect();
    bool _StartSilencePlayer();
    // A new silent output stream; null on failure, which is logged when
    // `report` is set.
    std::unique_ptr<platform::SilentSinkStream> _OpenSilence(bool report);
    void _SilenceLoop();
    void _StopSilencePlayer();
    // Waits up to ReconnectMs or until `running` is cleared; false then.
    bool _WaitBeforeRetry(const std::atomic<bool> &running);
    void _WakeWorkers();

    int _deviceType = 0;
    AudioFormat _format;  // set by Init, read by the reader afterwards
    CaptureBuffer _buffer;

    std::atomic<bool> _running { false };
    std::atomic<bool> _capturing { false };
    std::thread _captureThread;
    std::unique_ptr<platform::SoundSourceStream> _stream;

    std::atomic<bool> _silenceRunning { false };
    std::thread _silenceThread;
    std::unique_ptr<platform::SilentSinkStream> _silence;

    std::mutex _streamMutex;
    std::mutex _waitMutex;
    std::condition_variable _wake;
};
