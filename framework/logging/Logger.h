#pragma once

#include "framework/logging/LogSink.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace av::utils {

enum LogLevel : int {
    DEBUG = 0,
    INFO = 1,
    WARN = 2,
    ERROR = 3,
};

// FFmpeg's text for an error number (av_strerror into a 64-byte buffer).
std::string ffmpegErrorString(int errnum);

// The framework's one logger. Messages are "{}"-placeholder texts; lines are
// stamped and handed to the registered sinks. No sink is registered by
// default, so lines are built and dropped until someone adds one.
//
// Thread-safety: any thread may log. log() holds the mutex while it builds the
// line and runs the sinks, so sinks see whole lines one at a time. The minimum
// level is read without the mutex. The mutex is always the last lock taken.
class Logger {
public:
    static Logger& instance();

    bool isEnabled(int level) const { return level >= minLevel.load(std::memory_order_relaxed); }

    void debug(const std::string& message) { logIfEnabled(DEBUG, message); }
    void info(const std::string& message) { logIfEnabled(INFO, message); }
    void warn(const std::string& message) { logIfEnabled(WARN, message); }
    void error(const std::string& message) { logIfEnabled(ERROR, message); }

    template <typename Arg, typename... Args>
    void debug(const std::string& fmt, const Arg& arg, const Args&... args) { formatAndLog(DEBUG, fmt, arg, args...); }
    template <typename Arg, typename... Args>
    void info(const std::string& fmt, const Arg& arg, const Args&... args) { formatAndLog(INFO, fmt, arg, args...); }
    template <typename Arg, typename... Args>
    void warn(const std::string& fmt, const Arg& arg, const Args&... args) { formatAndLog(WARN, fmt, arg, args...); }
    template <typename Arg, typename... Args>
    void error(const std::string& fmt, const Arg& arg, const Args&... args) { formatAndLog(ERROR, fmt, arg, args...); }

    template <typename... Args>
    static std::string format(const std::string& fmt, const Args&... args)
    {
        std::ostringstream os;
        formatTo(os, fmt, args...);
        return os.str();
    }

    void log(int level, const std::string& text);
    static std::string makeTimestamp();

    // Registration, absent from the default set-up: the logger takes ownership
    // and appends the sink under the mutex.
    void addSink(std::unique_ptr<LogSink> sink);
    // Hands a registered sink back to the caller (empty if it is not registered).
    std::unique_ptr<LogSink> removeSink(LogSink* sink);
    void setMinLevel(int level) { minLevel.store(level, std::memory_order_relaxed); }
    int level() const { return minLevel.load(std::memory_order_relaxed); }

private:
    Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void logIfEnabled(int level, const std::string& message)
    {
        if (isEnabled(level))
            log(level, message);
    }

    template <typename Arg, typename... Args>
    void formatAndLog(int level, const std::string& fmt, const Arg& arg, const Args&... args)
    {
        if (!isEnabled(level))
            return;
        log(level, format(fmt, arg, args...));
    }

    static void formatTo(std::ostream& os, const std::string& rest) { os << rest; }

    template <typename Arg, typename... Args>
    static void formatTo(std::ostream& os, const std::string& rest, const Arg& arg, const Args&... args)
    {
        const std::string::size_type p = rest.find("{}");
        if (p == std::string::npos) {
            os << rest;
            return;
        }
        os.write(rest.data(), static_cast<std::streamsize>(p));
        writeArg(os, arg);
        formatTo(os, rest.substr(p + 2), args...);
    }

    template <typename T>
    static void writeArg(std::ostream& os, const T& value)
    {
        using D = std::decay_t<T>;
        if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
            os << static_cast<const char*>(value);
        } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
            os << (value ? value : "(null)");
        } else if constexpr (std::is_pointer_v<D>) {
            // Byte buffers (uint8_t*) would otherwise print as C strings.
            os << static_cast<const void*>(value);
        } else if constexpr (std::is_enum_v<D>) {
            os << static_cast<long long>(value);
        } else {
            os << value;
        }
    }

    std::atomic<int> minLevel{INFO};
    std::mutex mutex;
    std::vector<std::unique_ptr<LogSink>> sinks; // guarded by mutex
};

} // namespace av::utils
