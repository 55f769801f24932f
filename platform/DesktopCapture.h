#pragma once

// Screen, window and cursor capture of the desktop as the presenter's
// capturers use it: the display connection (one per capturer), the monitor
// and window lists, a monitor's image with "anything new?" (desktop
// duplication), a window's on-screen image, a window or monitor followed by
// change events (capture item) and the cursor image.
//
// Callers include this header only; the X11 layer below is the one built on
// this platform. Every failure comes back as a value (false, null, a status),
// never through a process-ending error handler.

#include "platform/DesktopTypes.h"
#include "platform/x11/CaptureItem.h"
#include "platform/x11/CursorImage.h"
#include "platform/x11/DesktopDuplication.h"
#include "platform/x11/DisplayConnection.h"
#include "platform/x11/SourceList.h"
#include "platform/x11/WindowImage.h"
