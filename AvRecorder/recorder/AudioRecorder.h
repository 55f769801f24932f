#pragma once

#include "AvRecorder/basic/Timer.h"
#include "AvRecorder/encoder/AudioEncoderSettings.h"
#include "AvRecorder/encoder/AudioMixer.h"
#include "AvRecorder/recorder/MuxerList.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AvMuxer;
class IAudioCapturer;

// Captures the panel's sound sources (one capturer per device type: 0 the
// microphone, 1 the system sound), mixes them into encoder-sized frames and,
// while recording, writes every mixed frame to each muxer it is loaded into.
// One recorder can feed several muxers at once (a file, the live stream and
// its copy). The written sound keeps to the wall time since StartRecord, as
// the picture does (one frame per tick of its own timer): the outputs' sound
// is counted in samples, so sound a source failed to deliver is filled with
// silence and sound running ahead of the clock is dropped.
//
// Threads. Open, LoadMuxer, UnloadMuxer, StartRecord, StopRecord, Close,
// GetEncoderName and SetVolumeScale run on the GUI thread. The pump tick
// runs on the pump Timer's thread, ten times a second while recording; the
// recorder owns that thread and joins it in StopRecord, Close and the
// destructor; StopRecord runs a last pump pass itself once the thread is
// joined, UnloadMuxer one under _pumpMutex while the pump runs. Each capturer runs its own capture thread (owned by the
// capturer) from Open to Close.
// Locks. The muxer list's mutex: the pump holds it while it writes one mixed
// frame to every loaded muxer, so after UnloadMuxer returns no write to that
// muxer runs. Lock order: the mixer's mutex is taken and released (inside
// Convert) before the list's; then the muxer's own mutex (inside
// AvMuxer::Write). The capturers' buffers lock themselves.
class AudioRecorder
{
public:
    AudioRecorder();
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder &) = delete;
    AudioRecorder &operator=(const AudioRecorder &) = delete;

    // Closes what was open, then opens one capturer per device type (input i
    // of the mixer is capturer i) and describes the mixer's output. Capture
    // runs from here on.
    bool Open(const std::vector<int> &deviceTypes, const AudioEncoderSettings &settings, int sampleRate,
              int channels, int bitsPerSample, AVSampleFormat format);
    // Adds the recorder's audio stream to the muxer (once) and writes to it
    // from then on, once its header is written. True also when already loaded.
    bool LoadMuxer(AvMuxer &muxer);
    // True when it was loaded; no write to it runs after this returns. While
    // recording, what was captured up to now is written first (to every
    // loaded muxer), so a muxer unloaded mid-way ends at the unload.
    bool UnloadMuxer(AvMuxer &muxer);
    // Starts the pump. The outputs start now: what was captured before is
    // dropped, and from here on the written sound keeps to the wall time
    // (silence where the sources deliver nothing, see the pump).
    bool StartRecord();
    // Stops the pump, after writing what was captured up to now.
    void StopRecord();
    // Stops the pump, stops and destroys the capturers, closes the mixer.
    // The muxer list stays (the owner unloads its muxers itself).
    void Close();
    // The codec of the recorder's stream in that muxer; empty when none.
    std::string GetEncoderName(AvMuxer &muxer);
    // Volume factor of mixer input `index` (0 microphone, 1 system sound).
    void SetVolumeScale(float scale, int index);
    // The mixer, for the inputs' volume and level (read atomically). An
    // input that delivered nothing for a whole pump tick has level 0.
    AudioMixer &GetMixer() { return _mixer; }
    // Whether every source of the last Open is capturing now (false without
    // sources, and while one of them waits for its sound server).
    bool IsCapturing();

private:
    void _PumpTick();
    // Pump thread (or the GUI thread while the pump is stopped).
    void _Write(AVFrame *frame);
    int64_t _SamplesDue() const;

    // GUI thread while the pump is stopped; read by the pump tick.
    std::vector<std::unique_ptr<IAudioCapturer>> _capturers;
    AudioMixer _mixer;
    AudioEncoderSettings _settings;
    int _sampleRate = 0;
    avrecorder::FramePtr _silence;  // one frame of silence in the output format

    // Held through every pump pass: the pump thread's, and the one
    // UnloadMuxer runs on the GUI thread while the pump runs.
    std::mutex _pumpMutex;

    // Written by StartRecord before the pump starts, then by the pump alone.
    std::chrono::steady_clock::time_point _recordStart;
    int64_t _samplesWritten = 0;  // since StartRecord, silence included

    MuxerList _muxers;

    std::atomic<bool> _isRecord{false};
    Timer _pumpTimer;  // declared last: destroyed (and joined) first
};
