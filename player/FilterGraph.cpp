/*
 * Builds the audio and video filter graphs and rewrites the filter texts while playing.
 * set_playback_speed() and update_watermark() store a text in the VideoState and raise its dirty
 * flag; take_filter_spec() hands out a copy and clears the flag. Those three share filter_mutex.
 * The configure functions take the text as an argument and place it between a source and a sink
 * that they create, and configure_filtergraph() does the linking for both kinds.
 */
#include "player/VideoState.h"

#include "player/PlayerLog.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
}

#include <QDebug>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <cstring>

// The result is never null: without a readable font it is an empty string, so callers test the
// first character. The pointer belongs to the static array and must not be freed.
const char *overlay_font_path()
{
    // Looked up once; the drawtext element is left out when no font exists,
    // so video still plays on a machine without one.
    static const QByteArray path = [] {
        const char *candidates[] = {
            "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
            "/usr/share/fonts/TTF/DejaVuSans.ttf",
            "/usr/share/fonts/dejavu/DejaVuSans.ttf",
        };
        for (const char *c : candidates) {
            if (QFileInfo(QString::fromLatin1(c)).isReadable())
                return QByteArray(c);
        }
        return QByteArray();
    }();
    return path.constData();
}

// Links source to sink, directly when filtergraph is null, and configures the graph. On failure
// the graph is left for the caller to free.
int configure_filtergraph(AVFilterGraph *graph, const char *filtergraph,
                          AVFilterContext *source_ctx, AVFilterContext *sink_ctx)
{
    // Counted before the parse to tell old filters from new ones. With source S and sink K this is
    // 2; three parsed filters make S K a b c, which the swaps below turn into a b c K S.
    const unsigned nb_filters = graph->nb_filters;
    AVFilterInOut *outputs = nullptr;
    AVFilterInOut *inputs = nullptr;
    int ret;

    if (filtergraph) {
        // Every second with the time overlay: trace only.
        qCDebug(lcPlayerTrace, "configure_filtergraph: filtergraph = %s", filtergraph);
        outputs = avfilter_inout_alloc();
        inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            ret = AVERROR(ENOMEM);
            goto fail;
        }
        // The names are seen from the text: what flows into its "in" label is the output of the
        // source, so this entry belongs to the outputs list.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source_ctx;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_ctx;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        // The parser updates both lists to what is still unlinked, so they are freed below on
        // success as well as on failure.
        if ((ret = avfilter_graph_parse_ptr(graph, filtergraph, &inputs, &outputs, nullptr)) < 0) {
            qDebug("avfilter_graph_parse_ptr failed with error: %d", ret);
            goto fail;
        }
    } else {
        if ((ret = avfilter_link(source_ctx, 0, sink_ctx, 0)) < 0)
            goto fail;
    }

    // Filters added by the parse go first, so they are configured before the
    // source and the sink.
    for (unsigned i = 0; i < graph->nb_filters - nb_filters; ++i)
        FFSWAP(AVFilterContext *, graph->filters[i], graph->filters[i + nb_filters]);

    ret = avfilter_graph_config(graph, nullptr);
fail:
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    return ret;
}

// Replaces is->audio_graph, so filter pointers taken from the old graph are invalid after this
// call. The source follows audio_src_params, which must be filled in first; force_output_format
// also ties the sink to that rate and channel layout.
int configure_audio_graph(VideoState *is, const char *afilters, int force_output_format)
{
    // The sink delivers packed 16-bit samples whatever the source format is. The last entry ends
    // the list.
    static const enum AVSampleFormat sample_fmts[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
    int sample_rates[2] = {0, -1};
    AVFilterContext *filt_asrc = nullptr, *filt_asink = nullptr;
    char asrc_args[256];
    char layout[128];
    int ret;

    avfilter_graph_free(&is->audio_graph);
    if (!(is->audio_graph = avfilter_graph_alloc()))
        return AVERROR(ENOMEM);
    // Zero lets the library choose the number of threads; it has to be set before filters are
    // added.
    is->audio_graph->nb_threads = 0;

    av_channel_layout_describe(&is->audio_src_params.ch_layout, layout, sizeof(layout));
    // One tick is one sample: at 48000 Hz the time base is 1/48000.
    std::snprintf(asrc_args, sizeof(asrc_args),
                  "sample_rate=%d:sample_fmt=%s:time_base=%d/%d:channel_layout=%s",
                  is->audio_src_params.freq, av_get_sample_fmt_name(is->audio_src_params.fmt),
                  1, is->audio_src_params.freq, layout);

    ret = avfilter_graph_create_filter(&filt_asrc, avfilter_get_by_name("abuffer"), "ffplay_abuffer",
                                       asrc_args, nullptr, is->audio_graph);
    if (ret < 0)
        goto end;
    ret = avfilter_graph_create_filter(&filt_asink, avfilter_get_by_name("abuffersink"), "ffplay_abuffersink",
                                       nullptr, nullptr, is->audio_graph);
    if (ret < 0)
        goto end;
    if ((ret = av_opt_set_int_list(filt_asink, "sample_fmts", sample_fmts, AV_SAMPLE_FMT_NONE,
                                   AV_OPT_SEARCH_CHILDREN)) < 0)
        goto end;
    // Any channel count is accepted unless the block below withdraws this and names one layout.
    if ((ret = av_opt_set_int(filt_asink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN)) < 0)
        goto end;
    if (force_output_format) {
        sample_rates[0] = is->audio_src_params.freq;
        if ((ret = av_opt_set_int(filt_asink, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN)) < 0)
            goto end;
        if ((ret = av_opt_set(filt_asink, "ch_layouts", layout, AV_OPT_SEARCH_CHILDREN)) < 0)
            goto end;
        if ((ret = av_opt_set_int_list(filt_asink, "sample_rates", sample_rates, -1,
                                       AV_OPT_SEARCH_CHILDREN)) < 0)
            goto end;
    }

    if ((ret = configure_filtergraph(is->audio_graph, afilters, filt_asrc, filt_asink)) < 0)
        goto end;
    // Stored only once the whole graph is configured.
    is->audio_src_filter = filt_asrc;
    is->audio_sink_filter = filt_asink;
end:
    // Freeing the graph frees its filters too, so the stored pointers are cleared with it.
    if (ret < 0) {
        avfilter_graph_free(&is->audio_graph);
        is->audio_src_filter = nullptr;
        is->audio_sink_filter = nullptr;
    }
    return ret;
}

// The graph belongs to the caller, also on failure, and the filter pointers in the VideoState
// change only on success. Size and pixel format come from the frame, so a frame with others needs
// a new graph.
int configure_video_graph(AVFilterGraph *graph, VideoState *is, const char *vfilters, AVFrame *frame)
{
    AVStream *st = is->video_st;
    char buffersrc_args[256];
    AVFilterContext *filt_src = nullptr, *filt_out = nullptr;
    const AVRational fr = av_guess_frame_rate(is->format_ctx, st, nullptr);
    const AVRational sar = st->codecpar->sample_aspect_ratio;
    int ret;

    // FFMAX keeps the aspect's denominator from being zero: 0/0 is written as 0/1, which stands
    // for unknown.
    std::snprintf(buffersrc_args, sizeof(buffersrc_args),
                  "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                  frame->width, frame->height, frame->format, st->time_base.num, st->time_base.den,
                  sar.num, FFMAX(sar.den, 1));
    // An unknown rate has a zero in it and is left out; 25 frames a second adds
    // ":frame_rate=25/1".
    if (fr.num && fr.den)
        av_strlcatf(buffersrc_args, sizeof(buffersrc_args), ":frame_rate=%d/%d", fr.num, fr.den);

    if ((ret = avfilter_graph_create_filter(&filt_src, avfilter_get_by_name("buffer"), "ffplay_buffer",
                                            buffersrc_args, nullptr, graph)) < 0)
        return ret;
    if ((ret = avfilter_graph_create_filter(&filt_out, avfilter_get_by_name("buffersink"), "ffplay_buffersink",
                                            nullptr, nullptr, graph)) < 0)
        return ret;
    if ((ret = configure_filtergraph(graph, vfilters, filt_src, filt_out)) < 0)
        return ret;
    is->video_src_filter = filt_src;
    is->video_sink_filter = filt_out;
    return 0;
}

// Splits seconds into the overlay's hours, minutes and seconds.
static void split_time(double value, int *h, int *m, int *s)
{
    // NaN cannot be converted to int, so it counts as zero like a negative time. Fractions are
    // cut: 3725.9 gives 1, 2 and 5.
    if (std::isnan(value) || value < 0)
        value = 0;
    *h = int(value / 3600);
    *m = int((value - 3600.0 * *h) / 60);
    *s = int(value - 3600.0 * *h - 60.0 * *m);
}

// Writes the drawtext element (empty when no font is installed).
static void overlay_text(VideoState *is, char *out, size_t size)
{
    const char *font = overlay_font_path();
    if (!*font) {
        out[0] = '\0';
        return;
    }
    int h, m, s, dh, dm, ds;
    split_time(master_clock(is), &h, &m, &s);
    AVFormatContext *ic = is->format_ctx;
    // The container's duration is in microseconds; an unknown one is shown as zero.
    const double duration = (ic && ic->duration != AV_NOPTS_VALUE) ? ic->duration / 1000000.0 : 0.0;
    split_time(duration, &dh, &dm, &ds);
    // One backslash is left before each colon of the time, because a bare colon would end the text
    // option. The time is fixed in the text, so the display advances only when the text is written
    // again.
    std::snprintf(out, size,
                  "drawtext=fontfile='%s':text='%02d\\:%02d\\:%02d / %02d\\:%02d\\:%02d'"
                  ":x=10:y=10:fontsize=24:fontcolor=white",
                  font, h, m, s, dh, dm, ds);
}

void set_playback_speed(VideoState *is, double speed)
{
    // A speed of 0 or below has no meaning for atempo or setpts.
    if (speed <= 0 || speed > 4.0 || speed == is->playback_speed)
        return;
    is->playback_speed = speed;

    // Two stages give at most 26 characters, such as "atempo=2.0,atempo=2.000000", so the text
    // also fits the 32 bytes of the stored copy.
    char atext[32];
    // Outside 0.5 to 2 the change is split over two stages whose factors multiply: 0.3 becomes 0.5
    // and 0.6, 3 becomes 2 and 1.5. A speed of 1.5 needs one stage.
    if (speed <= 0.5) {
        std::snprintf(atext, sizeof(atext), "atempo=0.5,");
        const size_t len = std::strlen(atext);
        std::snprintf(atext + len, sizeof(atext) - len, "atempo=%lf", speed * 2);
    } else if (speed <= 2.0) {
        std::snprintf(atext, sizeof(atext), "atempo=%lf", speed);
    } else {
        std::snprintf(atext, sizeof(atext), "atempo=2.0,");
        const size_t len = std::strlen(atext);
        std::snprintf(atext + len, sizeof(atext) - len, "atempo=%lf", speed / 2);
    }
    qDebug("changing audio filters to :%s", atext);

    char overlay[480];
    overlay_text(is, overlay, sizeof(overlay));
    char vtext[512];
    // Timestamps shrink as speed grows: 2 gives "setpts=0.5000*PTS". The comma separates filters,
    // so it is written only when an overlay follows.
    std::snprintf(vtext, sizeof(vtext), "setpts=%.4lf*PTS%s%s", 1.0 / speed, overlay[0] ? "," : "", overlay);

    {
        // Text and flag change under the lock that take_filter_spec() holds, so a reader cannot
        // copy a half-written text.
        std::lock_guard<std::mutex> lock(is->filter_mutex);
        // Allocated on first use and kept; the copy's limit must match this size.
        if (!is->video_filter_spec)
            is->video_filter_spec = static_cast<char *>(av_mallocz(512));
        if (is->video_filter_spec)
            av_strlcpy(is->video_filter_spec, vtext, 512);
        is->video_filter_dirty = 1;
        qDebug("changing video filters to :%s", vtext);
        is->speed_base_clock = is->audio_clock.load();
        if (!is->audio_filter_spec)
            is->audio_filter_spec = static_cast<char *>(av_mallocz(32));
        if (is->audio_filter_spec)
            av_strlcpy(is->audio_filter_spec, atext, 32);
        is->audio_filter_dirty = 1;
    }
}

// Writes the overlay with the current clock and raises the flag; the graph itself is not touched.
// Nothing happens without a video stream.
void update_watermark(VideoState *is, const char * /*name*/)
{
    if (!is || !is->video_st)
        return;
    char text[512];
    overlay_text(is, text, sizeof(text));
    std::lock_guard<std::mutex> lock(is->filter_mutex);
    if (!is->video_filter_spec)
        is->video_filter_spec = static_cast<char *>(av_mallocz(512));
    if (!is->video_filter_spec)
        return;
    av_strlcpy(is->video_filter_spec, text, 512);
    is->video_filter_dirty = 1;
    qCDebug(lcPlayerTrace, "setting video watermark to :%s", text);
}

// The caller owns the copy and releases it with av_free(). The flag is cleared under the same lock
// as the copy is made, so a later change raises it again and is not lost. Without a stored text
// the copy is empty; null means that memory ran out.
char *take_filter_spec(VideoState *is, bool video)
{
    std::lock_guard<std::mutex> lock(is->filter_mutex);
    const char *spec = video ? is->video_filter_spec : is->audio_filter_spec;
    if (video)
        is->video_filter_dirty = 0;
    else
        is->audio_filter_dirty = 0;
    return av_strdup(spec ? spec : "");
}

bool audio_formats_differ(AVSampleFormat fmt1, int64_t channel_count1,
                          AVSampleFormat fmt2, int64_t channel_count2)
{
    // With one channel, planar and packed samples lie in memory alike, so S16 and S16P count as
    // equal. With two channels they differ.
    if (channel_count1 == 1 && channel_count2 == 1)
        return av_get_packed_sample_fmt(fmt1) != av_get_packed_sample_fmt(fmt2);
    return channel_count1 != channel_count2 || fmt1 != fmt2;
}
