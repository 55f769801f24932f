/*
 * Turns BGR0 pixels into the destination format at the same size, using one cached swscale context
 * and one reused output picture. Convert checks its input, lets Prepare build or reuse both for
 * that size, then wraps the caller's memory in a temporary frame for swscale. The caller's pixels
 * are needed only until Convert returns, while the returned picture holds its contents until the
 * next conversion or a change of size.
 */
#include "AvRecorder/basic/CaptureConverter.h"

#include "AvRecorder/basic/Frame.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <thread>

namespace {

bool isRgb(AVPixelFormat format)
{
    // An unknown format has no descriptor and counts as not RGB. BGR24 carries the flag; NV12 does
    // not and so gets the colour setup in Prepare.
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    return desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
}

// A few threads are enough to bring a 1080p picture well under a frame's
// time on a loaded machine; more only add hand-over cost.
int sliceThreads()
{
    // The count may be reported as 0 when unknown, which the clamp raises to 1. Six cores give 3
    // threads, sixteen give 4.
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores / 2, 1u, 4u));
}

void keepMemory(void *, uint8_t *) { }

} // namespace

CaptureConverter::CaptureConverter(AVPixelFormat destinationFormat) : m_destinationFormat(destinationFormat) { }

bool CaptureConverter::Prepare(int width, int height)
{
    if (m_context && m_width == width && m_height == height)
        return true;
    // The old state is dropped first and the new one stored only once complete, so after a failure
    // the next call tries again instead of matching a half-built size.
    m_context.reset();
    m_picture.reset();
    m_width = m_height = 0;

    // Allocated empty and configured through options, since the thread count has to be set before
    // sws_init_context.
    avrecorder::SwsContextPtr context(sws_alloc_context());
    if (!context)
        return false;
    SwsContext *c = context.get();
    av_opt_set_int(c, "srcw", width, 0);
    av_opt_set_int(c, "srch", height, 0);
    av_opt_set_int(c, "src_format", AV_PIX_FMT_BGR0, 0);
    av_opt_set_int(c, "dstw", width, 0);
    av_opt_set_int(c, "dsth", height, 0);
    av_opt_set_int(c, "dst_format", m_destinationFormat, 0);
    av_opt_set_int(c, "sws_flags", SWS_FAST_BILINEAR, 0);
    av_opt_set_int(c, "threads", sliceThreads(), 0);
    if (sws_init_context(c, nullptr, nullptr) < 0)
        return false;
    if (!isRgb(m_destinationFormat)) {
        // The 1 marks the source as full range and the first 0 the destination as limited range.
        // Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, leave the picture otherwise
        // unadjusted.
        const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(c, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    avrecorder::FramePtr picture(Frame<MediaType::VIDEO>::Alloc(m_destinationFormat, width, height));
    if (!picture)
        return false;
    if (!isRgb(m_destinationFormat)) {
        picture->colorspace = AVCOL_SPC_BT709;
        picture->color_primaries = AVCOL_PRI_BT709;
        picture->color_trc = AVCOL_TRC_BT709;
        picture->color_range = AVCOL_RANGE_MPEG;
    }
    m_context = std::move(context);
    m_picture = std::move(picture);
    m_width = width;
    m_height = height;
    return true;
}

const AVFrame *CaptureConverter::Convert(const std::uint8_t *data, int stride, int width, int height)
{
    // Each pixel takes 4 bytes, so a 1920 wide row needs a stride of at least 7680; negative
    // strides fail too. Prepare runs last, so bad input leaves the current scaler alone.
    if (!data || width <= 0 || height <= 0 || stride < width * 4 || !Prepare(width, height))
        return nullptr;
    // A frame over the captured memory. Its buffer reference frees nothing:
    // swscale then reads the pixels in place instead of copying them first.
    avrecorder::FramePtr source(av_frame_alloc());
    if (!source)
        return nullptr;
    source->format = AV_PIX_FMT_BGR0;
    source->width = width;
    source->height = height;
    source->data[0] = const_cast<std::uint8_t *>(data);
    source->linesize[0] = stride;
    source->buf[0] = av_buffer_create(source->data[0], std::size_t(stride) * height, keepMemory, nullptr,
                                      AV_BUFFER_FLAG_READONLY);
    // If a reference to the last picture is still held elsewhere, this gives m_picture a new
    // buffer instead of overwriting the shared one.
    if (!source->buf[0] || av_frame_make_writable(m_picture.get()) < 0)
        return nullptr;
    if (sws_scale_frame(m_context.get(), m_picture.get(), source.get()) < 0)
        return nullptr;
    return m_picture.get();
}
