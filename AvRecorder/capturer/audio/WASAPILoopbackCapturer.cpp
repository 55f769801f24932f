/*
 * Captures the default microphone or the computer's own output on a worker thread and hands the
 * bytes to a reader in whole blocks. Init opens a stream and fixes the format; Start launches the
 * capture thread, which appends packets to _buffer while Read drains it. For output capture a
 * second thread keeps a silent stream playing, and that one runs on after Stop until destruction.
 * Each thread replaces its own failed stream, swapping under _streamMutex because _WakeWorkers
 * reaches both streams from the stopping thread.
 */
#include "AvRecorder/capturer/audio/WASAPILoopbackCapturer.h"

#include "platform/SilentSinkStream.h"
#include "platform/SoundSourceStream.h"

#include <QDebug>

#include <chrono>

namespace {

using platform::PcmEncoding;
using platform::PcmFormat;
using platform::SoundSourceStream;

// How long the capture and silence threads wait for sound before they look
// at their running flag again; Stop also wakes them at once.
constexpr int WaitMs = 100;
// The silent output buffers this much sound.
constexpr int SilenceBufferMs = 1000;

SoundSourceStream::Source sourceOf(int deviceType)
{
    return deviceType == 1 ? SoundSourceStream::Source::DefaultOutputMonitor : SoundSourceStream::Source::DefaultInput;
}

// Derives the byte layout from the stream's format: 48000 Hz, one channel, Signed16 gives 16 bits,
// 2-byte blocks and 96000 bytes a second. An encoding other than Float32 is tagged as PCM.
AudioFormat audioFormatOf(const PcmFormat &pcm)
{
    AudioFormat format;
    format.formatTag = pcm.encoding == PcmEncoding::Float32 ? AudioFormat::IeeeFloatTag : AudioFormat::PcmTag;
    format.sampleRate = pcm.sampleRate;
    format.channels = uint16_t(pcm.channels);
    format.bitsPerSample = uint16_t(pcm.bytesPerSample() * 8);
    format.blockAlign = uint16_t(pcm.blockAlign());
    format.avgBytesPerSec = pcm.sampleRate * pcm.blockAlign();
    return format;
}

} // namespace

WASAPILoopbackCapturer::WASAPILoopbackCapturer(QObject *parent) : QObject(parent) { }

WASAPILoopbackCapturer::~WASAPILoopbackCapturer()
{
    // Both threads are joined before the streams they drive go.
    Stop();
    // Stop leaves the silence thread running and returns early when capture is not, so it is ended
    // separately.
    _StopSilencePlayer();
    _stream.reset();
}

bool WASAPILoopbackCapturer::Init(int deviceType)
{
    if (_running)
        return false;  // the capture thread owns the stream until Stop
    _deviceType = deviceType == 1 ? 1 : 0;
    const auto source = sourceOf(_deviceType);
    _stream = std::make_unique<SoundSourceStream>();
    // Block size 0 empties the buffer and makes Read return nothing until the new format is known.
    _buffer.SetBlockAlign(0);
    _format = AudioFormat();

    if (_stream->connect() != 0) {
        qDebug() << "Failed to create MMDeviceEnumerator";
        qDebug() << "Failed to initialize WASAPI components";
        return false;
    }
    if (_stream->findSource(source) != 0) {
        qDebug() << "Failed to get default audio endpoint";
        qDebug() << "Failed to initialize WASAPI components";
        return false;
    }

    const PcmFormat wanted { PcmEncoding::Signed16, 48000, 1 };
    int hr = _stream->open(source, wanted);
    // Only a failure after activation is worth a second try in the server's own format.
    if (hr != 0 && _stream->failedStep() == SoundSourceStream::Step::Activate) {
        qDebug() << "Failed to activate audio client";
        qDebug() << "Failed to initialize WASAPI components";
        return false;
    }
    if (hr == 0) {
        qDebug() << "Audio client initialized successfully";
    } else {
        qDebug() << "Failed to initialize audio client, HRESULT:" << Qt::hex << hr;
        qWarning() << "Default audio format not supported, falling back to GetMixFormat.";
        PcmFormat mix;
        hr = _stream->serverFormat(&mix);
        if (hr != 0) {
            qDebug() << "Failed to GetMixFormat on fallback, HRESULT:" << Qt::hex << hr;
            return false;
        }
        if (_stream->open(source, mix) != 0) {
            qDebug() << "Failed to initialize audio client on fallback.";
            return false;
        }
    }

    // Taken from the opened stream, not from wanted, because the fallback may have opened the mix
    // format.
    _format = audioFormatOf(_stream->format());
    _buffer.SetBlockAlign(_format.blockAlign);
    if (_format.formatTag == AudioFormat::IeeeFloatTag)
        qDebug() << "Keeping 32t float format for mixer processing";
    qDebug() << "WASAPI Loopback Capturer initialized successfully";
    return true;
}

bool WASAPILoopbackCapturer::Start()
{
    if (_running)
        return false;
    if (_deviceType == 1 && !_StartSilencePlayer()) {
        qDebug() << "Failed to initialize silence player";
        return false;
    }
    if (!_stream) {
        qDebug() << "Audio client is null, cannot get capture client";
        return false;
    }
    // A failed Init can leave a stream object behind, so a non-null pointer is not enough to go
    // on.
    int hr = _stream->state();
    if (hr != 0) {
        qDebug() << "Failed to get capture client, HRESULT:" << Qt::hex << hr;
        qDebug() << "AudioClient:" << static_cast<void *>(_stream.get());
        qDebug() << "CaptureClient:" << static_cast<void *>(nullptr);
        return false;
    }
    qDebug() << "Capture client obtained successfully:" << static_cast<void *>(_stream.get());
    hr = _stream->start();
    if (hr != 0) {
        qDebug() << "Failed to start audio client, HRESULT:" << Qt::hex << hr;
        return false;
    }
    qDebug() << "Audio client started successfully";
    // Set before the thread exists: _CaptureLoop tests _running first and would end at once on
    // false.
    _running = true;
    _capturing = true;
    _captureThread = std::thread(&WASAPILoopbackCapturer::_CaptureLoop, this);
    return true;
}

// Pumps packets into _buffer until Stop clears _running. A negative result from process means the
// stream failed; the loop then stays in _Reconnect until a new stream runs or Stop is called.
void WASAPILoopbackCapturer::_CaptureLoop()
{
    qDebug() << "WASAPI Loopback capture started successfully";
    const SoundSourceStream::Sink append = [this](const uint8_t *data, size_t length) {
        _buffer.Append(data, length);
    };
    while (_running) {
        if (_stream->process(append, WaitMs) >= 0)
            continue;
        switch (_stream->failedStep()) {
        case SoundSourceStream::Step::NextPacket: qDebug() << "Failed to get next packet size"; break;
        case SoundSourceStream::Step::Buffer: qDebug() << "Failed to get buffer"; break;
        default: break;
        }
        qDebug() << "Error processing audio data";
        // _running stays set meanwhile, so Start still refuses and Stop still joins this thread.
        _capturing = false;
        qDebug() << "Audio capture lost its sound server or source; reconnecting";
        if (!_Reconnect())
            break;
        _capturing = true;
        qDebug() << "Audio capture reconnected";
    }
    qDebug() << "WASAPI Loopback capture stopped";
}

// Retries with a complete new stream each time, waiting before every attempt. The failed stream
// stays in place until one succeeds, because its format is needed for the next try.
bool WASAPILoopbackCapturer::_Reconnect()
{
    const auto source = sourceOf(_deviceType);
    while (_WaitBeforeRetry(_running)) {
        // In the format the readers were told of (the failed stream's): the
        // server converts.
        auto fresh = std::make_unique<SoundSourceStream>();
        if (fresh->connect() != 0 || fresh->open(source, _stream->format()) != 0 || fresh->start() != 0)
            continue;
        // Only the swap is locked, so a slow connect never blocks _WakeWorkers. The lock is
        // released before fresh, now holding the failed stream, is destroyed.
        std::lock_guard<std::mutex> lock(_streamMutex);
        _stream.swap(fresh);
        return true;
    }
    return false;
}

// Waits ReconnectMs and tells whether to try again. Both workers share _wake, so the predicate
// checks the caller's own flag: stopping capture does not cut short the silence thread's wait.
bool WASAPILoopbackCapturer::_WaitBeforeRetry(const std::atomic<bool> &running)
{
    std::unique_lock<std::mutex> lock(_waitMutex);
    _wake.wait_for(lock, std::chrono::milliseconds(ReconnectMs), [&running] { return !running; });
    return running;
}

// Callers clear their running flag first; a worker woken with its flag still set just carries on.
void WASAPILoopbackCapturer::_WakeWorkers()
{
    {
        std::lock_guard<std::mutex> lock(_streamMutex);
        if (_stream)
            _stream->wakeup();
        if (_silence)
            _silence->wakeup();
    }
    // The flags change outside this mutex. Taking it here keeps the notification from falling
    // between a waiter's check of its flag and its sleep, where it would be lost.
    std::lock_guard<std::mutex> lock(_waitMutex);
    _wake.notify_all();
}

// The stream is stopped only after the join, since until then the capture thread uses it and may
// replace it. Bytes already buffered stay readable.
void WASAPILoopbackCapturer::Stop()
{
    if (!_running)
        return;
    _running = false;
    _WakeWorkers();
    _captureThread.join();
    _capturing = false;
    _stream->stop();
}

int WASAPILoopbackCapturer::Read(uint8_t *destination, int length)
{
    return _buffer.Read(destination, length);
}

bool WASAPILoopbackCapturer::_StartSilencePlayer()
{
    // The silence loop ends only when this flag is cleared, so a set flag means its thread is
    // still there.
    if (_silenceRunning)
        return true;  // still playing since an earlier Start
    auto silence = _OpenSilence(true);
    if (!silence)
        return false;
    _silence = std::move(silence);
    _silenceRunning = true;
    _silenceThread = std::thread(&WASAPILoopbackCapturer::_SilenceLoop, this);
    qDebug() << "Silence player initialized successfully";
    return true;
}

// Returns a silent stream in the output's mix format, or null on failure. Retries pass false for
// report to keep the log from filling.
std::unique_ptr<platform::SilentSinkStream> WASAPILoopbackCapturer::_OpenSilence(bool report)
{
    using Step = platform::SilentSinkStream::Step;
    auto silence = std::make_unique<platform::SilentSinkStream>();
    if (silence->connect() != 0) {
        if (report)
            qDebug() << "Failed to get default audio render endpoint for silence player";
        return nullptr;
    }
    PcmFormat mix;
    if (silence->mixFormat(&mix) != 0) {
        if (report)
            qDebug() << "Failed to get mix format for silence player";
        return nullptr;
    }
    if (silence->open(mix, SilenceBufferMs) != 0) {
        if (!report)
            return nullptr;
        switch (silence->failedStep()) {
        case Step::Activate: qDebug() << "Failed to activate audio client for silence player"; break;
        case Step::RenderClient: qDebug() << "Failed to get render client for silence player"; break;
        case Step::Start: qDebug() << "Failed to start audio client for silence player"; break;
        default: qDebug() << "Failed to initialize audio client for silence player"; break;
        }
        return nullptr;
    }
    return silence;
}

void WASAPILoopbackCapturer::_SilenceLoop()
{
    qDebug() << "Silence player thread started";
    while (_silenceRunning) {
        if (_silence->process(WaitMs) >= 0)
            continue;
        if (_silence->failedStep() == platform::SilentSinkStream::Step::Release)
            qDebug() << "Failed to release buffer for silence player";
        else
            qDebug() << "Failed to get current padding for silence player";
        // Back as soon as the output is (quietly: the capture thread says
        // what is missing).
        std::unique_ptr<platform::SilentSinkStream> fresh;
        while (!fresh && _WaitBeforeRetry(_silenceRunning))
            fresh = _OpenSilence(false);
        // Null here means the flag was cleared during the wait, not that opening failed.
        if (!fresh)
            break;
        std::lock_guard<std::mutex> lock(_streamMutex);
        _silence.swap(fresh);
    }
    qDebug() << "Silence player thread stopped";
}

void WASAPILoopbackCapturer::_StopSilencePlayer()
{
    _silenceRunning = false;
    _WakeWorkers();
    // No thread exists if output capture was never started, and joining then would throw.
    if (_silenceThread.joinable())
        _silenceThread.join();
    _silence.reset();
}
