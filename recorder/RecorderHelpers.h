#pragma once

#include "recorder/AVRecorderParams.h"

#include <string>
#include <vector>

namespace av::recorder {

// The parameters the recorder window starts from (the video encoder chosen
// automatically).
AVRecorderParams defaultAVRecorderParams();

// Container names the recorders accept, as users and file extensions write
// them; av::muxer::muxerFormatName gives FFmpeg's muxer name for each.
std::vector<std::string> supportedContainerFormats();

// True when `path` can be recorded to: its parent directory exists or has
// been created, and its extension is a supported container. Never throws.
bool prepareOutputPath(const std::string& path);

} // namespace av::recorder
