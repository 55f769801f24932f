/*
 * Opens a media source into a VideoState and takes it apart again. open() creates the state and
 * runs open_media_input(), which opens and probes the input, picks the best video, audio and
 * subtitle streams and opens their decoders through openComponent(). A failed open leaves its
 * state in place until close(). Closing joins the reader thread first, because it works on the
 * queues and the input that are released next. abortOpen() may come from another thread; it and
 * the deadline reach blocking FFmpeg calls through interrupt_check().
 */
#include "player/VideoStateData.h"

#include "player/FlvInputGuard.h"
#include "player/NonBlockingFileInput.h"
#include "player/ThreadBase.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/hwcontext.h>
#include <libavutil/time.h>
}

#include <QDebug>

#include <cstring>
#include <vector>

// Stand-in for the Windows hardware decoder: VA-API where present.
static const char *const kHwDeviceName = "vaapi";
static std::atomic<int> hw_surface_format{AV_PIX_FMT_NONE};

namespace {

// Whether a local file's first bytes are those of a format FFmpeg knows
// (its name aside): a file that FFmpeg then fails to read is damaged rather
// than no media at all. Regular files only; anything else could block.
bool contentLooksLikeMedia(const char *url)
{
    unsigned char buffer[4096 + AVPROBE_PADDING_SIZE] = {};
    const size_t n = read_regular_file_head(url, buffer, 4096);
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = buffer;
    probe.buf_size = int(n);
    int score = 0;
    // An unreadable or empty file gives n of 0 and counts as no media. A score at or below the
    // retry mark is too weak a match to call the file damaged.
    return n > 0 && av_probe_input_format2(&probe, 1, &score) && score > AVPROBE_SCORE_RETRY;
}

OpenFailure classifyOpenError(const VideoState *is, int err, bool probeFailed)
{
    // Tested first: interrupt_check() ends a call with the same AVERROR_EXIT for an abort and for
    // a passed deadline, so a cancelled open would otherwise be reported as NoAnswer.
    if (is->abort_request)
        return OpenFailure::Cancelled;
    switch (err) {
    case AVERROR_EXIT:  // the interrupt callback: the open's deadline passed
    case AVERROR(ETIMEDOUT):
        return OpenFailure::NoAnswer;
    case AVERROR(ENOENT):
    case AVERROR_HTTP_NOT_FOUND:
        return OpenFailure::NotFound;
    case AVERROR(EACCES):
    case AVERROR(EPERM):
    case AVERROR_HTTP_FORBIDDEN:
    case AVERROR_HTTP_UNAUTHORIZED:
        return OpenFailure::NoAccess;
    case AVERROR(ECONNREFUSED):
        return OpenFailure::Refused;
    case AVERROR(EISDIR):
        return OpenFailure::NotMedia;
    default:
        break;
    }
    // Placed after the switch, so a timeout or refusal during probing keeps its own reason and is
    // not called damage.
    if (probeFailed)
        return OpenFailure::Damaged;
    if (err == AVERROR_INVALIDDATA)
        return contentLooksLikeMedia(is->source_url) ? OpenFailure::Damaged : OpenFailure::NotMedia;
    return OpenFailure::Other;
}

} // namespace

// FFmpeg polls this during blocking input calls; a nonzero result makes the call give up. The
// context pointer is the VideoState, which must therefore outlive the input that holds it.
int interrupt_check(void *ctx)
{
    const VideoState *is = static_cast<const VideoState *>(ctx);
    if (is->abort_request)
        return 1;
    // Copied once so that the zero test and the comparison use the same value, even if another
    // thread changes the deadline in between.
    const int64_t deadline = is->io_deadline;
    return deadline && av_gettime_relative() > deadline;
}

// libavcodec calls this with the formats it offers, ended by AV_PIX_FMT_NONE. Returning that end
// mark makes decoding fail; a software format in the list is not taken instead.
AVPixelFormat pick_hw_format(AVCodecContext *ctx, const AVPixelFormat *pix_fmts)
{
    for (const AVPixelFormat *p = pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == hw_surface_format)
            return *p;
    }
    fprintf(stderr, "Failed to get HW surface format, codec_id=%d\n", int(ctx->codec_id));
    return AV_PIX_FMT_NONE;
}

VideoStateData::VideoStateData(bool useHardware, bool loop)
    : m_useHardware(useHardware)
    , m_loop(loop ? 1 : 0)
{
}

VideoStateData::~VideoStateData()
{
    av_buffer_unref(&m_hwDevice);
    close();
}

// Returns 0 on success, otherwise a negative value with the cause in m_openFailure. After a
// failure past stream_open() the state remains in m_state, so close() is due before another
// open().
int VideoStateData::open(const char *filename)
{
    m_openFailure = OpenFailure::None;
    m_openError = 0;
    if (!filename || !*filename) {
        qDebug("filename is invalid, please select a valid media file.");
        m_openFailure = OpenFailure::NotFound;
        return -1;
    }
    VideoState *is = stream_open(filename, nullptr, m_loop);
    if (!is) {
        qDebug("stream_open failed!");
        m_openFailure = OpenFailure::Other;
        m_openError = AVERROR(ENOMEM);
        return -1;
    }
    m_state = is;
    // Published before m_abortOpen is read, while abortOpen() sets the flag before reading the
    // pointer. Whichever thread is first, one of them sees the other and the abort is not lost. An
    // abort made before open() works too, as the flag is not cleared here.
    m_opening = is;
    if (m_abortOpen)
        is->abort_request = 1;
    const int ret = open_media_input(this, is);
    // Withdrawn before returning, so a later abortOpen() does not touch a state that close() may
    // have freed.
    m_opening = nullptr;
    return ret;
}

void VideoStateData::abortOpen()
{
    m_abortOpen = true;
    if (VideoState *is = m_opening.load())
        is->abort_request = 1;
}

void VideoStateData::close()
{
    qDebug() << "9887777" << static_cast<void *>(m_state);
    if (m_state) {
        close_video_state(this, m_state);
        m_state = nullptr;
    }
}

AVCodecContext *VideoStateData::codecContext(int mediaType) const
{
    switch (mediaType) {
    case AVMEDIA_TYPE_VIDEO:
        return m_videoCtx;
    case AVMEDIA_TYPE_AUDIO:
        return m_audioCtx;
    case AVMEDIA_TYPE_SUBTITLE:
        return m_subtitleCtx;
    default:
        return nullptr;
    }
}

// The order of the slots matters: close_video_state() takes slot 0 as the reader to join. Without
// a state from open() the call does nothing.
void VideoStateData::setWorkerThreads(ThreadBase *read, ThreadBase *videoDecode, ThreadBase *audioDecode,
                                      ThreadBase *videoPlay, ThreadBase *audioPlay, ThreadBase *subtitleDecode)
{
    if (!m_state)
        return;
    ThreadBase *list[6] = {read, videoDecode, audioDecode, videoPlay, audioPlay, subtitleDecode};
    std::copy(list, list + 6, m_state->workers);
}

// Opens the decoder for one stream and, once it works, records the index, the stream and the
// context. Each failure path frees the context and leaves the index as it was, so a failed audio
// stream, for example, still lets video play. A stream of another type is let go with a result of
// 0.
int VideoStateData::openComponent(VideoState *is, int streamIndex)
{
    AVFormatContext *ic = is->format_ctx;
    if (streamIndex < 0 || unsigned(streamIndex) >= ic->nb_streams)
        return -1;
    AVStream *st = ic->streams[streamIndex];

    AVCodecContext *avctx = avcodec_alloc_context3(nullptr);
    if (!avctx)
        return AVERROR(ENOMEM);
    int ret = avcodec_parameters_to_context(avctx, st->codecpar);
    if (ret < 0) {
        avcodec_free_context(&avctx);
        return ret;
    }
    avctx->pkt_timebase = st->time_base;
    // Covers sizes that turn up later in the stream. The check below refuses a declared size at
    // once, with ERANGE, from which open_media_input() can report PicturesTooLarge. The product is
    // taken in 64 bits, as 65536 x 65536 does not fit in 32.
    avctx->max_pixels = kMaxPicturePixels;
    if (avctx->codec_type == AVMEDIA_TYPE_VIDEO
        && int64_t(avctx->width) * avctx->height > kMaxPicturePixels) {
        qWarning("Video stream %d refused: its %dx%d pictures are larger than the limit of %dx%d pixels",
                 streamIndex, avctx->width, avctx->height, kMaxPictureSide, kMaxPictureSide);
        avcodec_free_context(&avctx);
        return AVERROR(ERANGE);
    }
    const AVCodec *codec = avcodec_find_decoder(avctx->codec_id);

    // A requested hardware decoder is not replaced by software: if the device cannot be created,
    // the video stream fails with -1.
    if (avctx->codec_type == AVMEDIA_TYPE_VIDEO && m_useHardware) {
        m_hwOpened = false;
        const AVHWDeviceType type = av_hwdevice_find_type_by_name(kHwDeviceName);
        if (type == AV_HWDEVICE_TYPE_NONE) {
            av_log(nullptr, AV_LOG_WARNING, "Device type %s is not supported.\n", kHwDeviceName);
            av_log(nullptr, AV_LOG_INFO, "Available device types:");
            for (AVHWDeviceType t = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); t != AV_HWDEVICE_TYPE_NONE;
                 t = av_hwdevice_iterate_types(t))
                av_log(nullptr, AV_LOG_INFO, " %s", av_hwdevice_get_type_name(t));
            av_log(nullptr, AV_LOG_INFO, "\n");
        }
        AVPixelFormat format = AV_PIX_FMT_NONE;
        if (codec && type != AV_HWDEVICE_TYPE_NONE) {
            for (int i = 0;; ++i) {
                const AVCodecHWConfig *config = avcodec_get_hw_config(codec, i);
                if (!config) {
                    av_log(nullptr, AV_LOG_WARNING, "Decoder %s does not support device type %s.\n", codec->name,
                           av_hwdevice_get_type_name(type));
                    break;
                }
                if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && config->device_type == type) {
                    format = config->pix_fmt;
                    break;
                }
            }
        }
        // Stored before the decoder opens, because pick_hw_format() compares against it. When no
        // config matched it is AV_PIX_FMT_NONE, and the callback then accepts no format.
        hw_surface_format = format;
        avctx->get_format = pick_hw_format;
        av_buffer_unref(&m_hwDevice);
        if (av_hwdevice_ctx_create(&m_hwDevice, type, nullptr, nullptr, 0) < 0) {
            fprintf(stderr, "Failed to create specified HW device.\n");
            qWarning("hardware-accelerated opened failed, device:%s", kHwDeviceName);
            avcodec_free_context(&avctx);
            return -1;
        }
        // The codec context gets its own reference, so it and m_hwDevice can be released in either
        // order.
        avctx->hw_device_ctx = av_buffer_ref(m_hwDevice);
        qInfo("hardware-accelerated opened, device:%s", kHwDeviceName);
        m_hwOpened = true;
    }

    if (!codec) {
        av_log(nullptr, AV_LOG_WARNING, "No decoder could be found for codec %s\n", avcodec_get_name(avctx->codec_id));
        avcodec_free_context(&avctx);
        return AVERROR(EINVAL);
    }
    avctx->codec_id = codec->id;
    lc_compat::enablePacketPosition(avctx);
    if ((ret = avcodec_open2(avctx, codec, nullptr)) < 0) {
        avcodec_free_context(&avctx);
        return ret;
    }

    is->eof = 0;
    // open_media_input() set the streams to be discarded; this turns packets back on for one with
    // a working decoder.
    st->discard = AVDISCARD_DEFAULT;
    switch (avctx->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        is->video_index = streamIndex;
        is->video_st = st;
        update_watermark(is, "Watermark");
        m_videoCtx = avctx;
        m_hasVideo = true;
        break;
    case AVMEDIA_TYPE_AUDIO: {
        AudioSourceParams &src = is->audio_src_params;
        src.freq = avctx->sample_rate;
        // The old layout is released first and the new one copied in depth, as a custom layout
        // owns memory that goes with the codec context.
        av_channel_layout_uninit(&src.ch_layout);
        if ((ret = av_channel_layout_copy(&src.ch_layout, &avctx->ch_layout)) < 0) {
            avcodec_free_context(&avctx);
            return ret;
        }
        src.fmt = avctx->sample_fmt;
        if ((ret = configure_audio_graph(is, is->audio_filter_spec, 0)) < 0) {
            avcodec_free_context(&avctx);
            return ret;
        }
        AVFilterContext *sink = is->audio_sink_filter;
        AVChannelLayout layout{};
        av_buffersink_get_ch_layout(sink, &layout);
        qDebug("afilter sink: sample rate:%d, chn:%d, fmt:%d, chn_layout:%d", av_buffersink_get_sample_rate(sink),
               av_buffersink_get_channels(sink), av_buffersink_get_format(sink),
               layout.order == AV_CHANNEL_ORDER_NATIVE ? int(layout.u.mask) : 0);
        av_channel_layout_uninit(&layout);
        // Recorded for inputs without timestamps; decoder_setup clears them
        // again, as the decoder record is set up afresh by the controller.
        if (ic->iformat->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) {
            is->auddec.start_pts = st->start_time;
            is->auddec.start_tb = st->time_base;
        }
        is->audio_index = streamIndex;
        is->audio_st = st;
        m_audioCtx = avctx;
        m_hasAudio = true;
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
        is->subtitle_index = streamIndex;
        is->subtitle_st = st;
        m_subtitleCtx = avctx;
        m_hasSubtitle = true;
        break;
    default:
        avcodec_free_context(&avctx);
        break;
    }
    return 0;
}

// On failure nothing is left for the caller to free and out is null. probeFailed tells a source
// that opened but could not be probed from one that did not open.
int open_and_probe(VideoState *is, AVFormatContext **out, bool *probeFailed)
{
    *out = nullptr;
    *probeFailed = false;
    AVFormatContext *ic = avformat_alloc_context();
    if (!ic)
        return AVERROR(ENOMEM);
    ic->interrupt_callback.callback = interrupt_check;
    ic->interrupt_callback.opaque = is;

    const bool live = is_realtime_url(is->source_url);
    AVDictionary *options = nullptr;
    const AVInputFormat *format = is->input_format;
    if (live) {
        // The handshake's small messages go out at once rather than waiting
        // for the server's delayed acknowledgement of the previous one.
        av_dict_set(&options, "tcp_nodelay", "1", 0);
        // RTMP always carries FLV: no waiting for bytes to guess it from.
        if (!format)
            format = av_find_input_format("flv");
    }
    // A silent network input must not block the opening thread forever.
    is->io_deadline = av_gettime_relative() + kOpenTimeoutUs;
    // Frees the context itself on failure, so the early return has nothing to close.
    int err = open_media_format(&ic, is->source_url, format, &options);
    av_dict_free(&options);
    if (err < 0) {
        is->io_deadline = 0;
        return err;
    }
    ic->flags |= AVFMT_FLAG_GENPTS;
    av_format_inject_global_side_data(ic);
    if (live && !is->thorough_probe) {
        // The frame rate comes with the stream's metadata; no need to count
        // frames for it. A stream still missing after this much of the
        // others ends the probe (one without sound); one that turns up later
        // is the read thread's to report.
        ic->fps_probe_size = 0;
        ic->max_analyze_duration = kLiveProbeUs;
    } else if (live) {
        // A long probe: what it read would keep the whole playback that far
        // behind the source, so it starts again at the live edge.
        ic->flags |= AVFMT_FLAG_NOBUFFER;
    }

    err = find_stream_info_within_limit(ic);
    // One deadline covers open and probe together. It must be cleared, or interrupt_check() would
    // break off later reads once the time had passed.
    is->io_deadline = 0;
    if (err < 0) {
        *probeFailed = true;
        close_media_input(&ic);
        return err;
    }
    *out = ic;
    return 0;
}

int find_stream_info_within_limit(AVFormatContext *ic)
{
    // Probing decodes the first pictures: its decoders keep to the picture
    // limit as well. (Streams that only appear while probing, as in FLV,
    // get FFmpeg's defaults: an FLV input's guard holds those.)
    std::vector<AVDictionary *> probeOptions(ic->nb_streams, nullptr);
    for (AVDictionary *&options : probeOptions)
        av_dict_set_int(&options, "max_pixels", kMaxPicturePixels, 0);
    // FFmpeg expects one dictionary per stream known at the call. Streams can be added meanwhile,
    // so the cleanup goes by the vector and not by nb_streams.
    const int err = avformat_find_stream_info(ic, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary *&options : probeOptions)
        av_dict_free(&options);
    return err;
}

// Opens by one of three routes: non-blocking file input under a guard, guarded FLV, or FFmpeg's
// own I/O. On each failure the context is freed and the caller's pointer set to null; on success
// opaque holds the guard, or null where none was used.
int open_media_format(AVFormatContext **ic, const char *url, const AVInputFormat *format, AVDictionary **options)
{
    // An FLV input's streams appear while it is probed, beyond the reach of
    // the probe's decoder options: its bytes come through a guard that
    // keeps pictures over the limit from any decoder.
    std::unique_ptr<FlvInputGuard> guard;
    if (NonBlockingFileInput::applies(url)) {
        // A FIFO or a device: FFmpeg's own file reading could block for
        // good in open() or read(), beyond the interrupt's reach. What it
        // carries is found by probing, FLV under the guard as well.
        int err = 0;
        std::unique_ptr<NonBlockingFileInput> input =
            NonBlockingFileInput::open(url, &(*ic)->interrupt_callback, &err);
        if (input)
            guard = FlvInputGuard::over(std::move(input), kMaxPicturePixels, &err);
        if (!guard) {
            avformat_free_context(*ic);
            *ic = nullptr;
            return err;
        }
        (*ic)->pb = guard->context();
    } else if ((!format || !strcmp(format->name, "flv")) && FlvInputGuard::applies(url)) {
        int err = 0;
        guard = FlvInputGuard::open(url, &(*ic)->interrupt_callback, options, kMaxPicturePixels, &err);
        if (!guard) {
            avformat_free_context(*ic);
            *ic = nullptr;
            return err;
        }
        (*ic)->pb = guard->context();
        format = av_find_input_format("flv");
    }
    // On failure this frees the context but leaves a guard's I/O context to
    // the guard.
    const int err = avformat_open_input(ic, url, format, options);
    if (err < 0)
        return err;
    // The context owns its guard from here (close_media_input).
    (*ic)->opaque = guard.release();
    return 0;
}

// Accepts a null context. Nothing but a guard may be stored in opaque, because the cast below
// takes it for one.
void close_media_input(AVFormatContext **ic)
{
    if (!*ic)
        return;
    // After the context: its close may still read from the guard.
    std::unique_ptr<FlvInputGuard> guard(static_cast<FlvInputGuard *>((*ic)->opaque));
    avformat_close_input(ic);
}

// Ends the connection but keeps the context allocated. Without a guard, pb is closed only if
// FFmpeg opened it: a NOFILE format does its own I/O, and custom I/O has another owner.
// avio_closep() clears pb, so the later close of the context does not close it twice.
void close_media_connection(AVFormatContext *ic)
{
    if (auto *guard = static_cast<FlvInputGuard *>(ic->opaque))
        guard->closeSource();
    else if (!(ic->iformat->flags & AVFMT_NOFILE) && !(ic->flags & AVFMT_FLAG_CUSTOM_IO))
        avio_closep(&ic->pb);
}

// Returns 0 when video or audio is playable. Errors become -1 except a memory shortage before
// probing; the FFmpeg code of a failed open or probe is kept in m_openError.
int open_media_input(VideoStateData *owner, VideoState *is)
{
    is->eof = 0;
    is->thorough_probe = owner->thoroughProbe();
    AVFormatContext *ic = nullptr;
    bool probeFailed = false;
    const int err = open_and_probe(is, &ic, &probeFailed);
    if (err < 0) {
        owner->m_openError = err;
        owner->m_openFailure = classifyOpenError(is, err, probeFailed);
    }
    if (err == AVERROR(ENOMEM) && !probeFailed) {
        av_log(nullptr, AV_LOG_FATAL, "Could not allocate context.\n");
        return AVERROR(ENOMEM);
    }
    if (err < 0) {
        if (probeFailed)
            av_log(nullptr, AV_LOG_WARNING, "%s: could not find codec parameters\n", is->source_url);
        else
            av_log(nullptr, AV_LOG_FATAL, "failed to open %s: %d", is->source_url, err);
        return -1;
    }
    is->format_ctx = ic;
    // Probing a short file may have reached its end; the mark is cleared so that reading does not
    // begin as finished.
    if (ic->pb)
        ic->pb->eof_reached = 0;
    // Negative means undecided; a value set earlier is kept. Formats with timestamp jumps, such as
    // MPEG-TS, get 1 and MP4 gets 0, while Ogg is excepted by name.
    if (owner->seek_by_bytes < 0)
        owner->seek_by_bytes = !!(ic->iformat->flags & AVFMT_TS_DISCONT)
            && !(ic->iformat->flags & AVFMT_NO_BYTE_SEEK) && strcmp("ogg", ic->iformat->name) != 0;
    is->max_frame_gap = 2.0;

    if (start_offset != AV_NOPTS_VALUE) {
        int64_t timestamp = start_offset;
        // The offset counts from the input's own start: 10000000 with a start_time of 1400000
        // seeks to 11400000, or 11.4 s. A failed seek is only logged and the open goes on.
        if (ic->start_time != AV_NOPTS_VALUE)
            timestamp += ic->start_time;
        if (avformat_seek_file(ic, -1, INT64_MIN, timestamp, INT64_MAX, 0) < 0)
            av_log(nullptr, AV_LOG_WARNING, "%s: could not seek to position %0.3f\n", is->source_url,
                   double(timestamp) / AV_TIME_BASE);
    }

    is->realtime = is_realtime_input(ic);
    av_dump_format(ic, 0, is->source_url, 0);

    for (unsigned i = 0; i < ic->nb_streams; ++i)
        ic->streams[i]->discard = AVDISCARD_ALL;
    int st_index[AVMEDIA_TYPE_NB];
    std::fill(st_index, st_index + AVMEDIA_TYPE_NB, -1);
    st_index[AVMEDIA_TYPE_VIDEO] = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // The video stream is passed as the related one, so that audio from the same programme is
    // preferred; subtitles follow the audio, or the video if there is none. A missing type gives a
    // negative result, which is skipped below.
    st_index[AVMEDIA_TYPE_AUDIO] = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, st_index[AVMEDIA_TYPE_VIDEO],
                                                       nullptr, 0);
    st_index[AVMEDIA_TYPE_SUBTITLE] = av_find_best_stream(
        ic, AVMEDIA_TYPE_SUBTITLE, -1,
        st_index[AVMEDIA_TYPE_AUDIO] >= 0 ? st_index[AVMEDIA_TYPE_AUDIO] : st_index[AVMEDIA_TYPE_VIDEO], nullptr, 0);

    // Kept for video alone, to name the reason below. One stream failing does not end the open:
    // with pictures over the limit and good audio, the sound still plays.
    int videoResult = 0;
    if (st_index[AVMEDIA_TYPE_VIDEO] >= 0)
        videoResult = owner->openComponent(is, st_index[AVMEDIA_TYPE_VIDEO]);
    if (st_index[AVMEDIA_TYPE_AUDIO] >= 0)
        owner->openComponent(is, st_index[AVMEDIA_TYPE_AUDIO]);
    if (st_index[AVMEDIA_TYPE_SUBTITLE] >= 0)
        owner->openComponent(is, st_index[AVMEDIA_TYPE_SUBTITLE]);

    if (is->video_index < 0 && is->audio_index < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Failed to open file '%s' or configure filtergraph\n", is->source_url);
        owner->m_openFailure =
            videoResult == AVERROR(ERANGE) ? OpenFailure::PicturesTooLarge : OpenFailure::NoPlayableStreams;
        return -1;
    }
    return 0;
}

// Stops one stream's decoder and frees its context, then marks the stream absent. Must run while
// format_ctx is still set, since the stream's type is read from it.
void close_component(VideoStateData *owner, VideoState *is, int streamIndex)
{
    AVFormatContext *ic = is->format_ctx;
    if (!ic || streamIndex < 0 || unsigned(streamIndex) >= ic->nb_streams)
        return;
    AVCodecParameters *par = ic->streams[streamIndex]->codecpar;
    // The decoder record owns the codec context once set up; a context that
    // never reached it is freed here.
    auto release = [](StreamDecoder *d, MediaFrameQueue *fq, AVCodecContext *&ownerCtx) {
        // Stopped first, as the decode thread uses the context. The pointer comparison has to
        // precede decoder_release(), and ownerCtx is nulled so that close_video_state() does not
        // free it again.
        decoder_stop(d, fq);
        if (d->avctx != ownerCtx)
            avcodec_free_context(&ownerCtx);
        decoder_release(d);
        ownerCtx = nullptr;
    };
    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        release(&is->viddec, &is->pictq, owner->m_videoCtx);
        break;
    case AVMEDIA_TYPE_AUDIO:
        release(&is->auddec, &is->sampq, owner->m_audioCtx);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        release(&is->subdec, &is->subpq, owner->m_subtitleCtx);
        break;
    default:
        qDebug("Not handled yet.......code type:%d", int(par->codec_type));
        break;
    }
    ic->streams[streamIndex]->discard = AVDISCARD_ALL;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        is->audio_st = nullptr;
        is->audio_index = -1;
        break;
    case AVMEDIA_TYPE_VIDEO:
        is->video_st = nullptr;
        is->video_index = -1;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        is->subtitle_st = nullptr;
        is->subtitle_index = -1;
        break;
    default:
        break;
    }
}

void close_video_state(VideoStateData *owner, VideoState *is)
{
    // Also ends a blocking read through interrupt_check(), without which the join below could hang
    // on a silent network source.
    is->abort_request = 1;
    ThreadBase *reader = is->workers[0];
    // A reader that was started but has not reached its loop yet must be
    // joined too, or it would run on freed queues.
    if (reader && (is->read_thread_exit == 0 || reader->isRunning())) {
        reader->stop();
        av_log(nullptr, AV_LOG_INFO, "read thread wait before!\n");
        reader->join();
        av_log(nullptr, AV_LOG_INFO, "read thread wait after!\n");
        is->workers[0] = nullptr;
    }
    if (is->audio_index >= 0)
        close_component(owner, is, is->audio_index);
    if (is->video_index >= 0)
        close_component(owner, is, is->video_index);
    if (is->subtitle_index >= 0)
        close_component(owner, is, is->subtitle_index);

    // Comes after the components, which need the context, and before stream_free(), because
    // closing the input can still call interrupt_check() on this state.
    AVFormatContext *ic = is->format_ctx.exchange(nullptr);
    close_media_input(&ic);
    stream_free(is);
    // Contexts of streams that never opened fully.
    avcodec_free_context(&owner->m_videoCtx);
    avcodec_free_context(&owner->m_audioCtx);
    avcodec_free_context(&owner->m_subtitleCtx);
    owner->m_hasVideo = owner->m_hasAudio = owner->m_hasSubtitle = false;
}
