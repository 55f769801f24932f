#pragma once

#include "player/ThreadBase.h"

class AudioPlayThread;
class VideoStateData;

// Opens the sound device for the audio stream before anything plays; its
// finished callback starts the other workers.
class StartPlayThread : public ThreadBase
{
public:
    StartPlayThread(AudioPlayThread *audioPlayThread, VideoStateData *data);
    ~StartPlayThread() override;

protected:
    void run() override;

private:
    AudioPlayThread *m_audioPlayThread;  // not owned
    VideoStateData *m_data;              // not owned
};
