#pragma once

#include <string>
#include <utility>
#include <vector>

namespace av::capture {

// What a capturer hands FFmpeg to open its device: the input format's name,
// the device URL and the options, in the order they are set.
struct DeviceInput {
    std::string format;
    std::string url;
    std::vector<std::pair<std::string, std::string>> options;
};

} // namespace av::capture
