#pragma once

#include "framework/muxer/FileMuxer.h"
#include "recorder/RecorderOutput.h"
#include "recorder/RecorderParams.h"

#include <cstdint>
#include <memory>

namespace av::recorder {

class AudioRecorder;
class VideoRecorder;

// The one file of a recording with picture and sound: a single file muxer
// with the video stream at index 0 and the audio stream at index 1, into
// which both recorders write (so two writers never open one path). The file
// is opened once, when the first side starts (the owner gives both sides
// one time line); it is closed once, after both sides have stopped and
// drained their encoders into it. Stopping one side alone leaves it open
// for the other.
//
// Threads: the owner's controlling thread calls everything; the recorders'
// processing threads only write packets into the muxer, which has its own
// locking and write thread.
class SharedFileOutput {
public:
    SharedFileOutput() = default;
    ~SharedFileOutput();
    SharedFileOutput(const SharedFileOutput&) = delete;
    SharedFileOutput& operator=(const SharedFileOutput&) = delete;

    // Describes both streams from the initialised recorders and attaches
    // them; nothing is written yet. The muxer's result. Failures to put the
    // file on disk go to `onFailure` (see RecorderOutput::FailureHandler).
    int initialize(VideoRecorder& video, AudioRecorder& audio, const RecorderParams& params,
                   RecorderOutput::FailureHandler onFailure);

    // Before a side starts: opens the file and writes its header on the
    // first call. 0 when open; 11 once closed (a finished file is never
    // opened again).
    int open();

    // Writes the trailer and closes the file, once; the sides must have
    // stopped writing. 0 when the whole file reached the disk (also when it
    // was never opened or is closed), else the first failure, which also
    // goes to the failure handler.
    int close();

    bool isOpen() const { return phase_ == Phase::Open; }
    bool isClosed() const { return phase_ == Phase::Closed; }

private:
    enum class Phase { Ready, Open, Closed };

    std::shared_ptr<muxer::FileMuxer> muxer_;
    Phase phase_ = Phase::Ready;
};

} // namespace av::recorder
