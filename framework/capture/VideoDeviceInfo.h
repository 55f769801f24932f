#pragma once

#include <string>
#include <utility>
#include <vector>

namespace av::capture {

// One entry of a video capturer's device catalogue.
struct VideoDeviceInfo {
    std::string id;
    std::string name;
    std::string description;
    std::vector<std::pair<int, int>> resolutions; // width, height
    std::vector<int> frameRates;
    std::vector<int> pixelFormats; // AVPixelFormat numbers
};

} // namespace av::capture
