// Stimulus of the A/V synchronisation benchmark: once a second the whole
// screen turns white for 100 ms while a 1 kHz beep of 100 ms plays into the
// default PulseAudio sink (whose monitor is the recorded source). The flash
// follows the sound actually consumed by the sink (samples written minus the
// stream's latency), so both mark the same instant within a few ms.
//   bench_flash_beep [seconds=660]

#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChunk = kRate / 200; // 5 ms
constexpr double kPulse = 0.1;      // beep and flash length, seconds

class Screen {
public:
    Screen()
        : connection_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection_))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        white_ = screen->white_pixel;
        black_ = screen->black_pixel;
        window_ = xcb_generate_id(connection_);
        const uint32_t attributes[] = {black_, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, attributes);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
        ok_ = true;
    }
    ~Screen() { xcb_disconnect(connection_); }
    bool ok() const { return ok_; }

    void paint(bool white)
    {
        const uint32_t pixel = white ? white_ : black_;
        xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
        // Round trip: the server has drawn once this returns.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    uint32_t white_ = 0;
    uint32_t black_ = 0;
    bool ok_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 660.0;
    Screen screen;
    if (!screen.ok()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    // A short buffer keeps the latency small and steady.
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    pa_simple* sound = pa_simple_new(nullptr, "bench_flash_beep", PA_STREAM_PLAYBACK, nullptr, "beep", &spec, nullptr,
                                     &attributes, &error);
    if (!sound) {
        std::fprintf(stderr, "no sound server: %s\n", pa_strerror(error));
        return 1;
    }

    std::vector<int16_t> chunk(kChunk * 2);
    const int64_t total = static_cast<int64_t>(seconds * kRate);
    const int64_t pulseSamples = static_cast<int64_t>(kPulse * kRate);
    bool white = false;
    int flashes = 0;
    // The first beep after one second of silence.
    for (int64_t written = 0; written < total; written += kChunk) {
        for (int i = 0; i < kChunk; ++i) {
            const int64_t n = written + i;
            const int64_t inSecond = n % kRate;
            const bool beep = n >= kRate && inSecond < pulseSamples;
            const int16_t value = beep ? static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * inSecond / kRate)) : 0;
            chunk[2 * i] = chunk[2 * i + 1] = value;
        }
        if (pa_simple_write(sound, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) {
            std::fprintf(stderr, "write failed: %s\n", pa_strerror(error));
            break;
        }
        // The sample the sink consumes now.
        const pa_usec_t latency = pa_simple_get_latency(sound, &error);
        const int64_t playing = written + kChunk - static_cast<int64_t>(latency) * kRate / 1000000;
        const bool shouldBeWhite = playing >= kRate && playing % kRate < pulseSamples;
        if (shouldBeWhite != white) {
            white = shouldBeWhite;
            screen.paint(white);
            flashes += white ? 1 : 0;
        }
    }
    pa_simple_drain(sound, &error);
    pa_simple_free(sound);
    std::printf("flashes=%d\n", flashes);
    return 0;
}
