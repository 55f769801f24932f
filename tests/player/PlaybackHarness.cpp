/*
 * Runs one playback from open to teardown and turns what the worker threads report into counters,
 * flags and lists that a test can poll. start() opens the input, creates the workers and leaves
 * starting them to the callback given to launch(), so it may return before they run. In throughput
 * mode a PictureDrain empties the queues instead. m_slots guards setting up, starting and taking
 * away the threads, while m_lock guards the two lists the callbacks append to.
 */
#include "tests/player/PlaybackHarness.h"

#include "player/AudioPlayThread.h"
#include "player/VideoStateData.h"

#include <QSize>

// Stands in for the play threads when only reading and decoding are
// measured: takes pictures and samples as soon as they are queued.
class PictureDrain : public ThreadBase
{
public:
    PictureDrain(VideoState *is, PlaybackHarness *owner)
        : m_is(is)
        , m_owner(owner)
    {
    }
    // Joins while m_is and m_owner still exist, as run() uses both until it returns.
    ~PictureDrain() override { stopAndJoin(); }

protected:
    void run() override
    {
        while (!exitRequested() && !m_is->abort_request) {
            bool idle = true;
            if (m_is->video_index >= 0 && frameq_remaining(&m_is->pictq) > 0) {
                frameq_next(&m_is->pictq);
                ++m_owner->picturesDecoded;
                idle = false;
            }
            if (m_is->audio_index >= 0 && frameq_remaining(&m_is->sampq) > 0) {
                frameq_next(&m_is->sampq);
                idle = false;
            }
            // The video is over only when the reader is at the end, the decoder has finished the
            // queue's current serial and no picture is left. A finish recorded for an older serial
            // does not count.
            if (m_is->eof && m_is->viddec.finished_serial == m_is->videoq.serial
                && frameq_remaining(&m_is->pictq) == 0) {
                m_owner->videoFinished = true;
                break;
            }
            // A pass that took nothing waits up to 200 microseconds instead of spinning; one that
            // took something looks again at once.
            if (idle) {
                std::unique_lock<std::mutex> lock(m_waitMutex);
                m_waitCond.wait_for(lock, std::chrono::microseconds(200));
            }
        }
    }

private:
    VideoState *m_is;
    PlaybackHarness *m_owner;
};

PlaybackHarness::PlaybackHarness() = default;

PlaybackHarness::~PlaybackHarness()
{
    stop();
}

VideoState *PlaybackHarness::state() const
{
    return m_data ? m_data->state() : nullptr;
}

PlaybackWorkers::Hooks PlaybackHarness::hooks()
{
    // The callbacks capture this and run on worker threads, so the harness must outlive the
    // workers; the destructor's stop() sees to that.
    PlaybackWorkers::Hooks h;
    h.readFinished = [this] { readFinished = true; };
    h.videoDecodeFinished = [this] { videoDecodeFinished = true; };
    h.videoPlayFinished = [this] { videoFinished = true; };
    h.audioPlayFinished = [this] { audioFinished = true; };
    h.frame = [this](AVFrame *frame) {
        // The frame is lent: only its size is kept.
        lastWidth = frame->width;
        lastHeight = frame->height;
        lastLinesize = frame->linesize[0];
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Only changes are listed: frames of 64x64, 64x64, 128x128 and 64x64 leave three
            // entries.
            if (m_sizes.isEmpty() || m_sizes.last() != QSize(frame->width, frame->height))
                m_sizes.append(QSize(frame->width, frame->height));
        }
        // Counted last, so a test that sees the count rise finds the frame's size already stored.
        ++framesShown;
    };
    h.subtitle = [this](const QString &text) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_subtitles.append(text);
    };
    h.playTime = [this] { ++audioFrames; };
    h.audioData = [this](const AudioData &data) {
        audioDataLength = data.length;
        bool zero = true;
        // Checks the bytes from the length up to the capacity; a full record has none and counts
        // as zero.
        for (int i = data.length; i < AudioData::kCapacity; ++i)
            zero = zero && data.data[i] == 0;
        audioDataTailZero = zero;
        ++audioDataRecords;
    };
    return h;
}

bool PlaybackHarness::start(const QString &url, Options options)
{
    m_data = std::make_unique<VideoStateData>(false, options.loop);
    const int ret = m_data->open(url.toUtf8().constData());
    if (ret < 0) {
        errorCode = ret;
        m_data.reset();
        return false;
    }
    PlaybackWorkers::Options workerOptions;
    workerOptions.playThreads = options.withPlayThreads;
    workerOptions.sound = !options.videoOnly;
    {
        std::lock_guard<std::mutex> lock(m_slots);
        // A failure here leaves errorCode as it was and keeps m_data until stop().
        if (m_workers.create(*m_data, hooks(), workerOptions) != PlaybackWorkers::SetupResult::Ok)
            return false;
        if (m_workers.audioPlay)
            m_workers.audioPlay->setSendingAudioData(options.sendAudioData);
    }
    // Made before launch(), whose callback looks for it on the start thread.
    if (!options.withPlayThreads)
        m_drain = std::make_unique<PictureDrain>(m_data->state(), this);
    m_workers.launch(*m_data, m_slots, [this] {
        {
            std::lock_guard<std::mutex> lock(m_slots);
            m_workers.startAll(true);
            m_workers.handOver(*m_data);
            // Under the slot lock: stop() may be taking the drain away.
            if (m_drain)
                m_drain->start();
        }
        m_startFinished = true;
    });
    return true;
}

void PlaybackHarness::stop()
{
    // The drain stands in for the play threads: it goes with them, first.
    // Taken under the slot lock, which the start thread holds while it
    // starts the drain; joined outside it.
    std::unique_ptr<PictureDrain> drain;
    {
        std::lock_guard<std::mutex> lock(m_slots);
        drain = std::move(m_drain);
    }
    drain.reset();
    // The destructor calls stop() again after an explicit one, so the data pointer may be null
    // here.
    m_workers.stopAndResetAll(m_slots, m_data.get(), 1000);
    m_data.reset();
}

QStringList PlaybackHarness::subtitles() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_subtitles;
}

QList<QSize> PlaybackHarness::frameSizes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sizes;
}

double PlaybackHarness::audioClock() const
{
    VideoState *is = state();
    // NAN compares false with everything, so a test waiting for a clock above 1.0 goes on waiting
    // while there is no state.
    return is ? clock_get(&is->audio_clk) : NAN;
}

double PlaybackHarness::videoClock() const
{
    VideoState *is = state();
    return is ? clock_get(&is->video_clk) : NAN;
}

double PlaybackHarness::masterClock() const
{
    VideoState *is = state();
    return is ? master_clock(is) : NAN;
}
