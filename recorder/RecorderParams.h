#pragma once

#include <cstdint>
#include <string>

namespace av::recorder {

// Base of the recorder parameter family. Recorders receive their own record
// through this base and recover it with dynamic_cast, refusing a record of
// another kind.
struct RecorderParams {
    virtual ~RecorderParams() = default;

    int32_t recorderType = 0; // 0 combined, 1 audio, 2 video
    std::string outputPath;
    std::string format = "mp4"; // container name, see supportedContainerFormats
    bool reserved = false;
};

} // namespace av::recorder
