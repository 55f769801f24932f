/*
 * Produces frames of one monitor rectangle, converted to NV12 or, when that fails, to BGR0. Open
 * builds the connection, the duplication and both frames; each GetFrame polls for changes, and
 * only when the screen or cursor differs from the last delivered frame does it grab the picture,
 * draw the cursor into it and convert it. The state kept about that frame is updated only after a
 * grab succeeds.
 */
#include "AvRecorder/capturer/video/DxgiCapturerPrivate.h"

#include "AvRecorder/basic/CapturedImage.h"
#include "AvRecorder/basic/DebugPrint.h"

namespace avrecorder::video {

namespace {
constexpr const char *kSource = "AvRecorder/capturer/video/DxgiCapturer";
constexpr const char *kOpen = "avrecorder::video::DxgiCapturerPrivate::Open";
} // namespace

DxgiCapturerPrivate::DxgiCapturerPrivate() = default;

DxgiCapturerPrivate::~DxgiCapturerPrivate()
{
    Close();
}

bool DxgiCapturerPrivate::Open(int left, int top, int width, int height)
{
    Close();

    platform::DisplayConnection::Failure failure;
    _device = platform::DisplayConnection::open(&failure);
    if (!_device) {
        AVR_PRINT(kSource, kOpen, "D3D11CreateDevice failed: 0x%08lx", static_cast<unsigned long>(failure.code));
        return false;
    }

    _duplication = std::make_unique<platform::DesktopDuplication>(*_device);
    platform::DesktopDuplication::OpenFailure why;
    unsigned code = 0;
    // The size becomes right and bottom edges: left 1920 with width 1280 gives right 3200.
    if (!_duplication->open({left, top, left + width, top + height}, &why, &code)) {
        if (why == platform::DesktopDuplication::OpenFailure::NoMonitor)
            AVR_PRINT(kSource, kOpen, "EnumOutputs failed: 0x%08lx", static_cast<unsigned long>(code));
        else
            AVR_PRINT(kSource, kOpen, "DuplicateOutput failed: 0x%08lx", static_cast<unsigned long>(code));
        // Drops the connection too, so a failed Open leaves nothing half built.
        Close();
        return false;
    }

    _nv12Frame = Frame<MediaType::VIDEO>(AV_PIX_FMT_NV12, width, height);
    if (!_nv12Frame.frame) {
        AVR_PRINT(kSource, kOpen, "Alloc NV12 frame failed");
        Close();
        return false;
    }
    _xrgbFrame = Frame<MediaType::VIDEO>(AV_PIX_FMT_BGR0, width, height);
    if (!_xrgbFrame.frame) {
        AVR_PRINT(kSource, kOpen, "Alloc XRGB frame failed");
        Close();
        return false;
    }
    _converter.Prepare(width, height);
    // Makes the first GetFrame go on to grab a picture even when poll reports no damage.
    _delivered = false;
    _cursorShown = false;
    _isOpen = true;
    return true;
}

void DxgiCapturerPrivate::Close()
{
    _isOpen = false;
    _nv12Frame = Frame<MediaType::VIDEO>();
    _xrgbFrame = Frame<MediaType::VIDEO>();
    // The duplication was built on the device's connection, so it goes first.
    _duplication.reset();
    _device.reset();
}

AVFrame *DxgiCapturerPrivate::GetFrame(bool drawCursor, int left, int top, int right, int bottom)
{
    if (!_isOpen)
        return nullptr;

    // Nothing new since the last call, and equally a monitor that is gone
    // (not reopened: null until the capturer is opened again).
    const platform::DesktopDuplication::Update update = _duplication->poll(drawCursor);
    if (update.lost)
        return nullptr;
    const platform::CursorImage &cursor = update.cursor;
    // The pointer's position is where the cursor's hot spot goes; a pointer on
    // the right or bottom edge coordinate still counts as on the monitor.
    const bool cursorShown = drawCursor && update.cursorRead && cursor.x >= left && cursor.x <= right
        && cursor.y >= top && cursor.y <= bottom;
    // A cursor that leaves the monitor counts as a change too, since it must disappear from the
    // picture; while it stays off the monitor its movement does not count.
    const bool cursorChanged = cursorShown != _cursorShown || (cursorShown && !cursor.samePlace(_cursor));
    if (_delivered && !update.damaged && !cursorChanged)
        return nullptr;

    platform::ImageView image;
    if (!_duplication->grab(&image))
        return nullptr;
    if (cursorShown)
        cursor.drawInto(image, cursor.x - left, cursor.y - top);

    const CapturedImage captured {image.data, image.width, image.height, image.stride};
    AVFrame *result = _nv12Frame.frame;
    if (!ImageToFrame(captured, CaptureCrop::Centred(image.width, image.height, result->width, result->height), result,
                      &_converter)) {
        result = _xrgbFrame.frame;
        ImageToFrame(captured, CaptureCrop::Centred(image.width, image.height, result->width, result->height), result,
                     nullptr);
    }
    _delivered = true;
    _cursorShown = cursorShown;
    // A cursor that is not shown need not be stored: samePlace is only asked when it is shown, and
    // its return already differs in _cursorShown.
    if (cursorShown)
        _cursor = cursor;
    return result;
}

} // namespace avrecorder::video
