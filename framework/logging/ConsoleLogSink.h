#pragma once

#include "framework/logging/LogSink.h"

namespace av::utils {

// Writes each line, with a line end, to standard error. Not registered by
// default; an application or a test adds it with Logger::addSink.
class ConsoleLogSink : public LogSink {
public:
    void write(int level, const std::string& line) override;
};

} // namespace av::utils
