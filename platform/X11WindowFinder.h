#pragma once

#include "platform/WindowFinder.h"

#include <xcb/xcb.h>

#include <memory>

namespace platform {

// WindowFinder over XCB: one connection per finder, opened on first use and
// closed with the finder; X errors come back as values, never through a
// process-ending handler.
class X11WindowFinder : public WindowFinder {
public:
    // `display` empty: the session's $DISPLAY.
    explicit X11WindowFinder(std::string display = std::string());
    ~X11WindowFinder() override;

    std::string displayName() const override;
    uint64_t findByTitle(const std::string& title) override;
    Size screenSize() override;
    Size windowSize(uint64_t window) override;
    bool hasSharedMemory() override;

private:
    struct ConnectionDeleter {
        void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
    };

    bool connect();
    xcb_atom_t atom(const char* name);
    std::string title(xcb_window_t window);

    std::string display_;
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection_;
    xcb_window_t root_ = 0;
    Size screen_;
    xcb_atom_t netWmName_ = 0;
    xcb_atom_t utf8String_ = 0;
};

} // namespace platform
