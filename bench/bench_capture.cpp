// Capture plus NV12 conversion of a 1920x1080 monitor at 30 frames a second,
// against the ffmpeg command line (x11grab converting to NV12 into a null
// output). Run by bench/run_capture.sh on a private Xvfb; by hand only.
//   bench_capture paint <seconds>           redraws the whole screen 30 times a second
//   bench_capture capture <type> <seconds>  1 DXGI, 2 WGC: capture ticks at 30 fps
//   bench_capture reference <seconds>       the ffmpeg command line, as a child
// Each measuring mode prints one line of key=value figures: for capture the
// time of the GetFrame calls that delivered a picture (median, p99, max), how
// many calls took longer than a tick (over_tick), how many ticks the machine
// woke the thread for late (late_wakeups: load, not capture), and CPU seconds
// per minute.

#include "AvRecorder/capturer/video/CaptureSources.h"
#include "AvRecorder/capturer/video/IVideoCapturer.h"
#include "AvRecorder/capturer/video/wgc/WgcHost.h"

#include <xcb/xcb.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr auto kTick = std::chrono::nanoseconds(1000000000 / kFps);

double cpuSeconds(const rusage &u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double selfCpu()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

// The painter: four full-screen pictures copied to the root in turn, so that
// every tick the whole monitor changes. Runs in its own process, so its CPU
// time counts for neither side.
int paint(int seconds)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    std::vector<xcb_pixmap_t> pictures;
    std::vector<uint32_t> rows(std::size_t(kWidth) * 16);
    for (int n = 0; n < 4; ++n) {
        const xcb_pixmap_t p = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, p, screen->root, kWidth, kHeight);
        for (int y0 = 0; y0 < kHeight; y0 += 16) {
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    // Moving gradients with fine texture: nothing a converter
                    // could take a short cut on.
                    const int yy = y0 + y + n * 37;
                    const int xx = x + n * 53;
                    rows[std::size_t(y) * kWidth + x] = uint32_t(((xx * 3 + yy) & 0xff) << 16
                                                                 | ((xx ^ yy) & 0xff) << 8 | ((xx + yy * 5) & 0xff));
                }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, p, gc, kWidth, 16, 0, int16_t(y0), 0, screen->root_depth,
                          uint32_t(rows.size() * 4), reinterpret_cast<const uint8_t *>(rows.data()));
        }
        pictures.push_back(p);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("painting\n");
    std::fflush(stdout);
    const auto start = Clock::now();
    for (long i = 0; i < long(seconds) * kFps; ++i) {
        std::this_thread::sleep_until(start + i * kTick);
        xcb_copy_area(c, pictures[std::size_t(i % 4)], screen->root, gc, 0, 0, 0, 0, kWidth, kHeight);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c))
            return 1;
    }
    xcb_disconnect(c);
    return 0;
}

int capture(int type, int seconds)
{
    if (type == avrecorder::video::CaptureWgc)
        InitWgcHost();
    int index = -1;
    const std::vector<MonitorInfo> &monitors = GetMonitors(true);
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].rect.width() == kWidth && monitors[i].rect.height() == kHeight)
            index = int(i);
    auto capturer = avrecorder::video::CreateVideoCapturer(type);
    if (index < 0 || !capturer || !capturer->Open(CaptureSource::ForMonitor(index), kWidth, kHeight)) {
        std::fprintf(stderr, "bench_capture: cannot open a %dx%d monitor\n", kWidth, kHeight);
        return 1;
    }
    std::vector<double> frameMs;  // GetFrame calls that delivered a picture
    int overTick = 0;     // calls that took longer than a tick
    int lateWakeups = 0;  // ticks the machine woke this thread for a tick late
    const long ticks = long(seconds) * kFps;
    const double cpu0 = selfCpu();
    const auto start = Clock::now();
    for (long i = 0; i < ticks; ++i) {
        const auto due = start + i * kTick;
        std::this_thread::sleep_until(due);
        const auto t0 = Clock::now();
        AVFrame *frame = capturer->GetFrame();
        const auto t1 = Clock::now();
        if (frame)
            frameMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (t1 - t0 > kTick)
            ++overTick;
        if (t0 > due + kTick)
            ++lateWakeups;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = selfCpu() - cpu0;
    capturer->Close();
    std::sort(frameMs.begin(), frameMs.end());
    const auto at = [&](double q) { return frameMs.empty() ? 0.0 : frameMs[std::size_t(q * (frameMs.size() - 1))]; };
    std::printf("ticks=%ld frames=%zu median_ms=%.2f p99_ms=%.2f max_ms=%.2f over_tick=%d late_wakeups=%d "
                "cpu_s_per_min=%.2f\n",
                ticks, frameMs.size(), at(0.5), at(0.99), frameMs.empty() ? 0.0 : frameMs.back(), overTick,
                lateWakeups, cpu * 60 / wall);
    return 0;
}

int reference(int seconds)
{
    const char *display = std::getenv("DISPLAY");
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string duration = std::to_string(seconds);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // Its complaints about x11grab's timestamps are noise here; the exit
        // status says whether it ran.
        if (FILE *null = std::freopen("/dev/null", "w", stderr))
            (void)null;
        execlp("ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-framerate", "30",
               "-video_size", size.c_str(), "-i", display ? display : ":0", "-t", duration.c_str(), "-vf",
               "format=nv12", "-f", "null", "-", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_capture: ffmpeg failed\n");
        return 1;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("cpu_s_per_min=%.2f\n", cpuSeconds(usage) * 60 / wall);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "paint" && argc > 2)
        return paint(std::atoi(argv[2]));
    if (mode == "capture" && argc > 3)
        return capture(std::atoi(argv[2]), std::atoi(argv[3]));
    if (mode == "reference" && argc > 2)
        return reference(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: bench_capture paint|capture <type>|reference <seconds>\n");
    return 2;
}
