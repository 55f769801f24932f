#pragma once

#include <mutex>

// The one process-wide lock under which frame contents cross between capture
// and recording: a capturer writing the rows of its output frame, the video
// recorder copying a captured frame into its render frame or its render frame
// into the preview frame, and the encoder's hardware upload. Not recursive:
// code holding it never calls into something that takes it again.
extern std::mutex frameCopyMutex;
