#pragma once

#include "AvRecorder/capturer/audio/CaptureBuffer.h"
#include "AvRecorder/capturer/audio/IAudioCapturer.h"

#include <QObject>

#include <atomic>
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
// Threads. Init, Start, Stop and the destructor run on the owner's thread.
// The capture thread (started by Start, joined by Stop and the destructor)
// alone drives the record stream while it runs and appends what it captures
// to the buffer; the owner touches the stream only while that thread is not
// running. The silence thread (started by the first Start of a loopback
// capturer, joined by the destructor) alone drives the silent output stream.
// Read may run on any one reader thread at any time.
// Locks: only the buffer's mutex, inside CaptureBuffer.
class WASAPILoopbackCapturer : public QObject, public IAudioCapturer
{
    Q_OBJECT
public:
    explicit WASAPILoopbackCapturer(QObject *parent = nullptr);
    ~WASAPILoopbackCapturer() override;

    bool Init(int deviceType) override;
    bool Start() override;
    void Stop() override;
    const AudioFormat &GetFormat() const override { return _format; }
    int Read(uint8_t *destination, int length) override;

private:
    void _CaptureLoop();
    bool _StartSilencePlayer();
    void _SilenceLoop();
    void _StopSilencePlayer();

    int _deviceType = 0;
    AudioFormat _format;  // set by Init, read by the reader afterwards
    CaptureBuffer _buffer;

    std::atomic<bool> _running { false };
    std::thread _captureThread;
    std::unique_ptr<platform::SoundSourceStream> _stream;

    std::atomic<bool> _silenceRunning { false };
    std::thread _silenceThread;
    std::unique_ptr<platform::SilentSinkStream> _silence;
};
