#pragma once

#include <string>

// What the panel asks of its audio encoder. An empty codec name lets the
// encoder choose (the container's default audio codec, else AAC). Encoders
// and muxers copy it; they never write into the caller's record.
struct AudioEncoderSettings {
    int bitrate = 160000; // bit/s
    std::string codec;
};
