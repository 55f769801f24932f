#pragma once

#include "player/ThreadBase.h"

#include <cstdint>
#include <functional>

struct VideoState;
struct AVPacket;

// Demultiplexing worker: reads packets into the three packet queues, carries
// out seek and pause requests, detects the end of playback and keeps a
// network input alive by retrying failed reads with growing delays (and, once
// the fast retries have failed or a live input has ended, by reopening the
// input).
class ReadThread : public ThreadBase
{
public:
    explicit ReadThread(VideoState *state);
    ~ReadThread() override;

    void setVideoState(VideoState *state) { m_pState = state; }
    // Called on this thread, once, when a live input starts sending a kind
    // of stream (sound or pictures) that it did not have when it was probed:
    // only a new playback can decode it. Set before start.
    void setLateStreamCallback(std::function<void()> cb) { m_lateStreamCallback = std::move(cb); }

    int loop_read();

    // Wait before reconnection attempt n (1-based) and whether it belongs to
    // the fast, normal or infinite phase.
    enum class Phase { Fast, Normal, Infinite };
    static int reconnectDelayMs(int attempt, bool unstable);
    static Phase reconnectPhase(int attempt);
    // Process-wide statistics (shared by every read thread of the process).
    static int reconnectAttempts();
    static int packetsReadTotal();

    // Longest time a single read of a network input may block before it
    // counts as a network failure (microseconds).
    static constexpr int64_t kReadTimeoutUs = 10 * 1000000LL;
    // While paused, how often a blocked read gives way to look at the pause
    // state again (microseconds).
    static constexpr int64_t kPausedPollUs = 100 * 1000LL;

protected:
    void run() override;

private:
    enum class ReadStep { Continue, Leave };
    ReadStep handleReadError(int ret);
    void reconnect(bool endOfInput, bool ioError);
    // One null packet per open stream: the decoders deliver what they hold.
    void queueDrainMarkers();
    bool reopenInput();
    void countPacket();
    bool stopRequested() const;
    void waitInterruptible(int ms);

    VideoState *m_pState;  // not owned; closed only after this thread is joined
    AVPacket *m_pkt = nullptr;  // worker only
    bool m_liveEndDrained = false;  // worker only: drain markers queued for the current live end
    std::function<void()> m_lateStreamCallback;  // set before start
    bool m_lateStreamReported = false;           // worker only
    bool m_endedWhilePaused = false;             // worker only
};
