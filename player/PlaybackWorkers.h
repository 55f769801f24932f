#pragma once

#include "player/AudioData.h"

#include <QString>

extern "C" {
#include <libavutil/frame.h>
}

#include <functional>
#include <memory>
#include <mutex>

class ReadThread;
class VideoDecodeThread;
class AudioDecodeThread;
class SubtitleDecodeThread;
class AudioPlayThread;
class VideoPlayThread;
class StartPlayThread;
class VideoStateData;

// The worker threads of one playback: how they are made for an opened
// input, wired, started and torn down again. This is the playback
// controller's set-up; the engine's tests and benchmarks play through it too.
//
// Threads. create() and launch() run on the owner's thread. With sound, the
// start thread opens the sound output and then runs the owner's start step
// on itself; otherwise the start step runs in launch(). Workers report
// through the hooks on their own threads. The teardown runs on whichever
// thread the owner gives it (the controller's clean-up thread).
//
// Lock. The owner's slot lock guards the slots below: workers' hooks may read
// them (the controller's status dump), so create() and the start step run
// under it, and the teardown takes it only to read or empty a slot, never
// while it waits for a worker or deletes one (a worker's finished hook may be
// waiting for the lock right then).
class PlaybackWorkers
{
public:
    // What the workers report, each on its worker's thread; any may be empty.
    struct Hooks {
        std::function<void()> readFinished;
        std::function<void()> videoDecodeFinished;
        std::function<void()> audioDecodeFinished;
        std::function<void()> subtitleDecodeFinished;
        std::function<void()> videoPlayFinished;
        std::function<void()> audioPlayFinished;
        // Video play thread: each picture shown (lent for the call), each
        // subtitle text, and the end of a live input's broadcast.
        std::function<void(AVFrame *)> frame;
        std::function<void(const QString &)> subtitle;
        std::function<void()> liveEnded;
        // Read thread: a live input began a kind of stream after its probe.
        std::function<void()> lateStream;
        // Audio play thread: after every played frame, and that frame's
        // samples while sending is on.
        std::function<void()> playTime;
        std::function<void(const AudioData &)> audioData;
    };
    // What a playback gets beside its read thread and decoders.
    struct Options {
        bool playThreads = true;  // false: the owner takes the decoded frames itself
        bool sound = true;        // false: the audio stream is left alone
    };
    enum class SetupResult { Ok, ReadThreadFailed, VideoFailed, AudioFailed, SubtitleFailed };

    PlaybackWorkers();
    // The owner tears down with stopAndResetAll first; what is left is
    // deleted here, each worker stopping and joining its own thread.
    ~PlaybackWorkers();
    PlaybackWorkers(const PlaybackWorkers &) = delete;
    PlaybackWorkers &operator=(const PlaybackWorkers &) = delete;

    // Makes and wires the workers for the streams `data` holds: the read
    // thread; for pictures a decoder (started on its queue) and a play
    // thread; the same for sound; a decoder for subtitles. Stops at the first
    // step that fails, after that step's own warning; what was made stays
    // for the teardown. Owner's thread, slot lock held.
    SetupResult create(VideoStateData &data, const Hooks &hooks, Options options);
    SetupResult create(VideoStateData &data, const Hooks &hooks) { return create(data, hooks, Options()); }

    // Starts what create() made. With an audio play thread, a start thread
    // (stored under `slotLock`) opens the sound output first and runs
    // `startStep` when done; otherwise `startStep` runs here. The step calls
    // startAll() and handOver() under the slot lock. True when the start
    // thread took it. Owner's thread, slot lock not held.
    bool launch(VideoStateData &data, std::mutex &slotLock, std::function<void()> startStep);
    // Starts every worker that exists, in the fixed order; the read thread
    // only when `stateValid`. Slot lock held.
    void startAll(bool stateValid);
    // Gives the core its workers: its close stops and joins the read thread
    // before it frees what that thread reads. Slot lock held.
    void handOver(VideoStateData &data) const;

    // Slot lock held for these three.
    bool any() const;
    bool allStopped() const;
    // Raises every worker's stop flag; the start thread ends on its own.
    void stopAll();

    // Stops and deletes every worker in phase order, up to `timeoutMs` for
    // each: the start thread, then the play threads together, then the
    // core's close of `data` (which aborts the queues and joins the read and
    // decode threads), then the decoders together, then the read thread.
    // Returns when all are gone. Slot lock not held.
    void stopAndResetAll(std::mutex &slotLock, VideoStateData *data, int timeoutMs);

    std::unique_ptr<ReadThread> read;
    std::unique_ptr<VideoDecodeThread> videoDecode;
    std::unique_ptr<AudioDecodeThread> audioDecode;
    std::unique_ptr<SubtitleDecodeThread> subtitleDecode;
    std::unique_ptr<AudioPlayThread> audioPlay;
    std::unique_ptr<VideoPlayThread> videoPlay;
    std::unique_ptr<StartPlayThread> startThread;

private:
    bool createReadThread(VideoStateData &data, const Hooks &hooks);
    bool setupVideoDecoder(VideoStateData &data, const Hooks &hooks);
    bool setupVideoPlayer(VideoStateData &data, const Hooks &hooks);
    bool setupAudioDecoder(VideoStateData &data, const Hooks &hooks);
    bool setupAudioPlayer(VideoStateData &data, const Hooks &hooks);
    bool setupSubtitleDecoder(VideoStateData &data, const Hooks &hooks);
};
