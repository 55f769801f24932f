#pragma once

#include "CapturedStdout.h"
#include "common/TestXServer.h"

#include <QByteArray>
#include <QProcess>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "AvRecorder/basic/AvPointers.h"

// A colour as 0xRRGGBB.
using Rgb = std::uint32_t;

// A private Xvfb (1920x1080x24) for one test program, so that tests may add
// and remove RandR monitors, change the root's picture and move the pointer
// without disturbing tests that share the suite's display. DISPLAY points at
// it while the fixture lives; the code under test connects there by itself.
//
// The server ends with its last client: the fixture's own connection keeps
// it up, and a test program that dies takes it along.
//
// Windows made here are painted by the server from a background pixmap, so
// they keep their pattern through exposures without an event loop.
class TestDisplay {
public:
    TestDisplay();

    // Starts Xvfb on a free display number (the server picks it and says so)
    // and connects. False with the reason.
    bool start(QString *error);

    xcb_connection_t *xcb() const { return m_c; }
    xcb_window_t root() const { return m_root; }
    xcb_atom_t atom(const char *name);

    // The test pattern: 16x16 blocks of distinct mid-range colours, as a
    // function of the position relative to the pattern's origin.
    static Rgb pattern(int x, int y);

    // A window at `geometry` (on the root) painted with the pattern (or one
    // colour when solid is valid), with WM_NAME and _NET_WM_NAME set to
    // title unless it is empty.
    xcb_window_t createWindow(const QRect &geometry, const QString &title, bool map = true,
                              bool overrideRedirect = false, Rgb solid = 0, bool useSolid = false);
    void setTitle(xcb_window_t window, const QByteArray &netWmName, const QByteArray &wmName);
    // A 32-bit property of the given type ("CARDINAL", "WINDOW", "WM_STATE"...).
    void setProperty32(xcb_window_t window, const char *property, const char *type,
                       const std::vector<uint32_t> &values);
    void setAtoms(xcb_window_t window, const char *property, const std::vector<const char *> &atoms);
    void deleteProperty(xcb_window_t window, const char *property);
    // Repaints a window in one colour (its background from now on).
    void paintWindow(xcb_window_t window, Rgb colour);
    void map(xcb_window_t window);
    void unmap(xcb_window_t window);
    void raise(xcb_window_t window);
    void resize(xcb_window_t window, int width, int height);
    void destroy(xcb_window_t window);
    // Paints the root window's background with the pattern (origin at 0, 0).
    void paintRoot();
    // Draws one colour into a rectangle of the root's picture.
    void fillRoot(const QRect &rect, Rgb colour);

    // The test cursor, everywhere on the screen from start() on: a square of
    // one colour whose hot spot is off its corner, so that a cursor drawn at
    // the wrong place shows.
    static constexpr Rgb CursorColour = 0xe01010;
    static constexpr int CursorSize = 16;
    static constexpr int CursorHotX = 5;
    static constexpr int CursorHotY = 9;
    // Where the cursor shows in a picture whose pointer lies at `pointer`.
    static QRect cursorAt(const QPoint &pointer)
    {
        return QRect(pointer.x() - CursorHotX, pointer.y() - CursorHotY, CursorSize, CursorSize);
    }
    // The picture of the pattern seen from `origin` (the pattern's
    // coordinates of the picture's top-left pixel) with the cursor drawn in
    // for a pointer at `pointer` of the picture.
    static std::function<Rgb(int, int)> patternWithCursor(const QPoint &origin, const QPoint &pointer);
    // Moves the pointer with XTest.
    void movePointer(int x, int y);

    // Runs xrandr on this display; true when it exits with 0.
    bool xrandr(const QStringList &args);

    // A round trip: the server has handled everything sent before.
    void sync();

private:
    void setCursor();

    TestXServer m_server;
    xcb_connection_t *m_c = nullptr;  // the server's own connection
    xcb_window_t m_root = 0;
    xcb_gcontext_t m_gc = 0;
    xcb_pixmap_t m_pattern = 0;  // 1920x1080 pattern, shared by every window
    std::vector<xcb_pixmap_t> m_pixmaps;
};

// RGB of one pixel of a captured frame (NV12 converted back from BT.709
// limited range, BGR24 or BGR0). The caller holds frameCopyMutex or owns the
// frame.
Rgb framePixel(const AVFrame *frame, int x, int y);

// Whether two colours differ by at most `tolerance` in every channel.
bool near(Rgb a, Rgb b, int tolerance = 10);

// A copy of a capturer's frame, taken under frameCopyMutex (the session
// capture writes its frames on its own thread). Null for a null frame.
avrecorder::FramePtr copyFrame(const AVFrame *frame);

// Compares the frame with expected(x, y) at the centre of every 16x16 block
// of the frame; the first mismatch is described in `where`.
bool matches(const AVFrame *frame, const std::function<Rgb(int, int)> &expected, QString *where = nullptr);

