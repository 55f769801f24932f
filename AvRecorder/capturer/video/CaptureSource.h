#pragma once

#include "platform/DesktopTypes.h"

// What a capturer is opened on: a window, or a monitor named by its index in
// the monitor list (GetMonitors), valid until that list is refreshed.
struct CaptureSource {
    enum Type {
        Window = 0,
        Monitor = 1,
    };

    int type = Window;
    int monitorIndex = -1;              // for Monitor
    platform::NativeWindow window = 0;  // for Window

    static CaptureSource ForMonitor(int index)
    {
        CaptureSource s;
        s.type = Monitor;
        s.monitorIndex = index;
        return s;
    }
    static CaptureSource ForWindow(platform::NativeWindow window)
    {
        CaptureSource s;
        s.type = Window;
        s.window = window;
        return s;
    }
};
