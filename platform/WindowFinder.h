#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The desktop session's windows as the capture code needs them: the display
// name FFmpeg's screen grabber opens, and a window's native id by its title.
// Each finder holds its own display connection; use one from one thread at a
// time.
class WindowFinder {
public:
    virtual ~WindowFinder() = default;

    // The display FFmpeg's grabber opens (":0" form), empty when the session
    // names none.
    virtual std::string displayName() const = 0;

    // Native id of a window whose title (the UTF-8 _NET_WM_NAME, else
    // WM_NAME) is exactly `title`, preferring a mapped window; 0 when there
    // is none or the display cannot be reached. Works without a window
    // manager: the whole window tree is searched, not a manager's list.
    virtual uint64_t findByTitle(const std::string& title) = 0;

    struct Size {
        int width = 0;
        int height = 0;
        bool empty() const { return width <= 0 || height <= 0; }
    };
    // The size of the display's screen, the area the grabber can read;
    // empty when the display cannot be reached.
    virtual Size screenSize() = 0;
    // The size of a window's inside (its border left out); empty when there
    // is no such window or the display cannot be reached.
    virtual Size windowSize(uint64_t window) = 0;
    // Whether the display offers shared-memory images (MIT-SHM), without
    // which FFmpeg's grabber gets no picture; false when it cannot be reached.
    virtual bool hasSharedMemory() = 0;

    // The finder of this platform (X11).
    static std::unique_ptr<WindowFinder> create();
};

} // namespace platform
