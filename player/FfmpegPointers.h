/*
 * Pairs each FFmpeg handle with the call that releases it, through unique_ptr and stateless
 * deleters. A handle is freed when its pointer is reset or leaves scope, and a null one is
 * skipped.
 */
#pragma once

// Owning pointers for the FFmpeg handles the player holds outside the
// VideoState (whose fields keep the plain pointers of the playback core and
// are released by its close).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace lc_av {

// The FFmpeg call wants the address of the pointer so that it can null it. Here that is the
// deleter's own parameter.
struct FrameDeleter { void operator()(AVFrame *f) const { av_frame_free(&f); } };
struct PacketDeleter { void operator()(AVPacket *p) const { av_packet_free(&p); } };
struct CodecContextDeleter { void operator()(AVCodecContext *c) const { avcodec_free_context(&c); } };
// For inputs opened with avformat_open_input(). A custom I/O context set by the program is not
// closed with it and has to be released separately.
struct FormatContextDeleter { void operator()(AVFormatContext *c) const { avformat_close_input(&c); } };
struct FilterGraphDeleter { void operator()(AVFilterGraph *g) const { avfilter_graph_free(&g); } };
struct SwsDeleter { void operator()(SwsContext *s) const { sws_freeContext(s); } };
struct SwrDeleter { void operator()(SwrContext *s) const { swr_free(&s); } };
// For plain av_malloc() memory, not for data that belongs to an AVBufferRef.
struct AvFreeDeleter { void operator()(void *p) const { av_free(p); } };
// Gives up one reference; the data is freed with the last one.
struct BufferRefDeleter { void operator()(AVBufferRef *b) const { av_buffer_unref(&b); } };

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using AvBufferPtr = std::unique_ptr<uint8_t, AvFreeDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;

} // namespace lc_av
