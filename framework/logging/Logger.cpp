/*
 * Builds a log line from a local timestamp, the level name and the text, then passes it to the
 * registered sinks in the order they were added. One mutex covers both the building of the line
 * and the sink list, so adding or removing a sink waits for a line in progress. log itself applies
 * no level filter; the wrappers in the header do that before they format.
 */
#include "framework/logging/Logger.h"

extern "C" {
#include <libavutil/error.h>
}

#include <chrono>
#include <cstdio>
#include <ctime>

namespace av::utils {

namespace {

const char* levelName(int level)
{
    switch (level) {
    case DEBUG: return "DEBUG";
    case INFO: return "INFO";
    case WARN: return "WARN";
    case ERROR: return "ERROR";
    default: return "UNKNOWN";
    }
}

} // namespace

std::string ffmpegErrorString(int errnum)
{
    char buffer[64] = {};
    av_strerror(errnum, buffer, sizeof(buffer));
    return buffer;
}

Logger& Logger::instance()
{
    // Created on first use; the language makes this initialisation happen once even when several
    // threads arrive together.
    static Logger logger;
    return logger;
}

std::string Logger::makeTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto sinceEpoch = now.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    // The remainder after the whole seconds, so 1500.042 s gives 42 and "%03d" prints ".042".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    char date[32] = {};
    std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
    char out[48] = {};
    std::snprintf(out, sizeof(out), "%s.%03d", date, static_cast<int>(millis));
    return out;
}

void Logger::log(int level, const std::string& text)
{
    // Taken before the timestamp, so lines reach the sinks in the order in which they were
    // stamped.
    std::lock_guard<std::mutex> lock(mutex);
    std::string line = makeTimestamp();
    line += " [";
    line += levelName(level);
    line += "] ";
    line += text;
    for (const auto& sink : sinks) {
        if (sink)
            sink->write(level, line);
    }
}

void Logger::addSink(std::unique_ptr<LogSink> sink)
{
    std::lock_guard<std::mutex> lock(mutex);
    sinks.push_back(std::move(sink));
}

std::unique_ptr<LogSink> Logger::removeSink(LogSink* sink)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = sinks.begin(); it != sinks.end(); ++it) {
        if (it->get() == sink) {
            // Moved out before the erase, which would otherwise destroy the sink being handed
            // back.
            std::unique_ptr<LogSink> owned = std::move(*it);
            sinks.erase(it);
            return owned;
        }
    }
    return nullptr;
}

} // namespace av::utils
