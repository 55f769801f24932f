/*
 * Opens a display connection and runs a capture session on a monitor or window item made from it.
 * Both start methods first stop the old session, then make the item and pass it to Start, which
 * hands it over to a new CaptureSession. Initialize has to come first, as without a connection no
 * item is made.
 */
#include "AvRecorder/capturer/video/wgc/App.h"

#include "AvRecorder/basic/DebugPrint.h"
#include "AvRecorder/capturer/video/wgc/WgcError.h"

namespace avrecorder::video {

namespace {
constexpr const char *kSource = "AvRecorder/capturer/video/wgc/App";
}

App::App() = default;

App::~App()
{
    // Sessions go before the connection they capture on.
    StopCapture();
}

void App::Initialize()
{
    platform::DisplayConnection::Failure failure;
    m_device = platform::DisplayConnection::open(&failure);
    if (!m_device)
        throw WgcError(failure.what, long(failure.code));
}

void App::StopCapture()
{
    if (m_session) {
        m_session->Close();
        m_session.reset();
    }
}

bool App::StartCaptureMonitor(platform::NativeMonitor monitor, int width, int height)
{
    StopCapture();
    return Start(m_device ? platform::CaptureItem::forMonitor(*m_device, monitor) : nullptr,
                 "App::StartCaptureMonitor", "CreateCaptureItemForMonitor returned null", width, height);
}

bool App::StartCaptureWindow(platform::NativeWindow window, int width, int height)
{
    StopCapture();
    return Start(m_device ? platform::CaptureItem::forWindow(*m_device, window) : nullptr,
                 "App::StartCaptureWindow", "CreateCaptureItemForWindow returned null", width, height);
}

bool App::Start(std::unique_ptr<platform::CaptureItem> item, const char *function, const char *noItem, int width,
                int height)
{
    // Covers a missing connection as well as a missing monitor or window.
    if (!item) {
        AVR_PRINT(kSource, function, "%s", noItem);
        return false;
    }
    m_session = std::make_unique<CaptureSession>(*m_device, std::move(item), width, height);
    m_session->StartCapture();
    return true;
}

void App::SetCursorCapture(bool on)
{
    // The setting is not stored here, so without a session the call has no later effect.
    if (m_session)
        m_session->SetCursorCapture(on);
}

} // namespace avrecorder::video
