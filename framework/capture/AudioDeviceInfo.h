#pragma once

#include <string>
#include <vector>

namespace av::capture {

// One entry of an audio capturer's device catalogue; only the name is read.
struct AudioDeviceInfo {
    std::string id;
    std::string name;
    std::string description;
    bool firstFlag = false;
    bool secondFlag = false;
    std::vector<int> sampleRates;
    std::vector<int> channelCounts;
    std::vector<int> sampleFormats; // AVSampleFormat numbers
};

} // namespace av::capture
