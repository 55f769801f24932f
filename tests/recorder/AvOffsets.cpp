/*
 * Finds when a recording's picture turns white and its sound turns loud, and gives flashes the
 * offset of their nearest beep. measureAvOffsets opens one decoder for picture and one for sound,
 * then sends packets in file order; after a packet is accepted, drain hands the decoded frames to
 * one shared Analysis. That object carries its white, sounding and quiet state from frame to
 * frame, so the frames of a stream must reach it in time order. Pairing waits until both decoders
 * have been flushed, because the nearest beep may come after the flash.
 */
#include "AvOffsets.h"

#include "framework/FFmpegDeleters.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <cmath>

namespace {

struct Decoder {
    av::AVCodecContextPtr context;
    int stream = -1;
};

bool openDecoder(AVFormatContext* input, AVMediaType type, Decoder& decoder)
{
    const int index = av_find_best_stream(input, type, -1, -1, nullptr, 0);
    if (index < 0)
        return false;
    const AVCodecParameters* parameters = input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    decoder.context.reset(avcodec_alloc_context3(codec));
    // avcodec_alloc_context3 accepts a null codec, so a missing decoder can be caught here
    // together with a failed allocation.
    if (!codec || !decoder.context || avcodec_parameters_to_context(decoder.context.get(), parameters) < 0)
        return false;
    // Packets are sent with their stream timestamps unscaled; drain converts with this same time
    // base.
    decoder.context->pkt_timebase = input->streams[index]->time_base;
    decoder.stream = index;
    return avcodec_open2(decoder.context.get(), codec, nullptr) >= 0;
}

// Mean luma of a frame's first plane, sampled on a coarse grid (8-bit YUV).
double meanLuma(const AVFrame* frame)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < frame->height; y += 8) {
        // Rows lie linesize bytes apart, which can be more than the width because of padding.
        const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < frame->width; x += 8) {
            sum += row[x];
            ++count;
        }
    }
    return count ? sum / count : 0;
}

struct Analysis {
    std::vector<double> flashes; // seconds
    std::vector<double> beeps;   // seconds
    double frameInterval = 1.0 / 30;

    // Picture.
    bool white = false;
    double lastVideoTime = -1;

    // Sound.
    av::SwrContextPtr resampler;
    // Counts samples since the last loud one. It starts at 0, so a beep at the start of the file
    // also needs the full silence before it.
    int quietSamples = 0;
    bool sounding = false;
    double quietSeconds = 0.5;

    void picture(const AVFrame* frame, double time)
    {
        // Moving average that ignores steps that do not advance: from 33.3 ms, a 20 ms step gives
        // 0.9 * 33.3 + 0.1 * 20 = 32 ms.
        if (lastVideoTime >= 0 && time > lastVideoTime)
            frameInterval = 0.9 * frameInterval + 0.1 * (time - lastVideoTime);
        lastVideoTime = time;
        const bool nowWhite = meanLuma(frame) > 128;
        // The flash began between the previous picture and this one.
        if (nowWhite && !white)
            flashes.push_back(time - frameInterval / 2);
        white = nowWhite;
    }

    void sound(const AVFrame* frame, double time)
    {
        // Built once from the first frame, whose format, rate and layout then apply to all later
        // ones. Input and output rates are equal, so only format and channels change and a sample
        // index still measures time.
        if (!resampler) {
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            SwrContext* context = nullptr;
            if (swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_FLT, frame->sample_rate,
                                    const_cast<AVChannelLayout*>(&frame->ch_layout), // not const before FFmpeg 6
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0
                || swr_init(context) < 0) {
                swr_free(&context);
                return;
            }
            resampler.reset(context);
        }
        std::vector<float> samples(static_cast<size_t>(frame->nb_samples) + 64);
        uint8_t* out[] = {reinterpret_cast<uint8_t*>(samples.data())};
        const int got = swr_convert(resampler.get(), out, static_cast<int>(samples.size()),
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        // At 48000 Hz and 0.5 s this is 24000 samples.
        const int quietNeeded = static_cast<int>(frame->sample_rate * quietSeconds);
        for (int i = 0; i < got; ++i) {
            const bool loud = std::fabs(samples[static_cast<size_t>(i)]) > 0.05f;
            // Must run before the two updates below, since a loud sample resets quietSamples to 0.
            if (loud && !sounding && quietSamples >= quietNeeded)
                beeps.push_back(time + static_cast<double>(i) / frame->sample_rate);
            // A beep lasts through up to 10 ms of quiet (480 samples at 48000 Hz), so the zero
            // crossings of its wave do not end it.
            sounding = loud || (sounding && quietSamples < frame->sample_rate / 100);
            quietSamples = loud ? 0 : quietSamples + 1;
        }
    }
};

void drain(AVCodecContext* context, Analysis& analysis, AVRational timeBase, bool video)
{
    av::AVFramePtr frame(av_frame_alloc());
    // Runs until the decoder wants more input or is at its end; both come back as negative codes.
    while (avcodec_receive_frame(context, frame.get()) >= 0) {
        const int64_t pts = frame->best_effort_timestamp;
        const double time = pts == AV_NOPTS_VALUE ? 0.0 : pts * av_q2d(timeBase);
        if (video)
            analysis.picture(frame.get(), time);
        else
            analysis.sound(frame.get(), time);
        av_frame_unref(frame.get());
    }
}

} // namespace

AvOffsets measureAvOffsets(const std::string& path, double quietSeconds)
{
    AvOffsets result;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        result.error = "cannot open " + path;
        return result;
    }
    // Takes ownership, so the returns below also close the input.
    av::AVInputFormatContextPtr input(opened);
    avformat_find_stream_info(input.get(), nullptr);
    Decoder video;
    Decoder audio;
    if (!openDecoder(input.get(), AVMEDIA_TYPE_VIDEO, video) || !openDecoder(input.get(), AVMEDIA_TYPE_AUDIO, audio)) {
        result.error = "needs a video and an audio stream";
        return result;
    }
    Analysis analysis;
    analysis.quietSeconds = quietSeconds;
    av::AVPacketPtr packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        Decoder* decoder = packet->stream_index == video.stream ? &video
                           : packet->stream_index == audio.stream ? &audio
                                                                  : nullptr;
        if (decoder && avcodec_send_packet(decoder->context.get(), packet.get()) >= 0)
            drain(decoder->context.get(), analysis, input->streams[decoder->stream]->time_base, decoder == &video);
        av_packet_unref(packet.get());
    }
    // A null packet makes a decoder release the frames it still holds. Picture and sound keep
    // separate state, so one stream can be flushed after the other.
    for (Decoder* decoder : {&video, &audio}) {
        avcodec_send_packet(decoder->context.get(), nullptr);
        drain(decoder->context.get(), analysis, input->streams[decoder->stream]->time_base, decoder == &video);
    }
    for (double flash : analysis.flashes) {
        double best = 1e9;
        for (double beep : analysis.beeps) {
            // Compares distances but keeps the sign: for a flash at 2.00 s, beeps at 1.00 and 2.04
            // s leave 0.04, stored as 40 ms. With no beep, 1e9 stays and fails the limit below.
            if (std::fabs(beep - flash) < std::fabs(best))
                best = beep - flash;
        }
        if (std::fabs(best) <= 0.5)
            result.pairs.push_back({flash, best * 1000});
    }
    // Counts include flashes and beeps that found no partner.
    result.flashes = static_cast<int>(analysis.flashes.size());
    result.beeps = static_cast<int>(analysis.beeps.size());
    result.frameInterval = analysis.frameInterval;
    return result;
}
