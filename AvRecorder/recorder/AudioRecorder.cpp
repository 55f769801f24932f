#include "AvRecorder/recorder/AudioRecorder.h"

#include "AvRecorder/basic/Frame.h"
#include "AvRecorder/capturer/audio/WASAPILoopbackCapturer.h"
#include "AvRecorder/muxer/AvMuxer.h"

#include <QDebug>

#include <array>

namespace {
constexpr int kPumpRate = 10;       // ticks per second
constexpr int kReadBytes = 1024;    // one read of a capturer
constexpr int kOutFrameSize = 1024; // samples per mixed frame
// The written sound is held to the wall time since StartRecord: sound the
// sources did not deliver for longer than kMaxLag (a device that starts late
// or stalls) is filled with silence down to kRefillTo behind, and frames more
// than kMaxLead ahead (a device clock faster than ours) are dropped. The lag
// is looked at right after a tick has read everything, when a healthy source
// is only its capture latency (tens of milliseconds) behind, so it is never
// touched. The bound matters live: the stream's interleaving holds every
// picture until the sound of its time is there, so the sound's lag is the
// viewers' added latency.
constexpr double kMaxLag = 0.15;     // seconds
constexpr double kRefillTo = 0.05;   // seconds
constexpr double kMaxLead = 0.25;    // seconds

// The input's sample format: what the capturer says its bytes are (32-bit
// samples come as integers or floats), else 32-bit float.
int sampleFormatFor(const AudioFormat &format)
{
    const AVSampleFormat known = format.SampleFormat();
    return known != AV_SAMPLE_FMT_NONE ? known : AV_SAMPLE_FMT_FLT;
}
} // namespace

AudioRecorder::AudioRecorder() = default;

AudioRecorder::~AudioRecorder()
{
    Close();
}

bool AudioRecorder::Open(const std::vector<int> &deviceTypes, const AudioEncoderSettings &settings, int sampleRate,
                         int channels, int bitsPerSample, AVSampleFormat format)
{
    qDebug() << "AudioRecorder::Open called, deviceTypes size:" << deviceTypes.size();
    Close();
    for (size_t i = 0; i < deviceTypes.size(); ++i)
        _capturers.push_back(std::make_unique<WASAPILoopbackCapturer>());
    for (size_t i = 0; i < _capturers.size(); ++i) {
        IAudioCapturer &capturer = *_capturers[i];
        if (!capturer.Init(deviceTypes[i])) {
            qDebug() << "Failed to initialize audio capturer" << i;
            return false;
        }
        const AudioFormat &f = capturer.GetFormat();
        qDebug() << "Audio Capturer" << i << "Format:"
                 << "SampleRate:" << f.sampleRate << "Channels:" << f.channels << "BitsPerSample:" << f.bitsPerSample
                 << "BlockAlign:" << f.blockAlign << "AvgBytesPerSec:" << f.avgBytesPerSec;
        if (f.sampleRate != sampleRate)
            qDebug() << "Warning: Sample rate mismatch. Expected:" << sampleRate << "Got:" << f.sampleRate;
        if (f.channels != channels)
            qDebug() << "Warning: Channel count mismatch. Expected:" << channels << "Got:" << f.channels;
        if (!_mixer.AddAudioInput(uint32_t(i), f.sampleRate, f.channels, f.bitsPerSample, sampleFormatFor(f))) {
            qDebug() << "AddAudioInput failed for index" << i;
            return false;
        }
    }
    if (!_mixer.AddAudioOutput(sampleRate, channels, bitsPerSample, format)) {
        qDebug() << "AddAudioOutput failed";
        return false;
    }
    _settings = settings;
    if (!_mixer.SetOutFrameSize(kOutFrameSize)) {
        qDebug() << "SetOutFrameSize failed";
        return false;
    }
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    _silence.reset(Frame<MediaType::AUDIO>::Alloc(format, &layout, sampleRate, kOutFrameSize));
    if (!_silence)
        return false;
    av_samples_set_silence(_silence->extended_data, 0, kOutFrameSize, channels, format);
    _sampleRate = sampleRate;
    for (auto &capturer : _capturers)
        capturer->Start();
    return true;
}

bool AudioRecorder::LoadMuxer(AvMuxer &muxer)
{
    return _muxers.Load(muxer, [this](AvMuxer &m) {
        const int index = m.AddAudioStream(_settings);
        if (index == -1)
            qDebug() << "AddAudioStream failed";
        return MuxerList::Entry{&m, index};
    });
}

bool AudioRecorder::UnloadMuxer(AvMuxer &muxer)
{
    if (_isRecord) {
        // A muxer unloaded while the others go on (the live stream's copy)
        // would otherwise end at the last pump tick, up to a tick (more on
        // a busy machine) before its picture.
        std::lock_guard<std::mutex> lock(_pumpMutex);
        _PumpTick();
    }
    return _muxers.Unload(muxer);
}

bool AudioRecorder::StartRecord()
{
    // The recording starts now: what the sources captured before (up to the
    // capture buffer's seconds) would play ahead of the picture and lengthen
    // every output. The pump is stopped here, so the capturers are read from
    // this thread alone.
    std::array<uint8_t, kReadBytes> buffer;
    for (auto &capturer : _capturers) {
        while (capturer->Read(buffer.data(), int(buffer.size())) > 0) {
        }
    }
    _recordStart = std::chrono::steady_clock::now();
    _samplesWritten = 0;
    _isRecord = true;
    _pumpTimer.Start(kPumpRate, [this] {
        std::lock_guard<std::mutex> lock(_pumpMutex);
        _PumpTick();
    });
    return true;
}

void AudioRecorder::StopRecord()
{
    _pumpTimer.Stop();
    // The pump is joined: one last pass on this thread writes what was
    // captured since its last tick, so the outputs end at the stop.
    if (_isRecord)
        _PumpTick();
    _isRecord = false;
}

void AudioRecorder::Close()
{
    _isRecord = false;
    // The pump reads the capturers and the mixer: it stops first.
    _pumpTimer.Stop();
    for (auto &capturer : _capturers)
        capturer->Stop();
    _capturers.clear();
    _mixer.Close();
    _silence.reset();
    _sampleRate = 0;
}

std::string AudioRecorder::GetEncoderName(AvMuxer &muxer)
{
    return _muxers.EncoderName(muxer);
}

bool AudioRecorder::IsCapturing()
{
    if (_capturers.empty())
        return false;
    for (const auto &capturer : _capturers) {
        if (!capturer->IsCapturing())
            return false;
    }
    return true;
}

void AudioRecorder::SetVolumeScale(float scale, int index)
{
    if (index < 0)
        return;
    if (AudioInfo *info = _mixer.GetInputInfo(uint32_t(index)))
        info->volume = scale;
}

void AudioRecorder::_PumpTick()
{
    // One block of each source in turn, until all are empty: the mixer then
    // sees the sources side by side. Reading one source to its end first
    // would make the other look silent whenever more than a few frames were
    // waiting (a late tick), and mix each source's sound after the other's.
    std::array<uint8_t, kReadBytes> buffer;
    std::vector<bool> heard(_capturers.size(), false);
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < _capturers.size(); ++i) {
            const int length = _capturers[i]->Read(buffer.data(), int(buffer.size()));
            if (length <= 0)
                continue;
            more = true;
            heard[i] = true;
            if (AVFrame *frame = _mixer.Convert(uint32_t(i), buffer.data(), length))
                _Write(frame);
        }
    }
    // A source that delivered nothing for a whole tick is silent, whatever
    // it last mixed: its meter drops to nothing.
    for (size_t i = 0; i < heard.size(); ++i) {
        if (AudioInfo *info = heard[i] ? nullptr : _mixer.GetInputInfo(uint32_t(i)))
            info->level.store(0.0f, std::memory_order_relaxed);
    }
    if (!_silence || _sampleRate <= 0)
        return;
    const int64_t behind = _SamplesDue() - _samplesWritten;
    if (behind > int64_t(kMaxLag * _sampleRate)) {
        for (int64_t missing = behind - int64_t(kRefillTo * _sampleRate); missing > 0; missing -= kOutFrameSize)
            _Write(_silence.get());
    }
}

int64_t AudioRecorder::_SamplesDue() const
{
    const auto elapsed = std::chrono::steady_clock::now() - _recordStart;
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * _sampleRate / 1000000;
}

void AudioRecorder::_Write(AVFrame *frame)
{
    if (!_isRecord)
        return;
    if (_sampleRate > 0 && _samplesWritten - _SamplesDue() > int64_t(kMaxLead * _sampleRate))
        return;
    _samplesWritten += frame->nb_samples;
    _muxers.ForEachReady([frame](AvMuxer &muxer, int stream) { return muxer.Write(frame, stream, false); });
}
