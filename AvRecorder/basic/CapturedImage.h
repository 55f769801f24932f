#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

class CaptureConverter;

// A captured picture in memory: 4 bytes per pixel in the order blue, green,
// red, ignored (BGR0, "XRGB"), rows top-down. Owned by the capturer that
// produced it.
struct CapturedImage {
    const std::uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Which part of a captured image lands where in an output frame of a fixed
// size: `columns` x `rows` pixels from (x0, y0) of the image to (dx, dy) of
// the frame. The rest of the frame is black.
struct CaptureCrop {
    int x0 = 0;
    int y0 = 0;
    int dx = 0;
    int dy = 0;
    int columns = 0;
    int rows = 0;

    // The area of a W x H image that fills a w x h frame: rows = min(H, h);
    // x0 = (W - w) / 2 when W > w, else 0; y0 = (H - rows) - x0 when that is
    // positive, else 0; columns = min(W, w). From a larger image this takes
    // the frame-sized area centred horizontally that ends x0 rows above the
    // bottom (the client area of a window image whose left, right and bottom
    // borders are equal); equal sizes copy everything in place; a smaller
    // image fills the frame's top-left part and nothing outside the image is
    // read.
    static CaptureCrop Centred(int imageWidth, int imageHeight, int frameWidth, int frameHeight);

    bool empty() const { return columns <= 0 || rows <= 0; }
};

// Writes `crop` of `image` into `frame` (NV12, BGR24 or BGR0 "XRGB", as
// allocated by Frame<MediaType::VIDEO>). NV12 and BGR24 are converted by
// `converter` (to the frame's format); BGR0 rows are copied as they are. The
// conversion runs first; only the copy into `frame` holds frameCopyMutex, so
// readers of the frame wait for a copy, never for a conversion.
//
// False (the frame keeps its previous picture) when the converter is missing,
// of another format or fails, or the crop lies outside the image or the frame.
bool ImageToFrame(const CapturedImage &image, const CaptureCrop &crop, AVFrame *frame,
                  CaptureConverter *converter);
