#include "AvRecorder/basic/DebugPrint.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace avrecorder {

void debugPrint(const char *source, int line, const char *function, const char *format, ...)
{
    // One fwrite per line, so lines from the capture, encode and pump threads
    // never interleave mid-line.
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::string text = std::string("[") + source + ", line:" + std::to_string(line) + ", func:" + function + "] "
        + message + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace avrecorder
