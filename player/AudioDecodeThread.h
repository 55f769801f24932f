#pragma once

#include "player/ThreadBase.h"

struct VideoState;

// Decodes audio packets, passes the frames through the audio filter graph
// (packed S16, speed) and fills the sample queue.
class AudioDecodeThread : public ThreadBase
{
public:
    explicit AudioDecodeThread(VideoState *state);
    ~AudioDecodeThread() override;

protected:
    void run() override;

private:
    VideoState *m_pState;  // not owned; outlives the thread (closed after the join)
};
