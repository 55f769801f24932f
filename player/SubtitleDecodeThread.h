#pragma once

#include "player/ThreadBase.h"

struct VideoState;

// Decodes subtitle packets; text subtitles go to the subtitle queue, bitmap
// subtitles are dropped.
class SubtitleDecodeThread : public ThreadBase
{
public:
    explicit SubtitleDecodeThread(VideoState *state);
    ~SubtitleDecodeThread() override;

protected:
    void run() override;

private:
    VideoState *m_pState;  // not owned; outlives the thread
};
