#pragma once

#include "framework/capture/AbstractCapturer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace av::capture {

// The part the video and audio capturers share: one FFmpeg input device with
// one decoded stream, read one packet per capture step, and the life cycle
// of AbstractCapturer with each capturer's own log texts.
//
// Threads: as AbstractCapturer. The input, the decoder and what a derived
// capturer keeps beside them are used by the capture thread while Running
// and by the owner's thread otherwise.
class DeviceCapturer : public AbstractCapturer {
public:
    // How long opening a device may take (the open itself and reading its
    // stream information): a device that gives nothing in that time, or a
    // library that waits for it forever, ends the open with Timeout.
    static constexpr std::chrono::milliseconds kOpenDeadline{4000};

    int start() override;
    int stop() override;
    int pause() override;
    int resume() override;
    int reset() override;

protected:
    // A capturer's texts: its thread's, its life cycle's (logged at INFO on
    // success) and its device's (logged at ERROR, or WARN for the end of
    // input, where each failure is detected; "{}" takes FFmpeg's text).
    struct Texts {
        CaptureThreadTexts thread;
        std::string started;
        std::string stopped;
        std::string paused;
        std::string resumed;
        std::string reset;
        std::string streamInfoFailed;
        std::string noStream;
        std::string noDecoderContext;
        std::string copyParametersFailed;
        std::string openDecoderFailed;
        std::string endOfStream;
        std::string readFailed;
        std::string sendFailed;
        std::string receiveFailed;
    };

    DeviceCapturer(Texts texts, std::chrono::milliseconds backoff);

    // The shared end of initialize, after the parameters passed: refuses a
    // capturer that is not Idle (11), opens the device and, when that fails,
    // releases whatever it had opened, so that a retry starts from nothing.
    // Initialized on success.
    int initializeDevice();
    virtual int openDevice() = 0;
    virtual void releaseDevice() = 0;

    // A context to open an input device into with avformat_open_input:
    // FFmpeg's waits in it end when the open deadline has passed (see
    // beginOpen) or, while capturing, when a stop is asked for. Null when it
    // cannot be allocated; avformat_open_input frees it on failure.
    AVFormatContext* newInputContext();
    // The open deadline runs from beginOpen until endOpen.
    void beginOpen();
    void endOpen();
    // True when the last FFmpeg wait ended because the deadline had passed.
    bool deadlinePassed() const;

    // The opened input (inputContext_ set): finds the best stream of `type`,
    // opens its decoder. 0, StreamNotFound, OutOfMemory, Timeout or FFmpeg's
    // error.
    int openStream(AVMediaType type);

    // Reads one packet and receives at most one decoded frame: 0 with
    // `frame` set, 0 with it empty (another stream's packet, or the decoder
    // wants more), EndOfStream or FFmpeg's error. The frame carries the
    // capture time as pts in the stream's time base (frame->time_base).
    int decodeNext(AVFramePtr& frame);

    // One capture step, run by the capture thread.
    virtual int captureOnce() = 0;

    // Frees the decoder and closes the input.
    void releaseInput();
    bool isDeviceOpen() const override;

    AVInputFormatContextPtr inputContext_;
    const AVCodec* decoder_ = nullptr; // FFmpeg's static table
    AVCodecContextPtr decoderContext_;
    int streamIndex_ = -1;
    AVRational streamTimeBase_{1, 1000000};

private:
    static int interruptCallback(void* capturer);

    const Texts texts_;
    const std::chrono::milliseconds backoff_;
    // Steady-clock ns after which an open gives up; 0 while not opening.
    // Read by FFmpeg's interrupt callback on whichever thread waits.
    std::atomic<int64_t> openDeadlineNs_{0};
    std::atomic<bool> deadlineHit_{false};
};

} // namespace av::capture
