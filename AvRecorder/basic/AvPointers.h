#pragma once

// Owning pointers for the FFmpeg handles of the presenter's capture, encode
// and publish code. Each deleter leaves an empty pointer alone.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace avrecorder {

struct AVFrameDeleter { void operator()(AVFrame *f) const { av_frame_free(&f); } };
struct AVPacketDeleter { void operator()(AVPacket *p) const { av_packet_free(&p); } };
struct AVCodecContextDeleter { void operator()(AVCodecContext *c) const { avcodec_free_context(&c); } };
struct SwsContextDeleter { void operator()(SwsContext *s) const { sws_freeContext(s); } };
struct SwrContextDeleter { void operator()(SwrContext *s) const { swr_free(&s); } };
struct AVAudioFifoDeleter { void operator()(AVAudioFifo *f) const { if (f) av_audio_fifo_free(f); } };
struct AVBufferRefDeleter { void operator()(AVBufferRef *b) const { av_buffer_unref(&b); } };
struct AVCodecParametersDeleter { void operator()(AVCodecParameters *p) const { avcodec_parameters_free(&p); } };
// Frees the context and its streams; an I/O context it holds is its owner's to close first.
struct AVFormatContextDeleter { void operator()(AVFormatContext *c) const { avformat_free_context(c); } };

using FramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AVAudioFifoDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, AVBufferRefDeleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, AVCodecParametersDeleter>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, AVFormatContextDeleter>;

} // namespace avrecorder
