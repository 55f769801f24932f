/*
 * Defines the one mutex that its header declares for sharing.
 */
#include "AvRecorder/basic/FrameCopyMutex.h"

std::mutex frameCopyMutex;
