#pragma once

#include <string>

namespace av::utils {

// Receives finished log lines. Called on the logging thread with the logger's
// mutex held: an implementation must not log through the logger itself.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(int level, const std::string& line) = 0;
};

} // namespace av::utils
