/*
 * Grabs the part of a window that is on the screen, draws the cursor into it and converts it into
 * one reused BGR24 frame of the size given to Open. GetFrame relies on Open having built both the
 * image and the frame, and gives null without either.
 */
#include "AvRecorder/capturer/video/GdiCapturer.h"

#include "AvRecorder/basic/CapturedImage.h"

namespace avrecorder::video {

GdiCapturer::GdiCapturer() = default;

GdiCapturer::~GdiCapturer()
{
    Close();
}

bool GdiCapturer::Open(const CaptureSource &source, int width, int height)
{
    Close();
    if (source.type != CaptureSource::Window)
        return false;
    _window = source.window;
    _width = width;
    _height = height;
    _display = platform::DisplayConnection::open();
    if (!_display)
        return false;
    _image = std::make_unique<platform::WindowImage>(*_display);
    if (!_image->open(_window)) {
        Close();
        return false;
    }
    _frame = Frame<MediaType::VIDEO>(AV_PIX_FMT_BGR24, width, height);
    _converter.Prepare(width, height);
    return _frame.frame != nullptr;
}

void GdiCapturer::Close()
{
    _frame = Frame<MediaType::VIDEO>();
    // The image was built on the display connection, so it goes first.
    _image.reset();
    _display.reset();
}

AVFrame *GdiCapturer::GetFrame()
{
    if (!_image || !_frame.frame)
        return nullptr;
    platform::WindowImage::Grab grab;
    // Read once, so that the grab and the drawing below agree even if the flag changes meanwhile.
    const bool drawCursor = _drawCursor;
    if (!_image->grab(_width, _height, drawCursor, &grab))
        return nullptr;
    if (grab.image.empty())
        return _frame.frame;  // nothing of it on the screen: the last picture stays
    // From screen to grabbed piece: cursor x 500, window x 300 and piece offset 20 give 180.
    if (drawCursor && grab.cursorRead)
        grab.cursor.drawInto(grab.image, grab.cursor.x - grab.windowX - grab.x, grab.cursor.y - grab.windowY - grab.y);

    CaptureCrop crop;
    crop.dx = grab.x;
    crop.dy = grab.y;
    crop.columns = grab.image.width;
    crop.rows = grab.image.height;
    if (!ImageToFrame({grab.image.data, grab.image.width, grab.image.height, grab.image.stride}, crop, _frame.frame,
                      &_converter))
        return nullptr;
    return _frame.frame;
}

bool GdiCapturer::SourceGone()
{
    return _image && _image->gone();
}

} // namespace avrecorder::video
