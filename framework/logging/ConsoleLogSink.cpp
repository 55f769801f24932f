#include "framework/logging/ConsoleLogSink.h"

#include <cstdio>

namespace av::utils {

void ConsoleLogSink::write(int, const std::string& line)
{
    // One fwrite per line keeps lines whole even if something else writes to
    // stderr without going through the logger.
    std::string out = line;
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

} // namespace av::utils
