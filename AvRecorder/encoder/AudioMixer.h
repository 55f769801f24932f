#pragma once

#include "AvRecorder/basic/AvPointers.h"
#include "AvRecorder/encoder/AudioInfo.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Mixes the raw sample blocks of several inputs (microphone, system sound)
// into one stream of fixed-size frames in the output format (32-bit float),
// with a volume per input, a soft clip above 0.8 and a drift correction
// that keeps the inputs aligned when one delivers more than another. An
// input that delivers nothing does not hold back the others for long: once
// another input is more than 10 frames ahead, it is mixed as silence.
//
// Threads. Inputs, output and frame size are set on the GUI thread while
// nothing converts; Convert runs on the audio pump thread; GetInputInfo is
// read by the GUI thread for volumes and levels. Lock: _mutex guards the
// inputs, their queues, the output frame and the initialised state; volume
// and level are atomics read and written without it.
class AudioMixer
{
public:
    AudioMixer() = default;
    virtual ~AudioMixer();
    AudioMixer(const AudioMixer &) = delete;
    AudioMixer &operator=(const AudioMixer &) = delete;

    bool AddAudioInput(uint32_t index, int sampleRate, int channels, int bitsPerSample, int format);
    bool AddAudioOutput(int sampleRate, int channels, int bitsPerSample, int format);
    // Opens a resampler per input and the output frame; the mixer converts
    // only after this succeeded.
    bool SetOutFrameSize(int frameSize);
    // Feeds a block of one input (its own format, interleaved). Returns the
    // mixer's output frame when a mixed frame is ready, else null. The frame
    // stays owned by the mixer and valid until the next call.
    AVFrame *Convert(uint32_t index, const uint8_t *bytes, int length);
    // The input's volume and level; valid until Close (null: no such input).
    AudioInfo *GetInputInfo(uint32_t index);
    // Removes the inputs and the output frame; the output description stays.
    bool Close();

private:
    AudioInfo *_Find(uint32_t index);
    AVFrame *_Mix();
    void _CloseLocked();

    std::mutex _mutex;
    // Guarded by _mutex.
    bool _inited = false;
    std::vector<std::pair<uint32_t, std::unique_ptr<AudioInfo>>> _inputs;  // in the order added
    AudioInfo _output;
    avrecorder::FramePtr _outputFrame;
    int _outFrameSize = 0;
};
