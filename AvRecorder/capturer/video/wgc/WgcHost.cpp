/*
 * Probes the X display once for the extensions session capture needs and remembers success in a
 * flag that WgcHostReady reads.
 */
#include "AvRecorder/capturer/video/wgc/WgcHost.h"

#include "AvRecorder/capturer/video/wgc/WgcError.h"
#include "platform/DesktopCapture.h"

#include <atomic>

namespace {
std::atomic<bool> hostReady {false};
}

void InitWgcHost()
{
    using avrecorder::video::WgcError;
    platform::DisplayConnection::Failure failure;
    auto display = platform::DisplayConnection::open(&failure);
    if (!display)
        throw WgcError(failure.what, long(failure.code));
    if (!display->hasComposite())
        throw WgcError("the X display has no Composite extension (0.2 or later)", 0);
    if (!display->hasDamage() || !display->hasXFixes())
        throw WgcError("the X display has no DAMAGE 1.1 and XFixes 2 extensions", 0);
    // Reached only when no check threw; code 0 in the errors above marks a missing extension
    // rather than a connection failure.
    hostReady = true;
}

bool WgcHostReady()
{
    return hostReady;
}
