#pragma once

#include "player/AudioData.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class VideoStateData;
struct VideoState;
class ReadThread;
class VideoDecodeThread;
class AudioDecodeThread;
class SubtitleDecodeThread;
class VideoPlayThread;
class AudioPlayThread;
class StartPlayThread;

// Wires the engine's workers for one playback the way the playback
// controller does (open, decoders, play threads, start thread for audio),
// without any UI, and records what the workers hand out. For tests and
// benchmarks.
class PlaybackHarness
{
public:
    struct Options {
        bool withPlayThreads = true;  // false: read and decode only (throughput)
        bool videoOnly = false;
        bool sendAudioData = false;
        bool loop = false;  // seek back to the start at the end of playback  // hand every played frame to the audio-data callback
    };

    PlaybackHarness();
    ~PlaybackHarness();

    // Opens the input and starts the workers; false with errorCode set when
    // the input cannot be opened.
    bool start(const QString &url, Options options);
    bool start(const QString &url) { return start(url, Options()); }
    // Tears down in the controller's order: play threads, then the state
    // (decoders and reader), then the worker objects.
    void stop();

    VideoState *state() const;
    VideoStateData *data() const { return m_data.get(); }
    AudioPlayThread *audioPlayThread() const { return m_audioPlay.get(); }
    VideoPlayThread *videoPlayThread() const { return m_videoPlay.get(); }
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
    void startAllThreads();

    std::unique_ptr<VideoStateData> m_data;
    std::unique_ptr<ReadThread> m_read;
    std::unique_ptr<VideoDecodeThread> m_videoDecode;
    std::unique_ptr<AudioDecodeThread> m_audioDecode;
    std::unique_ptr<SubtitleDecodeThread> m_subtitleDecode;
    std::unique_ptr<VideoPlayThread> m_videoPlay;
    std::unique_ptr<AudioPlayThread> m_audioPlay;
    std::unique_ptr<StartPlayThread> m_startPlay;
    std::unique_ptr<class PictureDrain> m_drain;
    std::atomic<bool> m_startFinished{false};
    mutable std::mutex m_lock;  // guards the lists below
    QStringList m_subtitles;
    QList<QSize> m_sizes;
};
