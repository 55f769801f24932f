#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace av::codec {

// Head of every encoder parameter record. Encoders receive their own record
// through this head and recover it with dynamic_cast after checking
// mediaType, so a record of the wrong kind is refused rather than misread.
struct CodecParams {
    virtual ~CodecParams() = default;

    int mediaType = 0; // av::MediaType; each derived record sets its own
    std::string codecName;
    // Copied with the record, read by no operation.
    std::array<int32_t, 8> reserved{{0, 0, 0, 0, -1, 0, 0, -1}};
};

} // namespace av::codec
