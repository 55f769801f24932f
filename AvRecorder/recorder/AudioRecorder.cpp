#include "AvRecorder/recorder/AudioRecorder.h"

#include "AvRecorder/capturer/audio/WASAPILoopbackCapturer.h"
#include "AvRecorder/muxer/AvMuxer.h"

#include <QDebug>

#include <array>

namespace {
constexpr int kPumpRate = 10;       // ticks per second
constexpr int kReadBytes = 1024;    // one read of a capturer
constexpr int kOutFrameSize = 1024; // samples per mixed frame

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
        return index;
    });
}

bool AudioRecorder::UnloadMuxer(AvMuxer &muxer)
{
    return _muxers.Unload(muxer);
}

bool AudioRecorder::StartRecord()
{
    // What was captured before is read and mixed by the first ticks; the
    // mixer's drift rules keep that to a few frames.
    _isRecord = true;
    _pumpTimer.Start(kPumpRate, [this] { _PumpTick(); });
    return true;
}

void AudioRecorder::StopRecord()
{
    _isRecord = false;
    _pumpTimer.Stop();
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
}

std::string AudioRecorder::GetEncoderName(AvMuxer &muxer)
{
    return _muxers.EncoderName(muxer);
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
    std::array<uint8_t, kReadBytes> buffer;
    for (size_t i = 0; i < _capturers.size(); ++i) {
        int length = 0;
        while ((length = _capturers[i]->Read(buffer.data(), int(buffer.size()))) > 0) {
            AVFrame *frame = _mixer.Convert(uint32_t(i), buffer.data(), length);
            if (!frame || !_isRecord)
                continue;
            _muxers.ForEachReady([frame](AvMuxer &muxer, int stream) { return muxer.Write(frame, stream, false); });
        }
    }
}
