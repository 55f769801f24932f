#pragma once

#include "player/AudioData.h"
#include "player/FfmpegPointers.h"
#include "player/ThreadBase.h"

#include <QAudioOutput>
#include <QIODevice>

#include <functional>
#include <memory>

class QThread;
struct VideoState;
class NullAudioDevice;
struct QueuedFrame;

// Takes filtered S16 frames from the sample queue, writes them to the sound
// device (or to a null device that consumes them in real time when no device
// opens) and keeps the audio clock, the master clock of playback.
class AudioPlayThread : public ThreadBase
{
public:
    explicit AudioPlayThread(VideoState *state);
    ~AudioPlayThread() override;

    // Called by the start thread before this thread runs.
    bool openAudioDevice(int sampleRate, int channels, int sampleFormat, float volume);
    bool initResampler(AVCodecContext *ctx, int outFormat, VideoState *state);

    int audio_decode_frame(VideoState *is);
    float volume() const;
    // Output volume, 0 to 1, applied to the samples before they are written:
    // Qt's PulseAudio output cannot scale a write into a full stream.
    void setVolume(float volume);

    void setPlayTimeCallback(std::function<void()> cb) { m_playTimeCallback = std::move(cb); }
    void setAudioDataCallback(std::function<void(const AudioData &)> cb) { m_audioDataCallback = std::move(cb); }
    void setSendingAudioData(bool on) { m_sendingAudioData = on; }
    bool sendingAudioData() const { return m_sendingAudioData; }
    QAudioOutput *audioOutput() const { return m_audioOutput.get(); }
    // True when samples go to the null device (no sound device opened).
    bool usingNullOutput() const { return m_nullDevice != nullptr; }

protected:
    void run() override;

private:
    void openNullOutput(int sampleRate, int channels);
    // Seconds of a live input, from `af` on, received but not yet heard
    // (device buffer, frame and packet queues) in both streams; NaN if unknown.
    double liveBacklogSeconds(VideoState *is, const QueuedFrame *af) const;
    void writeToDevice(const uint8_t *data, qint64 size);

    // Runs fn on m_outputThread and waits for it (never called from there).
    void onOutputThread(const std::function<void()> &fn);

    VideoState *m_pState;  // not owned; outlives the thread
    // The sound output is a QObject with timers of its own (Qt's PulseAudio
    // back-end ticks while it plays), and the start, play and clean-up
    // threads are plain threads without an event loop: it is created,
    // started, stopped and deleted on m_outputThread, a QThread of this
    // object's own (started by the start thread, ended by the destructor).
    // Samples are written to its device from this worker, as Qt allows.
    std::unique_ptr<QThread> m_outputThread;
    std::unique_ptr<QObject> m_outputContext;  // lives on m_outputThread
    // Output objects: opened by the start thread before this thread starts,
    // then used by this thread only, released after it has been joined.
    std::unique_ptr<QAudioOutput> m_audioOutput;
    std::unique_ptr<NullAudioDevice> m_nullDevice;
    QIODevice *m_audioDevice = nullptr;  // owned by m_audioOutput or m_nullDevice
    lc_av::SwrPtr m_resampler;
    std::atomic<bool> m_sendingAudioData{false};
    std::function<void()> m_playTimeCallback;                    // set before start
    std::function<void(const AudioData &)> m_audioDataCallback;  // set before start
    int64_t m_loop = 0;
    std::atomic<float> m_volume{1.0f};  // set from the GUI thread
    int m_bytesPerSecond = 0;  // of the frame last played (this thread only)
    bool m_catchingUp = false;  // dropping a live backlog (this thread only)
    int64_t m_droppedFrames = 0;  // this thread only
};
