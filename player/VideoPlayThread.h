#pragma once

#include "player/FfmpegPointers.h"
#include "player/ThreadBase.h"

#include <QRegularExpression>
#include <QString>

#include <functional>

struct VideoState;

// Paces the display of decoded pictures: runs the refresh step in a loop,
// sleeping for the time it asks (at most 10 ms), and converts each picture
// to be shown into one RGB24 frame owned by this thread, which it lends to
// the frame callback. A receiver must copy the frame before returning.
class VideoPlayThread : public ThreadBase
{
public:
    explicit VideoPlayThread(VideoState *state);
    ~VideoPlayThread() override;

    bool initRgbFrame(AVCodecContext *ctx, bool hardware);
    void video_refresh(VideoState *is, double *remaining_time);
    void displayFrame(VideoState *is);

    void setFrameCallback(std::function<void(AVFrame *)> cb) { m_frameCallback = std::move(cb); }
    void setSubtitleCallback(std::function<void(const QString &)> cb) { m_subtitleCallback = std::move(cb); }
    // Called on this thread, once per break, when a live input has ended
    // and every picture it sent has been shown; pictures of the returning
    // stream follow through the frame callback as usual.
    void setLiveEndedCallback(std::function<void()> cb) { m_liveEndedCallback = std::move(cb); }

    // The text of an ASS event line after its eighth comma, cleaned of
    // styling blocks and escaped line breaks; empty when there is no text.
    static QString cleanSubtitleText(const QByteArray &assLine);

protected:
    void run() override;

private:
    bool allocRgbFrame(int width, int height);

    VideoState *m_pState;  // not owned; outlives the thread
    // Video play thread only (prepared before start, freed after the join).
    lc_av::FramePtr m_rgbFrame;
    lc_av::AvBufferPtr m_rgbBuffer;
    SwsContext *m_scaler = nullptr;  // cached per source size and format; freed in the destructor
    std::function<void(AVFrame *)> m_frameCallback;         // set before start
    std::function<void(const QString &)> m_subtitleCallback;  // set before start
    std::function<void()> m_liveEndedCallback;                // set before start
    bool m_liveEndReported = false;                           // video play thread only
    int64_t m_loop = 0;
};

extern const QRegularExpression subtitleTagRegex;
extern const QRegularExpression subtitleLineBreakRegex;
