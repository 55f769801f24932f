#pragma once

#include <string>

// What the panel asks of its video encoder. An empty codec name lets the
// muxer choose among the usable encoders. The video recorder overwrites
// width and height with the capture size when it opens a source. Encoders
// and muxers copy it; they never write into the caller's record.
struct VideoEncoderSettings {
    int bitrate = 8000000; // bit/s
    int width = 1920;
    int height = 1080;
    int fps = 30;
    std::string codec;
};
