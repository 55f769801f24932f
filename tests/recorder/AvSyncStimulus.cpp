/*
 * Plays a beep pattern and repaints a full-screen window in step with what is heard. The
 * constructor connects to the display first and then to the sound server, leaving a reason in
 * error_ if either fails, and run does nothing in that case. In run, blocking writes of short
 * chunks set the pace; after each one the stream's latency tells which sample is playing, and
 * paint is called when that sample enters or leaves a beep.
 */
#include "AvSyncStimulus.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kRate = 48000;
// 240 samples per channel, which is also how often run looks at the picture.
constexpr int kChunk = kRate / 200; // 5 ms

} // namespace

AvSyncStimulus::AvSyncStimulus(const std::string& sink)
    : connection_(xcb_connect(nullptr, nullptr))
{
    if (xcb_connection_has_error(connection_)) {
        error_ = "no display";
        return;
    }
    // One override-redirect window over the whole screen, black until it flashes.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    white_ = screen->white_pixel;
    black_ = screen->black_pixel;
    window_ = xcb_generate_id(connection_);
    // Values must follow the order of the mask bits: back pixel first, then override-redirect.
    const uint32_t attributes[] = {black_, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, attributes);
    xcb_map_window(connection_, window_);
    paint(false);

    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    // A short buffer keeps the latency small and steady.
    pa_buffer_attr buffer;
    buffer.maxlength = static_cast<uint32_t>(-1);
    // 20 ms of 16-bit stereo at 48000 Hz is 3840 bytes; the fields set to -1 leave the choice to
    // the server.
    buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    sound_ = pa_simple_new(nullptr, "av-sync-stimulus", PA_STREAM_PLAYBACK, sink.empty() ? nullptr : sink.c_str(),
                           "beep", &spec, nullptr, &buffer, &error);
    if (!sound_)
        error_ = std::string("no sound server: ") + pa_strerror(error);
}

AvSyncStimulus::~AvSyncStimulus()
{
    if (sound_)
        pa_simple_free(sound_);
    // xcb_connect never returns null, and a connection in error must be released too.
    xcb_disconnect(connection_);
}

void AvSyncStimulus::paint(bool white)
{
    const uint32_t pixel = white ? white_ : black_;
    xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXEL, &pixel);
    // Zero width and height reach to the window's edges, and clearing fills with the background
    // pixel set just before.
    xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
    // Round trip: the server has drawn once this returns.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

int AvSyncStimulus::run(double seconds, double period, double flash, const std::atomic<bool>* stop)
{
    if (!error_.empty())
        return 0;
    std::vector<int16_t> chunk(kChunk * 2);
    const int64_t total = static_cast<int64_t>(seconds * kRate);
    const int64_t every = static_cast<int64_t>(period * kRate);
    const int64_t pulse = static_cast<int64_t>(flash * kRate);
    bool white = false;
    int flashes = 0;
    int error = 0;
    for (int64_t written = 0; written < total && !(stop && *stop); written += kChunk) {
        for (int i = 0; i < kChunk; ++i) {
            const int64_t n = written + i;
            const int64_t inPeriod = n % every;
            // inPeriod is also 0 at the very start, so the first test keeps the opening period
            // silent.
            const bool beep = n >= every && inPeriod < pulse;
            const int16_t value = beep ? static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * inPeriod / kRate)) : 0;
            chunk[2 * i] = chunk[2 * i + 1] = value;
        }
        if (pa_simple_write(sound_, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0)
            break;
        // The sample the sink consumes now.
        const pa_usec_t latency = pa_simple_get_latency(sound_, &error);
        // With 96000 samples written and 20000 µs of latency, 96000 - 960 = 95040 is playing; a
        // flash due at 96000 has to wait. Early on the result can be negative, which the test
        // against `every` rules out.
        const int64_t playing = written + kChunk - static_cast<int64_t>(latency) * kRate / 1000000;
        const bool shouldBeWhite = playing >= every && playing % every < pulse;
        // Paints on changes only, as each paint waits for the server.
        if (shouldBeWhite != white) {
            white = shouldBeWhite;
            paint(white);
            flashes += white ? 1 : 0;
        }
    }
    if (white)
        paint(false);
    pa_simple_drain(sound_, &error);
    return flashes;
}
