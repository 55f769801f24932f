#pragma once

#include "player/AudioData.h"
#include "player/PlaybackWorkers.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class VideoStateData;
struct VideoState;

// Plays one input through the playback controller's own set-up and teardown
// (PlaybackWorkers), without the controller's state machine or any UI, and
// records what the workers report. For the engine's tests and benchmarks.
class PlaybackHarness
{
public:
    struct Options {
        bool withPlayThreads = true;  // false: read and decode only (throughput)
        bool videoOnly = false;
        bool sendAudioData = false;  // hand every played frame to the audio-data callback
        bool loop = false;  // seek back to the start at the end of playback
    };

    PlaybackHarness();
    ~PlaybackHarness();

    // Opens the input and starts the workers; false with errorCode set when
    // the input cannot be opened.
    bool start(const QString &url, Options options);
    bool start(const QString &url) { return start(url, Options()); }
    // Tears down as the controller's clean-up does.
    void stop();

    VideoState *state() const;
    VideoStateData *data() const { return m_data.get(); }
    AudioPlayThread *audioPlayThread() const { return m_workers.audioPlay.get(); }
    VideoPlayThread *videoPlayThread() const { return m_workers.videoPlay.get(); }
    bool startThreadFinished() const { return m_startFinished; }

    int errorCode = 0;

    // Filled by the workers' callbacks (worker threads).
    std::atomic<int> framesShown{0};
    std::atomic<int> lastWidth{0};
    std::atomic<int> lastHeight{0};
    std::atomic<int> lastLinesize{0};
    std::atomic<int> audioFrames{0};
    // Last record of the audio-data callback: its length and whether the
    // bytes past it were all zero.
    std::atomic<int> audioDataLength{0};
    std::atomic<bool> audioDataTailZero{true};
    std::atomic<int> audioDataRecords{0};
    std::atomic<bool> videoFinished{false};
    std::atomic<bool> audioFinished{false};
    std::atomic<bool> readFinished{false};
    std::atomic<bool> videoDecodeFinished{false};
    // Decoded pictures counted at the picture queue (throughput mode).
    std::atomic<int> picturesDecoded{0};
    QStringList subtitles() const;
    QList<QSize> frameSizes() const;

    double audioClock() const;
    double videoClock() const;
    double masterClock() const;

private:
    PlaybackWorkers::Hooks hooks();

    std::unique_ptr<VideoStateData> m_data;
    std::mutex m_slots;  // the workers' slot lock
    PlaybackWorkers m_workers;
    std::unique_ptr<class PictureDrain> m_drain;
    std::atomic<bool> m_startFinished{false};
    mutable std::mutex m_lock;  // guards the lists below
    QStringList m_subtitles;
    QList<QSize> m_sizes;
};
