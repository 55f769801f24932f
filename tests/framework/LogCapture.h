/*
 * Gathers the logger's output in memory so that a test can ask which lines were written. The
 * constructor hands the singleton logger a nested sink, which appends every line to a vector in
 * the owning object; the queries read that vector under the same mutex, because lines may come
 * from other threads. Only lines logged between construction and destruction are seen, so the
 * object has to exist before the code under test runs.
 */
#pragma once

#include "framework/logging/Logger.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Registers a sink that keeps every line for the scope's duration, and sets
// the logger's minimum level (restored afterwards).
class LogCapture {
public:
    struct Line {
        int level;
        std::string text;
    };

    explicit LogCapture(int minLevel = av::utils::DEBUG)
        : previousLevel_(av::utils::Logger::instance().level())
    {
        // The raw pointer is taken before the move: the logger owns the sink afterwards, and the
        // destructor needs the pointer to name the sink to remove.
        auto sink = std::make_unique<Sink>(this);
        sink_ = sink.get();
        av::utils::Logger::instance().addSink(std::move(sink));
        av::utils::Logger::instance().setMinLevel(minLevel);
    }

    ~LogCapture()
    {
        // The sink writes through its owner pointer, so it is taken off the logger before the
        // mutex and the vector are destroyed.
        av::utils::Logger::instance().removeSink(sink_);
        av::utils::Logger::instance().setMinLevel(previousLevel_);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy, so a caller can walk the lines while other threads go on logging.
    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

    // Lines whose message part (after "[LEVEL] ") equals `message`.
    int count(const std::string& message) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                              [&](const Line& l) { return messageOf(l.text) == message; }));
    }

    bool contains(const std::string& message) const { return count(message) > 0; }

    // Lines whose message begins with `prefix`.
    int countPrefix(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) {
            // A message shorter than the prefix compares unequal; an empty prefix matches every
            // line.
            return messageOf(l.text).compare(0, prefix.size(), prefix) == 0;
        }));
    }

    // Cuts after the first "] ", so "[INFO] a] b" gives "a] b"; a line without that mark comes
    // back whole.
    static std::string messageOf(const std::string& line)
    {
        const auto p = line.find("] ");
        return p == std::string::npos ? line : line.substr(p + 2);
    }

private:
    class Sink : public av::utils::LogSink {
    public:
        explicit Sink(LogCapture* owner)
            : owner_(owner)
        {
        }
        void write(int level, const std::string& line) override
        {
            std::lock_guard<std::mutex> lock(owner_->mutex_);
            owner_->lines_.push_back({level, line});
        }

    private:
        LogCapture* owner_;
    };

    int previousLevel_;
    Sink* sink_ = nullptr; // owned by the logger while registered
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};
