/*
 * Owns the threads of one playback and takes them through creation, start and ordered shutdown.
 * create fills the slots for the streams the data has, launch runs the caller's start step at once
 * or after the sound output has been opened, and startAll sets the workers going. Shutdown runs
 * from the consumers back to the source: start thread, play threads, the FFmpeg state, decode
 * threads, then the reader. The slots are shared with other threads, so launch and stopAndResetAll
 * read and change them under the caller's slot lock, but wait and delete outside it.
 */
#include "player/PlaybackWorkers.h"

#include "player/AudioDecodeThread.h"
#include "player/AudioPlayThread.h"
#include "player/PlayerLog.h"
#include "player/ReadThread.h"
#include "player/StartPlayThread.h"
#include "player/SubtitleDecodeThread.h"
#include "player/VideoDecodeThread.h"
#include "player/VideoPlayThread.h"
#include "player/VideoStateData.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Makes one stream's decode thread into its slot (unless one is there) and
// sets the stream's decoder up on its packet queue; `kind` names the stream
// in the log lines.
template <typename Thread>
bool setUpDecoder(std::unique_ptr<Thread> &slot, VideoStateData &data, StreamDecoder &decoder,
                  MediaPacketQueue &queue, AVMediaType type, const std::function<void()> &finished,
                  const char *name, const char *kind)
{
    // An occupied slot counts as a failure, and the thread in it is left alone.
    if (slot)
        return false;
    VideoState *is = data.state();
    slot = std::make_unique<Thread>(is);
    slot->setFinishedCallback(finished);
    // From here on a failure leaves the new thread object in its slot, so a retry is refused until
    // the slot has been emptied by stopAndResetAll or the destructor.
    int ret = decoder_setup(&decoder, data.codecContext(type), &queue, is->read_wakeup);
    if (ret < 0) {
        qCWarning(lcPlayerController).nospace() << kind << " decoder initialization failed (error: " << ret << ")";
        return false;
    }
    ret = decoder_launch(&decoder, slot.get(), name);
    if (ret < 0) {
        qCWarning(lcPlayerController).nospace() << kind << " decoder start failed (error: " << ret << ")";
        return false;
    }
    return true;
}

// Stops one worker, waits for it up to the time-out, joins it when it has
// ended, and deletes it. The slot is read and emptied under the slot lock;
// the deletion happens outside it, since a late worker's deletion waits for
// its thread, whose finished hook may want the lock.
template <typename Worker>
void stopAndReset(std::mutex &slotLock, int timeoutMs, std::unique_ptr<Worker> &slot, const QString &name)
{
    // The raw pointer is used after the lock is released, so a slot may have only one stopper at a
    // time; stopAndResetAll gives each slot a single job.
    Worker *worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(slotLock);
        worker = slot.get();
    }
    if (!worker)
        return;
    qCDebug(lcPlayerController).noquote() << "[stopAndReset] [" << name
                                          << "] try stop/join thread, isRunning=" << worker->isRunning();
    worker->stop();
    const auto started = std::chrono::steady_clock::now();
    // Polls every 20 ms, so the wait can overrun slightly: with a limit of 100 the loop gives up
    // at the first check past 100 ms, at about 120. The worker is asked at least once, even with a
    // limit of 0.
    while (worker->isRunning()) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        if (elapsed > timeoutMs) {
            qCWarning(lcPlayerController).noquote() << "[stopAndReset] [" << name << "] Thread stop timeout after"
                                                    << elapsed << "ms - forcing termination";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Asked again because the worker may have ended just as the time ran out. A worker still
    // running is not joined here, which leaves the waiting to its deletion.
    if (!worker->isRunning()) {
        worker->join();
        qCDebug(lcPlayerController).noquote() << "[stopAndReset] [" << name << "] thread joined and will reset.";
    }
    // Declared outside the locked block so that the worker outlives the lock; the slot already
    // reads as empty to others while the deletion is still waiting.
    std::unique_ptr<Worker> owned;
    {
        std::lock_guard<std::mutex> lock(slotLock);
        owned = std::move(slot);
    }
    owned.reset();
}

// Runs the jobs each on a thread of its own and waits for all of them.
void runTogether(std::vector<std::function<void()>> jobs)
{
    // The calling thread blocks until the slowest job is done, which is what lets the jobs capture
    // the caller's locals by reference. An empty list returns at once.
    std::vector<std::thread> threads;
    threads.reserve(jobs.size());
    for (auto &job : jobs)
        threads.emplace_back(std::move(job));
    for (std::thread &t : threads)
        t.join();
}

} // namespace

PlaybackWorkers::PlaybackWorkers() = default;

PlaybackWorkers::~PlaybackWorkers()
{
    // Whatever an owner left: the start thread may still use the audio play
    // thread, and the play threads read what the decoders fill.
    startThread.reset();
    audioPlay.reset();
    videoPlay.reset();
    audioDecode.reset();
    videoDecode.reset();
    subtitleDecode.reset();
    read.reset();
}

PlaybackWorkers::SetupResult PlaybackWorkers::create(VideoStateData &data, const Hooks &hooks, Options options)
{
    // The first failure ends the setup and leaves the workers made so far in their slots, for the
    // owner to clear. The reader comes first because every kind of stream depends on it.
    if (!createReadThread(data, hooks))
        return SetupResult::ReadThreadFailed;
    // With playThreads off, the decoder alone decides the result; the video player is not made and
    // its absence is no failure.
    if (data.hasVideo()
        && !(setupVideoDecoder(data, hooks) && (!options.playThreads || setupVideoPlayer(data, hooks))))
        return SetupResult::VideoFailed;
    // With sound off, an audio stream is passed over entirely, decoder included, and the result
    // can still be Ok.
    if (data.hasAudio() && options.sound
        && !(setupAudioDecoder(data, hooks) && (!options.playThreads || setupAudioPlayer(data, hooks))))
        return SetupResult::AudioFailed;
    if (data.hasSubtitle() && !setupSubtitleDecoder(data, hooks))
        return SetupResult::SubtitleFailed;
    return SetupResult::Ok;
}

bool PlaybackWorkers::createReadThread(VideoStateData &data, const Hooks &hooks)
{
    // Refuses a second reader as well as data without a state, so create cannot be repeated until
    // the slots have been cleared.
    if (read || !data.state())
        return false;
    read = std::make_unique<ReadThread>(data.state());
    read->setFinishedCallback(hooks.readFinished);
    read->setLateStreamCallback(hooks.lateStream);
    read->setVideoState(data.state());
    return true;
}

bool PlaybackWorkers::setupVideoDecoder(VideoStateData &data, const Hooks &hooks)
{
    VideoState *is = data.state();
    if (!is || !setUpDecoder(videoDecode, data, is->viddec, is->videoq, AVMEDIA_TYPE_VIDEO,
                             hooks.videoDecodeFinished, "video_decoder", "Video"))
        return false;
    // Raised only once the decoder is set up; a failed setup leaves the request as it was.
    is->queue_attachments_req = 1;
    return true;
}

bool PlaybackWorkers::setupAudioDecoder(VideoStateData &data, const Hooks &hooks)
{
    VideoState *is = data.state();
    // The null test must stay on the left: the arguments on the right refer to members of the
    // state.
    return is && setUpDecoder(audioDecode, data, is->auddec, is->audioq, AVMEDIA_TYPE_AUDIO,
                              hooks.audioDecodeFinished, "audio_decoder", "Audio");
}

bool PlaybackWorkers::setupSubtitleDecoder(VideoStateData &data, const Hooks &hooks)
{
    VideoState *is = data.state();
    return is && setUpDecoder(subtitleDecode, data, is->subdec, is->subtitleq, AVMEDIA_TYPE_SUBTITLE,
                              hooks.subtitleDecodeFinished, "subtitle_decoder", "Subtitle");
}

bool PlaybackWorkers::setupVideoPlayer(VideoStateData &data, const Hooks &hooks)
{
    if (videoPlay || !data.state())
        return false;
    // All callbacks are in place before startAll can run the thread, so its first frame already
    // finds them.
    videoPlay = std::make_unique<VideoPlayThread>(data.state());
    videoPlay->setFinishedCallback(hooks.videoPlayFinished);
    videoPlay->setFrameCallback(hooks.frame);
    videoPlay->setSubtitleCallback(hooks.subtitle);
    videoPlay->setLiveEndedCallback(hooks.liveEnded);
    // Needs the video codec context and whether hardware decoding was opened. On failure the play
    // thread stays in its slot, as with the decoders.
    if (!videoPlay->initRgbFrame(data.codecContext(AVMEDIA_TYPE_VIDEO), data.hwOpened())) {
        qCWarning(lcPlayerController) << "Video resample parameters initialization failed";
        return false;
    }
    return true;
}

bool PlaybackWorkers::setupAudioPlayer(VideoStateData &data, const Hooks &hooks)
{
    if (audioPlay || !data.state())
        return false;
    // The sound output is opened by the start thread, not here.
    audioPlay = std::make_unique<AudioPlayThread>(data.state());
    audioPlay->setFinishedCallback(hooks.audioPlayFinished);
    audioPlay->setPlayTimeCallback(hooks.playTime);
    audioPlay->setAudioDataCallback(hooks.audioData);
    return true;
}

// Returns true when startStep is left to the start thread's finished callback, and false when it
// has already run on the calling thread, which happens without an audio player or with a start
// thread already present. The data must outlive the start thread, which keeps its address.
bool PlaybackWorkers::launch(VideoStateData &data, std::mutex &slotLock, std::function<void()> startStep)
{
    StartPlayThread *starter = nullptr;
    {
        std::lock_guard<std::mutex> lock(slotLock);
        if (audioPlay && !startThread) {
            startThread = std::make_unique<StartPlayThread>(audioPlay.get(), &data);
            // Captures a copy of startStep, since the callback can run after this call has
            // returned.
            startThread->setFinishedCallback([startStep] {
                qCDebug(lcPlayerController) << "[StartPlayThread] finished, call playStarted()";
                startStep();
            });
            starter = startThread.get();
        }
    }
    // Both branches run with the slot lock released, so that startStep, called here or from the
    // finished callback, can take that lock itself without a deadlock.
    if (!starter) {
        startStep();
        return false;
    }
    starter->start();
    qCDebug(lcPlayerController) << "++++++++++ StartPlay thread (audio init) started";
    return true;
}

void PlaybackWorkers::startAll(bool stateValid)
{
    // An invalid state holds back only the reader; the workers below are started either way.
    if (read) {
        if (stateValid)
            read->start();
        else
            qCWarning(lcPlayerController) << "VideoState invalid, skip starting read thread";
        qCDebug(lcPlayerController) << "++++++++++ Read packets thread started";
    }
    // Null for an empty slot, which the loop skips. The order goes from decoders to players, so
    // the producers start ahead of the threads that use their output.
    const std::pair<ThreadBase *, const char *> others[] = {
        {videoDecode.get(), "++++++++++ Video decode thread started"},
        {audioDecode.get(), "++++++++++ Audio decode thread started"},
        {subtitleDecode.get(), "++++++++++ Subtitle decode thread started"},
        {videoPlay.get(), "++++++++++ Video play thread started"},
        {audioPlay.get(), "++++++++++ Audio play thread started"},
    };
    for (const auto &[worker, line] : others) {
        if (worker) {
            worker->start();
            qCDebug(lcPlayerController, "%s", line);
        }
    }
}

void PlaybackWorkers::handOver(VideoStateData &data) const
{
    // Lends plain pointers, null for empty slots, while the slots keep ownership; each is good
    // only until its slot is reset. The start thread is not passed on.
    data.setWorkerThreads(read.get(), videoDecode.get(), audioDecode.get(), videoPlay.get(), audioPlay.get(),
                          subtitleDecode.get());
}

bool PlaybackWorkers::any() const
{
    // Tells whether a slot is filled, not whether its thread runs: a finished worker counts until
    // it has been reset.
    return read || videoDecode || audioDecode || subtitleDecode || audioPlay || videoPlay || startThread;
}

bool PlaybackWorkers::allStopped() const
{
    // Empty slots count as stopped, so with no workers at all this is true. Unlike stopAll, it
    // includes the start thread.
    for (const ThreadBase *w : std::initializer_list<const ThreadBase *>{
             read.get(), videoDecode.get(), audioDecode.get(), subtitleDecode.get(), audioPlay.get(),
             videoPlay.get(), startThread.get()}) {
        if (w && w->isRunning())
            return false;
    }
    return true;
}

void PlaybackWorkers::stopAll()
{
    // Only asks: it neither waits nor empties a slot. allStopped tells when the threads have
    // ended, and stopAndResetAll does the waiting and deleting.
    for (ThreadBase *w : std::initializer_list<ThreadBase *>{read.get(), videoDecode.get(), audioDecode.get(),
                                                             subtitleDecode.get(), videoPlay.get(),
                                                             audioPlay.get()}) {
        if (w)
            w->stop();
    }
}

// Must not be called on one of the workers' own threads, which would then wait for itself to end.
// There are four waits in a row, so with timeoutMs at 500 the polling takes up to about 4 x 500
// ms, plus the 50 ms pause; deleting a late worker can add to that.
void PlaybackWorkers::stopAndResetAll(std::mutex &slotLock, VideoStateData *data, int timeoutMs)
{
    bool hasStart, hasAudioPlay, hasVideoPlay, hasAudioDecode, hasVideoDecode, hasSubtitleDecode;
    {
        // A snapshot that only decides which jobs to create. stopAndReset looks at the slot again
        // under the lock, so one emptied in the meantime does no harm.
        std::lock_guard<std::mutex> lock(slotLock);
        hasStart = startThread != nullptr;
        hasAudioPlay = audioPlay != nullptr;
        hasVideoPlay = videoPlay != nullptr;
        hasAudioDecode = audioDecode != nullptr;
        hasVideoDecode = videoDecode != nullptr;
        hasSubtitleDecode = subtitleDecode != nullptr;
    }

    // The start thread first, on its own: until it has ended it may still be
    // opening the sound device on the audio play thread that phase 1 deletes.
    if (hasStart)
        stopAndReset(slotLock, timeoutMs, startThread, QStringLiteral("BeforePlay"));
    // The two players stop side by side, so two slow ones cost one time-out rather than two. Both
    // are gone before the state they read from is closed.
    std::vector<std::function<void()>> phase1;
    if (hasAudioPlay)
        phase1.emplace_back([&] { stopAndReset(slotLock, timeoutMs, audioPlay, QStringLiteral("AudioPlay")); });
    if (hasVideoPlay)
        phase1.emplace_back([&] { stopAndReset(slotLock, timeoutMs, videoPlay, QStringLiteral("VideoPlay")); });
    runTogether(std::move(phase1));

    // Skipped without data or an open state; the remaining workers are stopped all the same.
    if (data && data->state()) {
        qCDebug(lcPlayerController)
            << "[stopAndResetThreads] Cleaning up FFmpeg video state before stopping decode threads";
        data->close();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        qCDebug(lcPlayerController)
            << "[stopAndResetThreads] FFmpeg state cleaned, proceeding to stop decode threads";
    }

    // The flags from the snapshot still serve here, since neither phase 1 nor the start thread's
    // reset touches the decoder slots.
    std::vector<std::function<void()>> phase2;
    if (hasAudioDecode)
        phase2.emplace_back([&] { stopAndReset(slotLock, timeoutMs, audioDecode, QStringLiteral("DecodeAudio")); });
    if (hasVideoDecode)
        phase2.emplace_back([&] { stopAndReset(slotLock, timeoutMs, videoDecode, QStringLiteral("DecodeVideo")); });
    if (hasSubtitleDecode)
        phase2.emplace_back(
            [&] { stopAndReset(slotLock, timeoutMs, subtitleDecode, QStringLiteral("DecodeSubtitle")); });
    runTogether(std::move(phase2));

    // Needs no flag of its own, because stopAndReset returns at once on an empty slot. The reader
    // goes last, after the decoders that take its packets.
    stopAndReset(slotLock, timeoutMs, read, QStringLiteral("PacketRead"));
}
