/*
 * Gives capture tests an X screen with predictable contents and checks captured frames against
 * that prediction. start() must succeed first: it fills in the connection, root window, graphics
 * context and pattern pixmap that the drawing calls share. Those calls queue requests and end with
 * sync(), so the server has applied the change by the time they return. On the checking side,
 * copyFrame() takes a stable copy, framePixel() turns one position into RGB, and matches()
 * compares samples with a function such as the one patternWithCursor() returns.
 */
#include "TestDisplay.h"

#include "AvRecorder/basic/FrameCopyMutex.h"

#include <QStringList>

#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace {
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

int red(Rgb c) { return int(c >> 16) & 0xff; }
int green(Rgb c) { return int(c >> 8) & 0xff; }
int blue(Rgb c) { return int(c) & 0xff; }
Rgb rgb(int r, int g, int b)
{
    // Converted video can leave 0..255, and an unclamped value would spill into the neighbouring
    // channel. NV12 luma 235 with Cr 138 gives red 255 + 17.9, which becomes 255 here.
    const auto clamp = [](int v) { return Rgb(std::min(255, std::max(0, v))); };
    return clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}
} // namespace

TestDisplay::TestDisplay()
    : m_server(QSize(kScreenWidth, kScreenHeight))
{
}

bool TestDisplay::start(QString *error)
{
    if (!m_server.start(error))
        return false;
    m_c = m_server.connection();
    // The screen data belongs to the connection's setup block, so it is not freed.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    m_root = screen->root;

    m_gc = xcb_generate_id(m_c);
    xcb_create_gc(m_c, m_gc, m_root, 0, nullptr);

    // The pattern once, for the whole screen; windows and the root tile it
    // from their own origin.
    m_pattern = xcb_generate_id(m_c);
    xcb_create_pixmap(m_c, screen->root_depth, m_pattern, m_root, kScreenWidth, kScreenHeight);
    // Without the big-requests extension an X request holds at most 262140 bytes. A band of 1920 *
    // 32 * 4 = 245760 bytes fits, the whole picture would not. 1080 rows make 33 full bands and a
    // last one of 24.
    const int band = 32;
    std::vector<uint32_t> pixels(std::size_t(kScreenWidth) * band);
    for (int y0 = 0; y0 < kScreenHeight; y0 += band) {
        const int rows = std::min(band, kScreenHeight - y0);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < kScreenWidth; ++x)
                pixels[std::size_t(y) * kScreenWidth + x] = pattern(x, y0 + y);
        xcb_put_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_pattern, m_gc, kScreenWidth, uint16_t(rows), 0,
                      int16_t(y0), 0, screen->root_depth, uint32_t(kScreenWidth * rows * 4),
                      reinterpret_cast<const uint8_t *>(pixels.data()));
    }
    setCursor();
    // A connection error sticks once it has happened, so one look after the round trip in
    // setCursor() covers the whole set-up.
    return !xcb_connection_has_error(m_c);
}

xcb_atom_t TestDisplay::atom(const char *name)
{
    // The 0 is only_if_exists, so an unknown name is created rather than refused. The reply is
    // malloc'ed by xcb and must be freed here; a failed request gives XCB_ATOM_NONE.
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

Rgb TestDisplay::pattern(int x, int y)
{
    // The shift turns pixels into 16-pixel blocks. From position 0 on, channels stay within
    // 40..215, and blocks side by side or one above the other differ by at least 11 in each
    // channel, just beyond near()'s default tolerance. Changing a factor can break that. Example:
    // (20, 5) is block (1, 0), colour (77, 53, 69).
    const int bx = x >> 4;
    const int by = y >> 4;
    return rgb(40 + (bx * 37 + by * 11) % 176, 40 + (bx * 13 + by * 41) % 176, 40 + (bx * 29 + by * 23) % 176);
}

xcb_window_t TestDisplay::createWindow(const QRect &geometry, const QString &title, bool map, bool overrideRedirect,
                                       Rgb solid, bool useSolid)
{
    const xcb_window_t w = xcb_generate_id(m_c);
    const uint32_t mask = (useSolid ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP) | XCB_CW_OVERRIDE_REDIRECT;
    // X reads the values in ascending order of the mask bits: the background, pixmap or pixel,
    // comes before override-redirect.
    const uint32_t values[] = {useSolid ? solid : m_pattern, overrideRedirect ? 1u : 0u};
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, m_root, int16_t(geometry.x()), int16_t(geometry.y()),
                      uint16_t(geometry.width()), uint16_t(geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, mask, values);
    // The title is set before mapping, so a client that sees the window appear can already read
    // it. Latin-1 cannot hold every character, so WM_NAME may differ from the UTF-8 name.
    if (!title.isEmpty())
        setTitle(w, title.toUtf8(), title.toLatin1());
    if (map)
        xcb_map_window(m_c, w);
    sync();
    return w;
}

void TestDisplay::setTitle(xcb_window_t window, const QByteArray &netWmName, const QByteArray &wmName)
{
    // A null array leaves that property as it is, while an empty but non-null one writes a
    // property of length zero. Tests can thus set either name alone.
    if (!netWmName.isNull())
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            uint32_t(netWmName.size()), netWmName.constData());
    if (!wmName.isNull())
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(wmName.size()), wmName.constData());
    sync();
}

void TestDisplay::setProperty32(xcb_window_t window, const char *property, const char *type,
                                const std::vector<uint32_t> &values)
{
    // With format 32 the length counts 32-bit items, not bytes. Both atom() calls wait for their
    // replies before this request is sent.
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, window, atom(property), atom(type), 32, uint32_t(values.size()),
                        values.data());
    sync();
}

void TestDisplay::setAtoms(xcb_window_t window, const char *property, const std::vector<const char *> &atoms)
{
    std::vector<uint32_t> values;
    for (const char *a : atoms)
        values.push_back(atom(a));
    setProperty32(window, property, "ATOM", values);
}

void TestDisplay::deleteProperty(xcb_window_t window, const char *property)
{
    xcb_delete_property(m_c, window, atom(property));
    sync();
}

void TestDisplay::paintWindow(xcb_window_t window, Rgb colour)
{
    // A new background alone does not repaint. Clearing does, and zero width and height reach to
    // the window's far edges.
    xcb_change_window_attributes(m_c, window, XCB_CW_BACK_PIXEL, &colour);
    xcb_clear_area(m_c, 0, window, 0, 0, 0, 0);
    sync();
}

void TestDisplay::map(xcb_window_t window)
{
    xcb_map_window(m_c, window);
    sync();
}

void TestDisplay::unmap(xcb_window_t window)
{
    xcb_unmap_window(m_c, window);
    sync();
}

void TestDisplay::raise(xcb_window_t window)
{
    // With no sibling named, this puts the window on top of the whole stack.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
}

void TestDisplay::resize(xcb_window_t window, int width, int height)
{
    const uint32_t size[] = {uint32_t(width), uint32_t(height)};
    xcb_configure_window(m_c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    sync();
}

void TestDisplay::destroy(xcb_window_t window)
{
    xcb_destroy_window(m_c, window);
    sync();
}

void TestDisplay::paintRoot()
{
    // The server tiles the root from this pixmap, also when it repaints exposed areas later.
    xcb_change_window_attributes(m_c, m_root, XCB_CW_BACK_PIXMAP, &m_pattern);
    xcb_clear_area(m_c, 0, m_root, 0, 0, 0, 0);
    sync();
}

void TestDisplay::fillRoot(const QRect &rect, Rgb colour)
{
    // This draws into the root's present contents and leaves its background alone, so call it
    // after paintRoot(), which would wipe the rectangle. Child windows clip the drawing.
    xcb_change_gc(m_c, m_gc, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t r = {int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height())};
    xcb_poly_fill_rectangle(m_c, m_root, m_gc, 1, &r);
    sync();
}

std::function<Rgb(int, int)> TestDisplay::patternWithCursor(const QPoint &origin, const QPoint &pointer)
{
    // Coordinates are those of the picture. A pointer at (100, 100) puts the cursor on x 95..110
    // and y 91..106; elsewhere, with origin (200, 50), picture pixel (0, 0) is pattern(200, 50).
    // The lambda holds copies, so it may outlive the arguments.
    const QRect cursor = cursorAt(pointer);
    return [origin, cursor](int x, int y) {
        return cursor.contains(x, y) ? CursorColour : pattern(origin.x() + x, origin.y() + y);
    };
}

void TestDisplay::setCursor()
{
    const Rgb colour = CursorColour;
    const int width = CursorSize;
    const int height = CursorSize;
    const int hotX = CursorHotX;
    const int hotY = CursorHotY;
    const xcb_pixmap_t bits = xcb_generate_id(m_c);
    // Cursor shapes need a pixmap of depth 1, and a graphics context works only with drawables of
    // its own depth, so m_gc cannot fill this one.
    xcb_create_pixmap(m_c, 1, bits, m_root, uint16_t(width), uint16_t(height));
    const xcb_gcontext_t gc = xcb_generate_id(m_c);
    const uint32_t one = 1;
    xcb_create_gc(m_c, gc, bits, XCB_GC_FOREGROUND, &one);
    const xcb_rectangle_t all = {0, 0, uint16_t(width), uint16_t(height)};
    xcb_poly_fill_rectangle(m_c, bits, gc, 1, &all);
    const xcb_cursor_t cursor = xcb_generate_id(m_c);
    // X colour channels have 16 bits. Multiplying by 257 repeats the byte, so 0xe0 becomes 0xe0e0
    // and 255 becomes exactly 65535.
    const auto wide = [](int v) { return uint16_t(v * 257); };
    // The same bitmap is source and mask. Its bits are all set, so the whole square shows the
    // foreground colour and the black background never appears.
    xcb_create_cursor(m_c, cursor, bits, bits, wide(red(colour)), wide(green(colour)), wide(blue(colour)), 0, 0, 0,
                      uint16_t(hotX), uint16_t(hotY));
    // Windows without a cursor of their own inherit the root's. The server keeps the cursor while
    // the root refers to it, so the ids can be freed below.
    xcb_change_window_attributes(m_c, m_root, XCB_CW_CURSOR, &cursor);
    xcb_free_gc(m_c, gc);
    xcb_free_pixmap(m_c, bits);
    xcb_free_cursor(m_c, cursor);
    sync();
}

void TestDisplay::movePointer(int x, int y)
{
    // Detail 0 means an absolute position, here relative to the root.
    xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(x), int16_t(y), 0);
    sync();
}

bool TestDisplay::xrandr(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("xrandr"), args);
    // Also false when xrandr could not be started. After a timeout the QProcess destructor kills
    // the process that is still running.
    if (!process.waitForFinished(30000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void TestDisplay::sync()
{
    // The server handles one client's requests in order, so a reply to this cheap query proves the
    // earlier ones were handled.
    std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
}

Rgb framePixel(const AVFrame *frame, int x, int y)
{
    switch (frame->format) {
    case AV_PIX_FMT_NV12: {
        // Limited range puts black at 16 and white at 235: (235 - 16) * 255 / 219 = 255.
        const double luma = (frame->data[0][y * frame->linesize[0] + x] - 16) * 255.0 / 219.0;
        // One Cb, Cr byte pair serves 2x2 pixels. Pixel (5, 3) reads chroma row 1 at byte 4, and
        // the integer divisions must come before the multiplications.
        const uint8_t *uv = frame->data[1] + (y / 2) * frame->linesize[1] + (x / 2) * 2;
        const double cb = (uv[0] - 128) * 255.0 / 224.0;
        const double cr = (uv[1] - 128) * 255.0 / 224.0;
        return rgb(int(std::lround(luma + 1.5748 * cr)), int(std::lround(luma - 0.1873 * cb - 0.4681 * cr)),
                   int(std::lround(luma + 1.8556 * cb)));
    }
    case AV_PIX_FMT_BGR24: {
        // Bytes are stored blue first. Rows are stepped by linesize because they may be padded.
        const uint8_t *p = frame->data[0] + y * frame->linesize[0] + x * 3;
        return rgb(p[2], p[1], p[0]);
    }
    case AV_PIX_FMT_BGR0: {
        const uint8_t *p = frame->data[0] + y * frame->linesize[0] + x * 4;
        return rgb(p[2], p[1], p[0]);
    }
    default:
        return 0xffffffff;
    }
}

bool near(Rgb a, Rgb b, int tolerance)
{
    // The limit itself still passes: with 10, red 0xe0 matches 0xd6 but not 0xd5.
    return std::abs(red(a) - red(b)) <= tolerance && std::abs(green(a) - green(b)) <= tolerance
        && std::abs(blue(a) - blue(b)) <= tolerance;
}

avrecorder::FramePtr copyFrame(const AVFrame *frame)
{
    if (!frame)
        return nullptr;
    // Held until return, so the size, format and pixels read here belong together.
    std::lock_guard<std::mutex> lock(frameCopyMutex);
    avrecorder::FramePtr copy(av_frame_alloc());
    copy->format = frame->format;
    copy->width = frame->width;
    copy->height = frame->height;
    // The buffer's size follows from the format and dimensions set above. av_frame_copy() copies
    // picture data only, so time stamps do not come along.
    if (av_frame_get_buffer(copy.get(), 0) < 0 || av_frame_copy(copy.get(), frame) < 0)
        return nullptr;
    return copy;
}

bool matches(const AVFrame *frame, const std::function<Rgb(int, int)> &expected, QString *where)
{
    if (!frame)
        return false;
    // Samples every 8 pixels; those within 3 pixels of a colour edge of the
    // expected picture are skipped (chroma is shared by 2x2 pixels and
    // filtered). With 16-pixel blocks at least a quarter stay, whatever the
    // offset; fewer means the picture is not the blocks expected.
    int compared = 0;
    int total = 0;
    // Starting at 4 and stopping 4 short keeps the probes 3 pixels away inside the frame.
    for (int y = 4; y < frame->height - 4; y += 8) {
        for (int x = 4; x < frame->width - 4; x += 8) {
            ++total;
            const Rgb want = expected(x, y);
            // The four diagonal probes find a block or cursor edge near the sample in either
            // direction.
            if (expected(x - 3, y - 3) != want || expected(x + 3, y + 3) != want || expected(x - 3, y + 3) != want
                || expected(x + 3, y - 3) != want)
                continue;
            ++compared;
            const Rgb got = framePixel(frame, x, y);
            if (!near(got, want)) {
                if (where)
                    *where = QStringLiteral("at %1,%2: got %3, expected %4")
                                 .arg(x)
                                 .arg(y)
                                 .arg(got, 6, 16, QLatin1Char('0'))
                                 .arg(want, 6, 16, QLatin1Char('0'));
                return false;
            }
        }
    }
    // One fifth leaves a margin below the quarter. A 1920x1080 frame has 239 * 134 = 32026
    // samples; at the worst block offset about 119 * 67 = 7973 stay, and 7973 * 5 = 39865 passes.
    if (compared * 5 < total) {
        if (where)
            *where = QStringLiteral("only %1 of %2 samples away from edges").arg(compared).arg(total);
        return false;
    }
    return true;
}

