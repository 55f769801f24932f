// Keeps the screen busy for the screen-recording benchmark: a full-screen
// window whose stripes and box change every 1/30 s, drawn by the X server
// (so its cost lands on neither of the measured recorders).
//   bench_screen_painter [seconds=70]

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

// Covers the default X screen with one window and repaints it frame by frame until the given time
// is up. Each pass waits for its due time, queues 48 recoloured stripes and then a moving white
// box over them, and flushes the batch to the server.
int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 70.0;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint16_t width = screen->width_in_pixels;
    const uint16_t height = screen->height_in_pixels;
    const xcb_window_t window = xcb_generate_id(connection);
    // Values must follow the order of their mask bits: background pixel first, then
    // override-redirect, whose 1 keeps the window manager from placing or framing the window.
    const uint32_t attributes[] = {screen->black_pixel, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      attributes);
    xcb_map_window(connection, window);
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, window, 0, nullptr);

    const auto start = std::chrono::steady_clock::now();
    const auto tick = std::chrono::microseconds(33333);
    const int stripes = 48;
    for (int frame = 0;; ++frame) {
        // Counted from the start, not from the previous frame, so a late wake-up does not shift
        // later frames. With 70 seconds, frame 2100 is due at 69.9993 s and is drawn; frame 2101,
        // at 70.0326 s, ends the loop.
        const auto due = start + frame * tick;
        if (std::chrono::duration<double>(due - start).count() > seconds)
            break;
        std::this_thread::sleep_until(due);
        for (int i = 0; i < stripes; ++i) {
            // Each channel wraps at 8 bits and moves with the frame number; stripe 1 of frame 0
            // gets 37, 91, 1, or 0x255b01.
            const uint32_t colour = static_cast<uint32_t>(((i * 37 + frame * 5) & 0xff) << 16
                                                          | ((i * 91 + frame * 3) & 0xff) << 8 | ((frame * 7 + i) & 0xff));
            xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t stripe{static_cast<int16_t>(i * width / stripes), 0,
                                         static_cast<uint16_t>(width / stripes), height};
            xcb_poly_fill_rectangle(connection, window, gc, 1, &stripe);
        }
        const uint32_t white = 0xffffff;
        xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &white);
        // The remainder keeps the box inside the screen: at 1920 wide, x reaches 1717 at frame
        // 101, then wraps to 14.
        const xcb_rectangle_t box{static_cast<int16_t>((frame * 17) % (width - 200)),
                                  static_cast<int16_t>((frame * 11) % (height - 200)), 200, 200};
        xcb_poly_fill_rectangle(connection, window, gc, 1, &box);
        // Requests wait in the client's buffer, so without this a frame could reach the server
        // late.
        xcb_flush(connection);
    }
    xcb_disconnect(connection);
    return 0;
}
