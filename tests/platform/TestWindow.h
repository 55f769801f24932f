#pragma once

// A plain X11 window with a title and a solid colour, made over XCB for the
// window lookup and capture tests (no toolkit, no window manager needed).

#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QThread>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Keeps one connection to the display open for a test's lifetime: an X
// server without other clients resets when the last one leaves, and a
// connection made during the reset fails.
class DisplayKeeper {
public:
    DisplayKeeper()
        : connection_(xcb_connect(nullptr, nullptr))
    {
    }
    ~DisplayKeeper() { xcb_disconnect(connection_); }
    DisplayKeeper(const DisplayKeeper&) = delete;
    DisplayKeeper& operator=(const DisplayKeeper&) = delete;
    bool connected() const { return !xcb_connection_has_error(connection_); }

private:
    xcb_connection_t* connection_;
};

class TestWindow {
public:
    struct Options {
        std::string title;
        int x = 0;
        int y = 0;
        int width = 320;
        int height = 240;
        uint32_t rgb = 0x3080d0; // 24-bit TrueColor pixel
        bool netWmName = true;   // also set _NET_WM_NAME (UTF-8), not only WM_NAME
        std::string legacyName;  // WM_NAME when it differs from the title (old clients' Latin-1 text)
        bool map = true;
    };

    explicit TestWindow(const Options& options)
    {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        id_ = xcb_generate_id(connection_);
        const uint32_t values[] = {options.rgb, 1}; // background pixel, override-redirect
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, screen->root, static_cast<int16_t>(options.x),
                          static_cast<int16_t>(options.y), static_cast<uint16_t>(options.width),
                          static_cast<uint16_t>(options.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        const std::string& legacy = options.legacyName.empty() ? options.title : options.legacyName;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(legacy.size()), legacy.data());
        if (options.netWmName) {
            const xcb_atom_t name = atom("_NET_WM_NAME");
            const xcb_atom_t utf8 = atom("UTF8_STRING");
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, name, utf8, 8,
                                static_cast<uint32_t>(options.title.size()), options.title.data());
        }
        if (options.map)
            xcb_map_window(connection_, id_);
        xcb_flush(connection_);
        if (options.map)
            waitViewable();
    }

    ~TestWindow()
    {
        if (id_)
            xcb_destroy_window(connection_, id_);
        xcb_flush(connection_);
        xcb_disconnect(connection_);
    }

    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    uint32_t id() const { return id_; }
    bool viewable() const { return viewable_; }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    // The server maps asynchronously: poll its answer with a deadline.
    void waitViewable()
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, id_), nullptr);
            viewable_ = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(reply);
            if (viewable_) {
                // Paint the background now: a grab that follows sees the colour.
                xcb_clear_area(connection_, 0, id_, 0, 0, 0, 0);
                xcb_aux_sync();
                return;
            }
            QThread::msleep(5);
        }
    }

    void xcb_aux_sync()
    {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_ = nullptr;
    uint32_t id_ = 0;
    bool viewable_ = false;
};
