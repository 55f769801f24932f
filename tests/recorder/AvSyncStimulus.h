#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <string>

struct pa_simple;

// A screen that flashes and a sound that beeps at the same instant, to
// measure how a recording keeps picture and sound together: every `period`
// seconds the whole screen of $DISPLAY turns white for `flash` seconds
// while a 1 kHz beep as long plays into a PulseAudio sink (the default one,
// or the one named) whose monitor is the source recorded. The flash follows
// the sound the sink actually consumes (samples written minus the stream's
// latency), so both mark the same instant within a few milliseconds.
class AvSyncStimulus {
public:
    explicit AvSyncStimulus(const std::string& sink = std::string());
    ~AvSyncStimulus();
    AvSyncStimulus(const AvSyncStimulus&) = delete;
    AvSyncStimulus& operator=(const AvSyncStimulus&) = delete;

    // Empty when the display and the sound server were reached, else why not.
    const std::string& error() const { return error_; }

    // Plays for `seconds` (sooner when `stop` is set), silence for the first
    // period; returns the number of flashes shown.
    int run(double seconds, double period, double flash, const std::atomic<bool>* stop = nullptr);

private:
    void paint(bool white);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
    uint32_t white_ = 0;
    uint32_t black_ = 0;
    pa_simple* sound_ = nullptr;
    std::string error_;
};
