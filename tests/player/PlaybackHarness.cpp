#include "tests/player/PlaybackHarness.h"

#include "player/AudioDecodeThread.h"
#include "player/AudioPlayThread.h"
#include "player/ReadThread.h"
#include "player/StartPlayThread.h"
#include "player/SubtitleDecodeThread.h"
#include "player/VideoDecodeThread.h"
#include "player/VideoPlayThread.h"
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
            if (m_is->eof && m_is->viddec.finished_serial == m_is->videoq.serial
                && frameq_remaining(&m_is->pictq) == 0) {
                m_owner->videoFinished = true;
                break;
            }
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

bool PlaybackHarness::start(const QString &url, Options options)
{
    m_data = std::make_unique<VideoStateData>(false, options.loop);
    const int ret = m_data->open(url.toUtf8().constData());
    if (ret < 0) {
        errorCode = ret;
        m_data.reset();
        return false;
    }
    VideoState *is = m_data->state();
    m_read = std::make_unique<ReadThread>(is);
    m_read->setFinishedCallback([this] { readFinished = true; });

    const bool video = m_data->hasVideo();
    const bool audio = m_data->hasAudio() && !options.videoOnly;
    if (video) {
        m_videoDecode = std::make_unique<VideoDecodeThread>(is);
        m_videoDecode->setFinishedCallback([this] { videoDecodeFinished = true; });
        if (decoder_setup(&is->viddec, m_data->codecContext(AVMEDIA_TYPE_VIDEO), &is->videoq, is->read_wakeup) < 0)
            return false;
        decoder_launch(&is->viddec, m_videoDecode.get(), "video_decoder");
        is->queue_attachments_req = 1;
        if (options.withPlayThreads) {
            m_videoPlay = std::make_unique<VideoPlayThread>(is);
            m_videoPlay->setFinishedCallback([this] { videoFinished = true; });
            m_videoPlay->setFrameCallback([this](AVFrame *frame) {
                // The frame is lent: only its size is kept.
                lastWidth = frame->width;
                lastHeight = frame->height;
                lastLinesize = frame->linesize[0];
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    if (m_sizes.isEmpty() || m_sizes.last() != QSize(frame->width, frame->height))
                        m_sizes.append(QSize(frame->width, frame->height));
                }
                ++framesShown;
            });
            m_videoPlay->setSubtitleCallback([this](const QString &text) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_subtitles.append(text);
            });
            if (!m_videoPlay->initRgbFrame(m_data->codecContext(AVMEDIA_TYPE_VIDEO), m_data->hwOpened()))
                return false;
        }
    }
    if (audio) {
        m_audioDecode = std::make_unique<AudioDecodeThread>(is);
        if (decoder_setup(&is->auddec, m_data->codecContext(AVMEDIA_TYPE_AUDIO), &is->audioq, is->read_wakeup) < 0)
            return false;
        decoder_launch(&is->auddec, m_audioDecode.get(), "audio_decoder");
        if (options.withPlayThreads) {
            m_audioPlay = std::make_unique<AudioPlayThread>(is);
            m_audioPlay->setFinishedCallback([this] { audioFinished = true; });
            m_audioPlay->setPlayTimeCallback([this] { ++audioFrames; });
            m_audioPlay->setAudioDataCallback([this](const AudioData &data) {
                audioDataLength = data.length;
                bool zero = true;
                for (int i = data.length; i < AudioData::kCapacity; ++i)
                    zero = zero && data.data[i] == 0;
                audioDataTailZero = zero;
                ++audioDataRecords;
            });
            m_audioPlay->setSendingAudioData(options.sendAudioData);
        }
    }
    if (m_data->hasSubtitle()) {
        m_subtitleDecode = std::make_unique<SubtitleDecodeThread>(is);
        if (decoder_setup(&is->subdec, m_data->codecContext(AVMEDIA_TYPE_SUBTITLE), &is->subtitleq,
                          is->read_wakeup) < 0)
            return false;
        decoder_launch(&is->subdec, m_subtitleDecode.get(), "subtitle_decoder");
    }
    if (!options.withPlayThreads)
        m_drain = std::make_unique<PictureDrain>(is, this);

    m_data->setWorkerThreads(m_read.get(), m_videoDecode.get(), m_audioDecode.get(), m_videoPlay.get(),
                             m_audioPlay.get(), m_subtitleDecode.get());
    if (m_audioPlay) {
        m_startPlay = std::make_unique<StartPlayThread>(m_audioPlay.get(), m_data.get());
        m_startPlay->setFinishedCallback([this] {
            startAllThreads();
            m_startFinished = true;
        });
        m_startPlay->start();
    } else {
        startAllThreads();
    }
    return true;
}

void PlaybackHarness::startAllThreads()
{
    for (ThreadBase *t : {static_cast<ThreadBase *>(m_read.get()), static_cast<ThreadBase *>(m_videoDecode.get()),
                          static_cast<ThreadBase *>(m_audioDecode.get()),
                          static_cast<ThreadBase *>(m_subtitleDecode.get()),
                          static_cast<ThreadBase *>(m_videoPlay.get()), static_cast<ThreadBase *>(m_audioPlay.get()),
                          static_cast<ThreadBase *>(m_drain.get())}) {
        if (t)
            t->start();
    }
}

void PlaybackHarness::stop()
{
    // The start thread starts the others: it must be done before teardown.
    m_startPlay.reset();
    if (VideoState *is = state())
        is->abort_request = 1;
    m_videoPlay.reset();
    m_audioPlay.reset();
    m_drain.reset();
    if (m_data)
        m_data->close();
    m_videoDecode.reset();
    m_audioDecode.reset();
    m_subtitleDecode.reset();
    m_read.reset();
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
