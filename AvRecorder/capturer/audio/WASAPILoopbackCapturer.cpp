#include "AvRecorder/capturer/audio/WASAPILoopbackCapturer.h"

#include "platform/SilentSinkStream.h"
#include "platform/SoundSourceStream.h"

#include <QDebug>

namespace {

using platform::PcmEncoding;
using platform::PcmFormat;
using platform::SoundSourceStream;

// How long the capture and silence threads wait for sound before they look
// at their running flag again; Stop also wakes them at once.
constexpr int WaitMs = 100;
// The silent output buffers this much sound.
constexpr int SilenceBufferMs = 1000;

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
    _StopSilencePlayer();
    _stream.reset();
}

bool WASAPILoopbackCapturer::Init(int deviceType)
{
    if (_running)
        return false;  // the capture thread owns the stream until Stop
    _deviceType = deviceType == 1 ? 1 : 0;
    const auto source =
        _deviceType == 1 ? SoundSourceStream::Source::DefaultOutputMonitor : SoundSourceStream::Source::DefaultInput;
    _stream = std::make_unique<SoundSourceStream>();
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
    if (_captureThread.joinable())
        _captureThread.join();  // ended on its own before the last Stop
    _running = true;
    _captureThread = std::thread(&WASAPILoopbackCapturer::_CaptureLoop, this);
    return true;
}

void WASAPILoopbackCapturer::_CaptureLoop()
{
    qDebug() << "WASAPI Loopback capture started successfully";
    const SoundSourceStream::Sink append = [this](const uint8_t *data, size_t length) {
        _buffer.Append(data, length);
    };
    while (_running) {
        if (_stream->process(append, WaitMs) < 0) {
            // The running flag stays set: Start refuses until Stop.
            qDebug() << "Error processing audio data";
            break;
        }
    }
    qDebug() << "WASAPI Loopback capture stopped";
}

void WASAPILoopbackCapturer::Stop()
{
    if (!_running)
        return;
    _running = false;
    _stream->wakeup();
    _captureThread.join();
    _stream->stop();
}

int WASAPILoopbackCapturer::Read(uint8_t *destination, int length)
{
    return _buffer.Read(destination, length);
}

bool WASAPILoopbackCapturer::_StartSilencePlayer()
{
    if (_silenceRunning)
        return true;  // still playing since an earlier Start
    if (_silenceThread.joinable())
        _silenceThread.join();  // ended on its own after a failure
    auto silence = std::make_unique<platform::SilentSinkStream>();
    if (silence->connect() != 0) {
        qDebug() << "Failed to get default audio render endpoint for silence player";
        return false;
    }
    PcmFormat mix;
    if (silence->mixFormat(&mix) != 0) {
        qDebug() << "Failed to get mix format for silence player";
        return false;
    }
    if (silence->open(mix, SilenceBufferMs) != 0) {
        qDebug() << "Failed to initialize audio client for silence player";
        return false;
    }
    _silence = std::move(silence);
    _silenceRunning = true;
    _silenceThread = std::thread(&WASAPILoopbackCapturer::_SilenceLoop, this);
    qDebug() << "Silence player initialized successfully";
    return true;
}

void WASAPILoopbackCapturer::_SilenceLoop()
{
    qDebug() << "Silence player thread started";
    while (_silenceRunning) {
        if (_silence->process(WaitMs) < 0) {
            qDebug() << "Failed to get current padding for silence player";
            break;
        }
    }
    _silenceRunning = false;
    qDebug() << "Silence player thread stopped";
}

void WASAPILoopbackCapturer::_StopSilencePlayer()
{
    _silenceRunning = false;
    if (_silence)
        _silence->wakeup();
    if (_silenceThread.joinable())
        _silenceThread.join();
    _silence.reset();
}
