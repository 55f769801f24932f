/*
 * Places a chosen rectangle of a captured picture into an output frame and blackens whatever it
 * does not cover. Centred computes such a rectangle, and ImageToFrame validates one before
 * touching the frame. BGR0 frames get a direct row copy; other formats pass through the converter
 * and then place(). Writes to the frame happen under frameCopyMutex, with fill and copy in one
 * locked section, so a reader holding that mutex never sees the black in between.
 */
#include "AvRecorder/basic/CapturedImage.h"

#include "AvRecorder/basic/CaptureConverter.h"
#include "AvRecorder/basic/FrameCopyMutex.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>

CaptureCrop CaptureCrop::Centred(int imageWidth, int imageHeight, int frameWidth, int frameHeight)
{
    CaptureCrop crop;
    crop.rows = std::min(imageHeight, frameHeight);
    crop.x0 = imageWidth > frameWidth ? (imageWidth - frameWidth) / 2 : 0;
    // A 1936x1119 window image and a 1920x1080 frame give x0 = 8 and y0 = 39 - 8 = 31. Rows 31 to
    // 1110 are taken, leaving 8 at the bottom and 31 at the top.
    crop.y0 = std::max(0, (imageHeight - crop.rows) - crop.x0);
    crop.columns = std::min(imageWidth, frameWidth);
    return crop;
}

namespace {

bool fits(const CapturedImage &image, const CaptureCrop &crop, const AVFrame *frame)
{
    // The copies below do no bounds checks of their own, so the rectangle must lie wholly inside
    // both the image and the frame.
    return !crop.empty() && crop.x0 >= 0 && crop.y0 >= 0 && crop.dx >= 0 && crop.dy >= 0
        && crop.x0 + crop.columns <= image.width && crop.y0 + crop.rows <= image.height
        && crop.dx + crop.columns <= frame->width && crop.dy + crop.rows <= frame->height;
}

bool coversFrame(const CaptureCrop &crop, const AVFrame *frame)
{
    // Such a crop overwrites the whole frame, which makes filling it with black first unnecessary.
    return crop.dx == 0 && crop.dy == 0 && crop.columns == frame->width && crop.rows == frame->height;
}

void fillBlack(AVFrame *frame)
{
    // The fill function takes ptrdiff_t line sizes while AVFrame stores int, hence the widened
    // copy.
    ptrdiff_t linesizes[4];
    for (int i = 0; i < 4; ++i)
        linesizes[i] = frame->linesize[i];
    av_image_fill_black(frame->data, linesizes, AVPixelFormat(frame->format), AVCOL_RANGE_MPEG, frame->width,
                        frame->height);
}

// Copies a converted columns x rows picture to (dx, dy) of `frame`; the
// caller holds frameCopyMutex.
void place(const AVFrame *picture, const CaptureCrop &crop, AVFrame *frame)
{
    const AVPixelFormat format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    // Subsampled planes start on a whole chroma sample.
    const int dx = crop.dx & ~((1 << desc->log2_chroma_w) - 1);
    // NV12 has a shift of 1 both ways, so an offset of 101 becomes 100. BGR24 has shifts of 0 and
    // keeps its offset.
    const int dy = crop.dy & ~((1 << desc->log2_chroma_h) - 1);
    int offsetBytes[4] = {};
    // The line size of a picture dx pixels wide is also the byte offset of column dx in each
    // plane: for dx = 100, that is 100 in both NV12 planes and 300 in BGR24.
    av_image_fill_linesizes(offsetBytes, format, dx);
    uint8_t *dst[4] = {};
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
        // Planes 1 and 2 hold chroma, so their row offset shrinks with the subsampling: dy = 100
        // starts at row 50 of NV12's second plane.
        const int rowShift = (p == 1 || p == 2) ? desc->log2_chroma_h : 0;
        dst[p] = frame->data[p] + std::ptrdiff_t(dy >> rowShift) * frame->linesize[p] + offsetBytes[p];
    }
    av_image_copy(dst, frame->linesize, const_cast<const uint8_t **>(picture->data), picture->linesize, format,
                  crop.columns, crop.rows);
}

} // namespace

bool ImageToFrame(const CapturedImage &image, const CaptureCrop &crop, AVFrame *frame, CaptureConverter *converter)
{
    if (!frame || !image.data || !fits(image, crop, frame))
        return false;
    // The first pixel of the crop. Rows are still image.stride apart from here, which is why both
    // paths below keep using the full stride.
    const uint8_t *origin = image.data + std::ptrdiff_t(crop.y0) * image.stride + std::ptrdiff_t(crop.x0) * 4;

    if (frame->format == AV_PIX_FMT_BGR0) {
        std::lock_guard<std::mutex> lock(frameCopyMutex);
        if (!coversFrame(crop, frame))
            fillBlack(frame);
        for (int row = 0; row < crop.rows; ++row)
            std::memcpy(frame->data[0] + std::ptrdiff_t(crop.dy + row) * frame->linesize[0] + crop.dx * 4,
                        origin + std::ptrdiff_t(row) * image.stride, std::size_t(crop.columns) * 4);
        return true;
    }

    if (!converter || converter->destinationFormat() != frame->format)
        return false;
    // Only the crop is converted, so the scaler is sized to the crop and a crop of another size
    // makes it rebuild. A failure here returns before the frame has been changed.
    const AVFrame *picture = converter->Convert(origin, image.stride, crop.columns, crop.rows);
    if (!picture)
        return false;

    std::lock_guard<std::mutex> lock(frameCopyMutex);
    if (!coversFrame(crop, frame))
        fillBlack(frame);
    place(picture, crop, frame);
    return true;
}
