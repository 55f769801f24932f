#pragma once

// The few FFmpeg calls that differ between 5.1 (Debian 12) and 6.x/7.x live
// here, so the rest of the player is written once.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstring>

// From libavcodec 60 the decoder copies a packet's opaque reference onto the
// frames it produces; before that the byte position travels in pkt_pos.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 0, 0)
#define LC_HAVE_COPY_OPAQUE 1
#else
#define LC_HAVE_COPY_OPAQUE 0
#endif

namespace lc_compat {

inline int channelCount(const AVCodecContext *c) { return c->ch_layout.nb_channels; }
inline int channelCount(const AVFrame *f) { return f->ch_layout.nb_channels; }

// Codec options needed so that frames carry their packet's position.
inline void enablePacketPosition(AVCodecContext *c)
{
#if LC_HAVE_COPY_OPAQUE
    c->flags |= AV_CODEC_FLAG_COPY_OPAQUE;
#else
    (void)c;
#endif
}

// Attaches the byte position to a packet about to be decoded (where the
// decoder can carry it over).
inline int tagPacketPosition(AVPacket *pkt)
{
#if LC_HAVE_COPY_OPAQUE
    if (pkt->buf && !pkt->opaque_ref) {
        pkt->opaque_ref = av_buffer_allocz(sizeof(int64_t));
        if (!pkt->opaque_ref)
            return AVERROR(ENOMEM);
        std::memcpy(pkt->opaque_ref->data, &pkt->pos, sizeof(int64_t));
    }
#else
    (void)pkt;
#endif
    return 0;
}

inline int64_t framePacketPosition(const AVFrame *f)
{
#if LC_HAVE_COPY_OPAQUE
    if (f->opaque_ref && f->opaque_ref->size >= int(sizeof(int64_t))) {
        int64_t pos;
        std::memcpy(&pos, f->opaque_ref->data, sizeof(int64_t));
        return pos;
    }
    return -1;
#else
    return f->pkt_pos;
#endif
}

// avio_feof() refills the buffer when the flag is set, which blocks on a
// silent network input; only the flag is wanted here.
inline bool isEndOfFile(const AVIOContext *pb) { return pb && pb->eof_reached; }

} // namespace lc_compat
