#include "AvRecorder/basic/FfmpegConverter.h"

#include "AvRecorder/basic/DebugPrint.h"
#include "AvRecorder/basic/Frame.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {
constexpr const char *kSource = "AvRecorder/basic/frame";

bool isRgb(AVPixelFormat format)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    return desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
}
} // namespace

FfmpegConverter::FfmpegConverter(AVPixelFormat sourceFormat, AVPixelFormat destinationFormat)
    : m_sourceFormat(sourceFormat), m_destinationFormat(destinationFormat)
{
}

bool FfmpegConverter::SetSize(int width, int height)
{
    return SetSize(width, height, width, height);
}

bool FfmpegConverter::SetSize(int sourceWidth, int sourceHeight, int width, int height)
{
    m_context.reset();
    m_frame.reset();
    m_width = m_height = 0;

    // Same size: a plain format conversion. Another size (a window that is
    // not the size of the encoder's picture) is scaled bilinearly, the cheap
    // choice for a picture of every tick.
    const int flags = (sourceWidth == width && sourceHeight == height) ? 0 : SWS_BILINEAR;
    m_context.reset(sws_getContext(sourceWidth, sourceHeight, m_sourceFormat, width, height, m_destinationFormat,
                                   flags, nullptr, nullptr, nullptr));
    if (!m_context) {
        AVR_PRINT(kSource, "FfmpegConverter::SetSize", "sws_getContext failed");
        return false;
    }
    const bool srcRgb = isRgb(m_sourceFormat);
    const bool dstRgb = isRgb(m_destinationFormat);
    if (srcRgb != dstRgb) {
        // Captured desktop pixels are full-range RGB; encoders expect BT.709
        // limited-range YUV.
        const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(m_context.get(), bt709, srcRgb ? 1 : 0, bt709, dstRgb ? 1 : 0, 0, 1 << 16,
                                 1 << 16);
    }
    m_frame.reset(Frame<MediaType::VIDEO>::Alloc(m_destinationFormat, width, height));
    if (!m_frame) {
        AVR_PRINT(kSource, "FfmpegConverter::SetSize", "Frame<MediaType::VIDEO>::Alloc failed");
        m_context.reset();
        return false;
    }
    if (!dstRgb) {
        m_frame->colorspace = AVCOL_SPC_BT709;
        m_frame->color_primaries = AVCOL_PRI_BT709;
        m_frame->color_trc = AVCOL_TRC_BT709;
        m_frame->color_range = AVCOL_RANGE_MPEG;
    }
    m_width = sourceWidth;
    m_height = sourceHeight;
    return true;
}

AVFrame *FfmpegConverter::Trans(const AVFrame *frame)
{
    if (!frame)
        return m_frame.get();
    if (!m_context || !m_frame)
        return nullptr;
    if (frame->width != m_width || frame->height != m_height || frame->format != m_sourceFormat) {
        // Scaling rows of another size or layout would read or write past the
        // buffers this context was made for.
        AVR_PRINT(kSource, "FfmpegConverter::Trans", "sws_scale failed: rc=%d", AVERROR(EINVAL));
        return nullptr;
    }
    // An encoder may still hold a reference to the previous picture: give the
    // new one buffers of its own rather than overwrite one in flight.
    int rc = av_frame_make_writable(m_frame.get());
    if (rc >= 0)
        rc = sws_scale(m_context.get(), frame->data, frame->linesize, 0, frame->height, m_frame->data,
                       m_frame->linesize);
    if (rc < 0) {
        AVR_PRINT(kSource, "FfmpegConverter::Trans", "sws_scale failed: rc=%d", rc);
        return nullptr;
    }
    return m_frame.get();
}
