#pragma once

#include "player/ThreadBase.h"

extern "C" {
#include <libavutil/frame.h>
}

struct VideoState;

// Decodes video packets, passes the pictures through the video filter graph
// (time overlay, speed) and fills the picture queue.
class VideoDecodeThread : public ThreadBase
{
public:
    explicit VideoDecodeThread(VideoState *state);
    ~VideoDecodeThread() override;

    static int fetch_video_frame(VideoState *is, AVFrame *frame);
    static int queue_video_picture(VideoState *is, AVFrame *src_frame, double pts, double duration,
                                   int64_t pos, int serial);

protected:
    void run() override;

private:
    VideoState *m_pState;  // not owned; outlives the thread
};
