/*
 * Keeps one monitor list and one window list for the whole process and refills each from the
 * display when asked. Callers get a reference to the list itself, so a later refresh changes what
 * they hold.
 */
#include "AvRecorder/capturer/video/CaptureSources.h"

#include "platform/DesktopCapture.h"

namespace {
std::vector<MonitorInfo> &monitorList()
{
    static std::vector<MonitorInfo> list;
    return list;
}
std::vector<WindowInfo> &windowList()
{
    static std::vector<WindowInfo> list;
    return list;
}
} // namespace

const std::vector<MonitorInfo> &GetMonitors(bool refresh)
{
    std::vector<MonitorInfo> &list = monitorList();
    if (!refresh)
        return list;
    // Emptied before connecting, so a display that cannot be opened leaves an empty list instead
    // of stale entries.
    list.clear();
    // A short-lived connection of its own: listing happens on a refresh only.
    if (auto display = platform::DisplayConnection::open()) {
        // The title is built before the push, so index 0 gets number 1.
        for (const platform::SourceList::Monitor &m : platform::SourceList::monitors(*display))
            list.push_back({m.handle, L"显示器" + std::to_wstring(list.size() + 1), m.rect});
    }
    return list;
}

const std::vector<WindowInfo> &GetWindows(bool refresh)
{
    std::vector<WindowInfo> &list = windowList();
    if (!refresh)
        return list;
    list.clear();
    if (auto display = platform::DisplayConnection::open()) {
        for (platform::SourceList::Window &w : platform::SourceList::windows(*display))
            list.push_back({w.window, std::move(w.title)});
    }
    return list;
}

bool GetWindowClientSize(platform::NativeWindow window, int *width, int *height)
{
    auto display = platform::DisplayConnection::open();
    return display && platform::SourceList::clientSize(*display, window, width, height);
}
