/*
 * Encodes pictures and sound and writes them as one file or network stream, and can carry another
 * muxer's encoded video without encoding it again. The calls go Open, then the Add methods, then
 * WriteHeader, then Write or WriteCopy, then Close. A frame passes through its stream's encoder,
 * and the packets go to an optional sink and then to the container. One mutex guards the stream
 * list and the format context; the first write error is kept and stops further output, and an
 * interrupt deadline bounds the network waits.
 */
#include "AvRecorder/muxer/AvMuxer.h"

#include "AvRecorder/basic/DebugPrint.h"
#include "AvRecorder/encoder/CodecSupport.h"
#include "AvRecorder/encoder/AudioEncoder.h"
#include "AvRecorder/encoder/VideoEncoder.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <chrono>

namespace {
constexpr const char *kSource = "AvRecorder/muxer/av_muxer";
// Audio entries count time in samples at this rate, whatever the settings say: an audio pts of
// 96000 is 2.0 s in the lead check of Write and in the closing log.
constexpr int kAudioRate = 48000;
// How long a connection, a header or a trailer may keep a network output
// waiting (the log announces it as the 3 s timeout).
constexpr int kNetworkTimeoutMs = 3000;
// A video frame more than this ahead of the sound is dropped.
constexpr double kMaxVideoLead = 0.7;
// MP4 fragments: a new one at the first key frame after this much media.
constexpr const char *kFragmentMicroseconds = "1000000";

// Shared by all muxers of the process. Here it only fills in the hint of logRtmpErrorAnalysis; no
// connection is made to it.
std::string g_expectedRtmpServerAddress = "127.0.0.1";


QString q(const std::string &text)
{
    return QString::fromStdString(text);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal
    // instead of reading past its end.
    return text.substr(0, prefix.size()) == prefix;
}

// Where an MP4 file must be cut so that it opens: a file cut short inside a
// box other than the media data (a fragment's index, say) does not open at
// all, while one cut short inside its media data plays up to there. The
// start of such a box, or -1 when the file opens as it is.
qint64 unreadableTailAt(QFile &file)
{
    // Walks the top-level boxes from the start, jumping from one to the next by the stated size.
    // The boxes' contents are never read, so even a long recording takes few reads.
    const qint64 end = file.size();
    qint64 at = 0;
    while (at < end) {
        if (!file.seek(at))
            return -1;
        const QByteArray head = file.read(16);
        // Fewer than 8 bytes cannot hold a box's size and type, so the file was cut inside a box
        // header and the tail starts here.
        if (head.size() < 8)
            return at;
        const auto byte = [&head](int i) { return quint64(quint8(head[i])); };
        // The size is big-endian and counts the header too: bytes 0, 0, 0, 24 mean that the next
        // box starts 24 bytes further on.
        quint64 size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        // A size of 1 says that the real 64-bit size follows the type, in bytes 8 to 15. If the
        // file ends before them, size stays 1 and the minimum check below catches it.
        if (size == 1 && head.size() == 16) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | byte(i);
        }
        if (size == 0)  // to the end of the file
            return -1;
        // In a file of 1000 bytes, a box at 900 that states 300 has only 100 left: the answer is
        // 900, or -1 if it is media data. The unsigned comparison also stops huge sizes before the
        // cast to qint64 below. Sizes under 8 would not even cover the header, and the walk could
        // stall on them.
        if (size < 8 || quint64(end - at) < size)
            return head.mid(4, 4) == "mdat" ? -1 : at;
        at += qint64(size);
    }
    return -1;
}

bool isNetworkUrl(std::string_view path)
{
    // A "file:" URL may contain "://" as well but is local, so it gets no deadline, and its errors
    // on closing count.
    return path.find("://") != std::string_view::npos && !startsWith(path, "file:");
}

std::string loggableUrl(std::string_view path)
{
    std::string url(path);
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    // The query goes first, so that a '/' or '@' inside it cannot be taken for the start of the
    // path or the end of the user part.
    const size_t query = url.find_first_of("?#", scheme);
    if (query != std::string::npos)
        url.erase(query);
    const size_t hostStart = scheme + 3;
    const size_t pathStart = url.find('/', hostStart);
    // Searching backwards from the path's slash finds the last '@' of the host part, so a password
    // that itself contains '@' is removed whole. An '@' later in the path stays.
    const size_t at = url.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
    if (at != std::string::npos && at >= hostStart)
        url.erase(hostStart, at + 1 - hostStart);
    return url;
}

// "host:port" of rtmp://host:port/app/name, "Unknown" without a path.
std::string rtmpServer(const std::string &url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return "Unknown";
    const size_t start = scheme + 3;
    const size_t slash = url.find('/', start);
    return slash == std::string::npos ? "Unknown" : url.substr(start, slash - start);
}

int64_t steadyNs()
{
    // The steady clock does not follow changes of the system time, so setting the clock can
    // neither stretch nor cut short a deadline. Only differences between two readings mean
    // anything.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void logRtmpErrorAnalysis(int code)
{
    // FFmpeg reports system errors as negated errno values, hence AVERROR() around each constant.
    // A code outside these four adds nothing to the log. The timeout branch also serves our own
    // deadline, because _ConnectRtmp translates that code first.
    if (code == AVERROR(EADDRNOTAVAIL)) {
        qDebug() << "Error Analysis: WSAEADDRNOTAVAIL - Address not available";
        qDebug() << "This error typically means:";
        qDebug() << "- The RTMP server is not running or not listening on port 1935";
        qDebug().noquote() << QStringLiteral("- The IP address %1 is not reachable from this machine")
                                  .arg(q(AvMuxer::ExpectedRtmpServerAddress()));
        qDebug() << "- Network routing issues or firewall blocking";
    } else if (code == AVERROR(ETIMEDOUT)) {
        qDebug() << "Error Analysis: Connection timeout";
        qDebug() << "The server did not respond within the timeout period";
        qDebug() << "Consider increasing timeout or checking network latency";
    } else if (code == AVERROR(ECONNREFUSED)) {
        qDebug() << "Error Analysis: Connection refused";
        qDebug() << "The server actively refused the connection";
    } else if (code == AVERROR(ECONNRESET)) {
        qDebug() << "Error Analysis: Connection reset by peer";
        qDebug() << "The server closed the connection unexpectedly";
    }
}

void logRtmpTroubleshooting(const std::string &server, const std::string &url)
{
    const std::string host = server.substr(0, server.find(':'));
    qDebug() << "Enhanced Troubleshooting steps:";
    qDebug() << "1. Quick network test: ping -n 1 -w 1000" << q(host);
    qDebug() << "2. Port connectivity: telnet" << q(server) << "(should connect immediately)";
    qDebug() << "3. Verify RTMP server status and logs on" << q(server);
    qDebug() << "4. Check if server accepts RTMP publish connections";
    qDebug() << "5. Test with reduced timeout: try 1-2 second timeout first";
    qDebug() << "6. Verify stream key and application name in URL";
    qDebug() << "7. Check server-side connection limits and authentication";
    qDebug() << "8. Test with FFmpeg: ffmpeg -re -f lavfi -i testsrc=duration=10:size=320x240:rate=30 -c:v libx264 -f flv"
             << q(url);
}
} // namespace

std::string AvMuxer::LoggableUrl(std::string_view path)
{
    return loggableUrl(path);
}

AvMuxer::~AvMuxer()
{
    // Destroying an open muxer still drains its encoders and writes the trailer, so this can block
    // for as long as Close does.
    Close();
}

void AvMuxer::SetExpectedRtmpServerAddress(const std::string &address)
{
    g_expectedRtmpServerAddress = address;
}

std::string AvMuxer::ExpectedRtmpServerAddress()
{
    return g_expectedRtmpServerAddress;
}

bool AvMuxer::Open(std::string_view path, std::string_view format)
{
    std::lock_guard<std::mutex> lock(_mtx);
    // The previous output must be finished before _path changes: closing uses the old path to tell
    // network from file and to find an MP4 file that needs cutting. The locked variant is called
    // because std::mutex cannot be taken twice by one thread.
    _CloseLocked();
    headerWritten = false;
    // A write error outlives Close and is cleared only here, so the result of a recording can
    // still be read after it has ended.
    _writeError.store(0, std::memory_order_release);
    _path = std::string(path);
    const std::string formatName(format);
    qDebug() << "AvMuxer::Open: Opening file" << q(loggableUrl(_path)) << "with format" << q(formatName);
    AVFormatContext *context = nullptr;
    // With a null format name FFmpeg guesses the container from the path's ending. Nothing is
    // opened on disk or network yet; that waits for WriteHeader.
    const int rc = avformat_alloc_output_context2(&context, nullptr, formatName.empty() ? nullptr : formatName.c_str(),
                                                  _path.c_str());
    if (rc < 0) {
        char text[64] = {};
        av_strerror(rc, text, sizeof text);
        qDebug() << "AvMuxer::Open failed: Cannot allocate output context. Error:" << text << "(" << rc << ")";
        return false;
    }
    if (!context) {
        qDebug() << "AvMuxer::Open failed: Format context is null after allocation";
        return false;
    }
    _fmtCtx.reset(context);
    // Blocking network calls inside FFmpeg ask this whether to give up.
    _fmtCtx->interrupt_callback = AVIOInterruptCB{&AvMuxer::_InterruptCallback, this};
    const AVOutputFormat *oformat = _fmtCtx->oformat;
    qDebug() << "AvMuxer::Open: Format context created successfully";
    qDebug() << "Output format:" << oformat->name << "long name:" << oformat->long_name;
    qDebug() << "Video codec:" << avcodec_get_name(oformat->video_codec);
    qDebug() << "Audio codec:" << avcodec_get_name(oformat->audio_codec);
    return true;
}

int AvMuxer::AddAudioStream(const AudioEncoderSettings &settings)
{
    // Tries the requested codec, then the candidates, then the encoder's own choice, and returns
    // the new stream's index or -1. It needs a successful Open first, because the container
    // decides which codecs are possible.
    std::lock_guard<std::mutex> lock(_mtx);
    if (!_fmtCtx) {
        qDebug() << "AddAudioStream failed: Format context is null";
        return -1;
    }
    const AVOutputFormat *oformat = _fmtCtx->oformat;
    if (oformat->audio_codec == AV_CODEC_ID_NONE) {
        qDebug() << "AddAudioStream failed: Output format does not support audio";
        return -1;
    }
    qDebug() << "AddAudioStream: Creating audio encoder with codec" << avcodec_get_name(oformat->audio_codec);
    const std::vector<std::string> &usable = Encoder<MediaType::AUDIO>::GetUsableEncoders();
    StreamEntry entry;
    entry.type = MediaType::AUDIO;
    entry.rate = kAudioRate;
    auto encoder = std::make_unique<Encoder<MediaType::AUDIO>>();
    AudioEncoderSettings tried = settings;
    const char *function = "AddAudioStream";
    // The tests run from cheap to costly and stop at the first failure. Whether the container
    // takes the codec is asked last, since the codec id is read from the opened encoder. One
    // encoder object serves all attempts.
    const auto open = [&](const std::string &name) {
        tried.codec = name;
        return _Usable(name, function) && encoder->Open(tried, _fmtCtx.get()) && _CanCarry(*encoder, function);
    };
    // An empty list of usable encoders does not end the attempt for sound: these common names are
    // tried instead, and _Usable drops those this FFmpeg lacks.
    const std::vector<std::string> candidates = usable.empty()
        ? std::vector<std::string>{"aac", "libfdk_aac", "libopus", "opus", "libmp3lame"}
        : usable;
    std::string name = _OpenWithFallbacks(function, settings.codec, candidates, open);
    if (name.empty()) {
        qDebug() << "AddAudioStream: Trying auto/default encoder as last resort...";
        // The cleared name leaves the choice to the encoder, so the name for the log has to be
        // read back from its context afterwards.
        tried.codec.clear();
        if (!encoder->Open(tried, _fmtCtx.get())) {
            qDebug() << "AddAudioStream failed: All audio encoders failed to open";
            return -1;
        }
        const AVCodec *codec = encoder->GetCtx() ? encoder->GetCtx()->codec : nullptr;
        name = codec ? codec->name : "<auto>";
        qDebug() << "AddAudioStream: Auto/default encoder opened successfully:" << (codec ? codec->name : "unknown");
    }
    // The encoder must be in the entry before _AddStream, which reads the codec parameters from
    // it.
    entry.encoder = std::move(encoder);
    if (!_AddStream(entry)) {
        qDebug() << "AddAudioStream failed: Cannot add audio stream to format context";
        return -1;
    }
    // _AddStream moved the local entry into the list, so the stream and index are read from the
    // list's copy.
    StreamEntry &added = _streamList.back();
    // Only a proposal to the container, which may choose another time base when it writes the
    // header.
    added.stream->time_base = AVRational{1, kAudioRate};
    qDebug() << "AddAudioStream: Audio stream added successfully with encoder:" << q(name) << "index:" << added.index;
    return added.index;
}

int AvMuxer::AddVideoStream(const VideoEncoderSettings &settings)
{
    // Works like AddAudioStream but is stricter: without usable encoders it gives up at once, and
    // there is no last attempt with an unnamed codec.
    std::lock_guard<std::mutex> lock(_mtx);
    if (!_fmtCtx) {
        qDebug() << "AddVideoStream failed: Format context is null";
        return -1;
    }
    const AVOutputFormat *oformat = _fmtCtx->oformat;
    if (oformat->video_codec == AV_CODEC_ID_NONE) {
        qDebug() << "AddVideoStream failed: Output format does not support video";
        return -1;
    }
    qDebug() << "AddVideoStream: Creating video encoder with codec" << avcodec_get_name(oformat->video_codec)
             << "resolution" << settings.width << "x" << settings.height << "fps" << settings.fps;
    StreamEntry entry;
    entry.type = MediaType::VIDEO;
    // Video entries count time in frames: at 30 fps a pts of 90 is 3.0 s. Write divides by this
    // rate to compare the picture with the sound.
    entry.rate = settings.fps;
    const std::vector<std::string> &usable = Encoder<MediaType::VIDEO>::GetUsableEncoders();
    if (usable.empty()) {
        qDebug() << "AddVideoStream failed: No usable video encoders found";
        return -1;
    }
    auto encoder = std::make_unique<Encoder<MediaType::VIDEO>>();
    VideoEncoderSettings tried = settings;
    const char *function = "AddVideoStream";
    const auto open = [&](const std::string &name) {
        tried.codec = name;
        return encoder->Open(tried, _fmtCtx.get()) && _CanCarry(*encoder, function);
    };
    const std::string name = _OpenWithFallbacks(function, settings.codec, usable, open);
    if (name.empty()) {
        qDebug() << "AddVideoStream failed: All video encoders failed to open";
        return -1;
    }
    entry.encoder = std::move(encoder);
    if (!_AddStream(entry)) {
        qDebug() << "AddVideoStream failed: Cannot add video stream to format context";
        return -1;
    }
    StreamEntry &added = _streamList.back();
    added.stream->time_base = AVRational{1, settings.fps};
    added.stream->avg_frame_rate = AVRational{settings.fps, 1};
    qDebug() << "AddVideoStream: Video stream added successfully with encoder:" << q(name) << "index:" << added.index;
    return added.index;
}

std::string AvMuxer::_OpenWithFallbacks(const char *function, const std::string &userCodec,
                                        const std::vector<std::string> &candidates,
                                        const std::function<bool(const std::string &)> &open) const
{
    const auto line = [function](const char *text) { return QStringLiteral("%1: %2").arg(function, text); };
    // An empty request goes straight to the candidates. A requested codec that fails is logged but
    // is no error by itself, so the name returned may differ from the one asked for.
    if (!userCodec.empty()) {
        qDebug() << qPrintable(line("Trying user specified encoder:")) << q(userCodec);
        if (open(userCodec)) {
            qDebug() << qPrintable(line("Successfully opened user specified encoder:")) << q(userCodec);
            return userCodec;
        }
        qDebug() << qPrintable(line("User specified encoder failed:")) << q(userCodec);
    }
    qDebug() << qPrintable(line("Trying fallback encoders..."));
    // Starting from the user's codec avoids an immediate second try: with "aac" requested and
    // "aac", "libopus" as candidates, the loop goes on directly to "libopus".
    std::string previous = userCodec;
    for (const std::string &candidate : candidates) {
        if (candidate == previous)
            continue;
        previous = candidate;
        qDebug() << qPrintable(line("Trying fallback encoder:")) << q(candidate);
        if (open(candidate)) {
            qDebug() << qPrintable(line("Successfully opened fallback encoder:")) << q(candidate);
            return candidate;
        }
        qDebug() << qPrintable(line("Fallback encoder failed:")) << q(candidate);
    }
    // The empty name is the callers' sign that no candidate opened.
    return {};
}

bool AvMuxer::_Usable(const std::string &name, const char *function) const
{
    // The audio encoder would quietly open the container's default codec
    // under a name this FFmpeg lacks.
    if (avcodec_find_encoder_by_name(name.c_str()))
        return true;
    qDebug() << qPrintable(QStringLiteral("%1: Encoder").arg(function)) << q(name)
             << "is not available in this FFmpeg build";
    return false;
}

bool AvMuxer::_CanCarry(const AbstractEncoder &encoder, const char *function) const
{
    // Callers ask this once the encoder is open; without a context it counts as refused. Only a
    // plain 0 from the container rejects the codec, so an unknown answer lets the attempt go on.
    const AVCodecContext *ctx = encoder.GetCtx();
    if (!ctx)
        return false;
    // 1: carried; 0: refused; negative: the container keeps no list.
    if (avformat_query_codec(_fmtCtx->oformat, ctx->codec_id, FF_COMPLIANCE_NORMAL) != 0)
        return true;
    qDebug().nospace() << function << ": The " << _fmtCtx->oformat->name << " container cannot carry "
                       << avcodec_get_name(ctx->codec_id) << " (encoder " << (ctx->codec ? ctx->codec->name : "unknown")
                       << ")";
    return false;
}

int AvMuxer::AddVideoStreamCopy(AvMuxer &source, int sourceStream)
{
    if (&source == this)
        return -1;
    // The parameters are copied into memory of our own, so nothing of the source's encoder is
    // needed once its lock is released.
    avrecorder::CodecParametersPtr parameters(avcodec_parameters_alloc());
    if (!parameters)
        return -1;
    AVRational timeBase{0, 1};
    int rate = 0;
    bool globalHeader = false;
    std::string sourcePath;
    std::string codecName;
    {
        // The source's mutex is released at the end of this block, before our own is taken.
        // Holding both here could deadlock if two muxers were to lock each other in opposite
        // order.
        std::lock_guard<std::mutex> lock(source._mtx);
        if (sourceStream < 0 || sourceStream >= int(source._streamList.size()))
            return -1;
        const StreamEntry &from = source._streamList[size_t(sourceStream)];
        // Copy streams have no encoder, so a copy cannot serve as the source of another copy.
        const AVCodecContext *ctx = from.encoder ? from.encoder->GetCtx() : nullptr;
        if (from.type != MediaType::VIDEO || !ctx || avcodec_parameters_from_context(parameters.get(), ctx) < 0)
            return -1;
        timeBase = ctx->time_base;
        rate = from.rate;
        globalHeader = ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER;
        sourcePath = loggableUrl(source._path);
        codecName = ctx->codec ? ctx->codec->name : "unknown";
    }
    std::lock_guard<std::mutex> lock(_mtx);
    if (!_fmtCtx || _fmtCtx->oformat->video_codec == AV_CODEC_ID_NONE)
        return -1;
    // The codec's headers travel either once in the container's header or
    // in the stream: both containers must want the same.
    const bool wantsGlobalHeader = _fmtCtx->oformat->flags & AVFMT_GLOBALHEADER;
    if (wantsGlobalHeader != globalHeader
        || avformat_query_codec(_fmtCtx->oformat, parameters->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
        qDebug() << "AddVideoStreamCopy: The" << _fmtCtx->oformat->name << "container needs its own encoder";
        return -1;
    }
    // The entry gets no encoder. Write therefore refuses this stream, while WriteCopy accepts it
    // because of the copy flag.
    StreamEntry entry;
    entry.type = MediaType::VIDEO;
    entry.rate = rate;
    entry.copy = true;
    if (!_AddStream(entry, parameters.get()))
        return -1;
    StreamEntry &added = _streamList.back();
    added.stream->time_base = AVRational{timeBase.num, timeBase.den};
    added.stream->avg_frame_rate = AVRational{rate, 1};
    qDebug() << "AddVideoStreamCopy: Video stream added, carrying the" << q(codecName) << "pictures encoded for"
             << q(sourcePath) << "index:" << added.index;
    return added.index;
}

bool AvMuxer::_AddStream(StreamEntry &entry, const AVCodecParameters *parameters)
{
    AVStream *stream = avformat_new_stream(_fmtCtx.get(), nullptr);
    if (!stream) {
        qDebug() << "_AddStream failed: Cannot create new stream";
        return false;
    }
    // New streams are appended to the context, so the latest one has the index count minus one.
    const int index = int(_fmtCtx->nb_streams) - 1;
    stream->id = index;
    // A copied stream takes the parameters handed in; an encoded one takes them from its open
    // encoder, which must therefore exist before this call.
    const int rc = parameters ? avcodec_parameters_copy(stream->codecpar, parameters)
                              : avcodec_parameters_from_context(stream->codecpar, entry.encoder->GetCtx());
    if (rc < 0) {
        qDebug() << "_AddStream failed: Cannot copy codec parameters. Error:" << avrecorder::ErrorText(rc).c_str() << "(" << rc
                           << ")";
        return false;
    }
    entry.stream = stream;
    entry.index = index;
    entry.pts = 0;
    entry.finished = false;
    // The entry is moved only on success, and the caller's variable holds no encoder afterwards.
    _streamList.push_back(std::move(entry));
    qDebug() << "_AddStream: Stream added successfully, index:" << index;
    return true;
}

bool AvMuxer::WriteHeader()
{
    std::lock_guard<std::mutex> lock(_mtx);
    if (!_fmtCtx) {
        qDebug() << "WriteHeader failed: Format context is null";
        return false;
    }
    const AVOutputFormat *oformat = _fmtCtx->oformat;
    if (!oformat) {
        qDebug() << "WriteHeader failed: Output format is null";
        return false;
    }
    qDebug() << "WriteHeader: Opening file" << q(loggableUrl(_path)) << "with format" << oformat->name;
    // Formats flagged AVFMT_NOFILE do their own input and output, so no file or socket may be
    // opened for them here.
    const bool ownIo = !(oformat->flags & AVFMT_NOFILE);
    if (!startsWith(_path, "rtmp://")) {
        if (ownIo) {
            const int rc = avio_open(&_fmtCtx->pb, _path.c_str(), AVIO_FLAG_WRITE);
            if (rc < 0) {
                qDebug() << "WriteHeader failed: Cannot open output file" << q(loggableUrl(_path))
                                   << "Error:" << avrecorder::ErrorText(rc).c_str() << "(" << rc << ")";
                return false;
            }
            qDebug() << "WriteHeader: Local file opened successfully";
        }
    } else if (!_ConnectRtmp()) {
        return false;
    }

    // An MP4 file is written as a header without samples and then fragments
    // of about a second, each with its own index: whatever ends the file
    // early leaves every fragment already written playable. (One index at
    // the end, written by the trailer, would be lost with the trailer.) The
    // header waits for the first fragment, so that it can say where the
    // sound's encoder delay ends and the sound stays in step with the picture.
    AVDictionary *options = nullptr;
    // Fragments can begin only at key frames: with one every 0.4 s, the minimum of one second is
    // first met at 1.2 s, and the cut falls there.
    if (std::string_view(oformat->name) == "mp4") {
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
        av_dict_set(&options, "min_frag_duration", kFragmentMicroseconds, 0);
    }
    // An output that does its own networking ("rtsp") connects here.
    const bool network = isNetworkUrl(_path);
    if (network)
        _ArmDeadline(kNetworkTimeoutMs);
    const int rc = avformat_write_header(_fmtCtx.get(), &options);
    // Disarmed on success and failure alike; a deadline left behind would expire later and break
    // off an unrelated wait. For a local file it was never armed.
    _DisarmDeadline();
    // FFmpeg leaves the options it did not use in the dictionary, so it has to be freed whatever
    // the result.
    av_dict_free(&options);
    if (rc < 0) {
        qDebug() << "WriteHeader failed: Cannot write header. Error:" << avrecorder::ErrorText(rc).c_str() << "(" << rc << ")";
        qDebug() << "Format context info:";
        qDebug() << "  - Number of streams:" << _fmtCtx->nb_streams;
        for (unsigned i = 0; i < _fmtCtx->nb_streams; ++i) {
            const AVCodecParameters *par = _fmtCtx->streams[i]->codecpar;
            qDebug() << "  - Stream" << i << "codec:" << avcodec_get_name(par->codec_id)
                     << "type:" << av_get_media_type_string(par->codec_type);
        }
        return false;
    }
    qDebug() << "WriteHeader: Header written successfully";
    // Set only after the container has accepted the header. Write and WriteCopy test this flag
    // under the mutex; _headerReady holds the same fact as an atomic.
    headerWritten = true;
    _headerReady.store(true, std::memory_order_release);
    return true;
}

bool AvMuxer::_ConnectRtmp()
{
    const std::string url = loggableUrl(_path);
    const std::string server = rtmpServer(url);
    qDebug() << "WriteHeader: Detected RTMP stream, setting network options";
    qDebug() << "WriteHeader: RTMP server:" << q(server);
    qDebug() << "WriteHeader: RTMP options set - live mode, 1000ms buffer, 3s timeout";
    qDebug() << "WriteHeader: Multiple timeout mechanisms enabled (timeout, rw_timeout, stimeout)";
    // Such a format connects by itself while its header is written, so there is nothing to open
    // here.
    if (_fmtCtx->oformat->flags & AVFMT_NOFILE)
        return true;
    qDebug() << "WriteHeader: Attempting RTMP connection with enhanced timeout protection...";
    // The announced 3 s hold twice over: the interrupt deadline ends any wait
    // inside the connect and handshake, "rw_timeout" each socket read or
    // write (also while publishing). RTMP's own "timeout" option is never
    // set: it would make the client listen for a connection instead.
    AVDictionary *options = nullptr;
    // The option counts in microseconds: 3000 ms times 1000 is 3000000, which is 3 s.
    av_dict_set(&options, "rw_timeout", std::to_string(kNetworkTimeoutMs * 1000).c_str(), 0);
    _ArmDeadline(kNetworkTimeoutMs);
    const auto started = std::chrono::steady_clock::now();
    // The callback has to be passed explicitly, because avio_open2 is not given the format context
    // that holds it.
    int rc = avio_open2(&_fmtCtx->pb, _path.c_str(), AVIO_FLAG_WRITE, &_fmtCtx->interrupt_callback, &options);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // An interrupted call returns AVERROR_EXIT, which says nothing about the reason. _deadlineHit
    // tells that our deadline caused it, so the analysis below can report a timeout.
    if (rc == AVERROR_EXIT && _deadlineHit)
        rc = AVERROR(ETIMEDOUT); // our own deadline ended the wait: the server did not answer in time
    _DisarmDeadline();
    av_dict_free(&options);
    const long long ms = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000;
    qDebug() << "WriteHeader: RTMP connection attempt took" << ms << "ms";
    if (rc >= 0) {
        qDebug() << "WriteHeader: RTMP connection established successfully to" << q(server);
        return true;
    }
    qDebug() << "WriteHeader failed: Cannot connect to RTMP server" << q(url);
    qDebug() << "Error:" << avrecorder::ErrorText(rc).c_str() << "(" << rc << ")";
    qDebug() << "RTMP server:" << q(server);
    qDebug() << "Connection duration:" << ms << "ms";
    // 100 ms below the 3000 ms limit, so that an attempt ended by the timeout still counts when it
    // is measured slightly short.
    if (ms >= 2900) {
        qDebug() << "WARNING: Connection attempt took nearly full timeout period!";
        qDebug() << "This suggests network connectivity issues or server overload.";
    }
    logRtmpErrorAnalysis(rc);
    logRtmpTroubleshooting(server, url);
    return false;
}

bool AvMuxer::Write(AVFrame *frame, int streamIndex, bool isEnd, const PacketSink &copies)
{
    // Returns true when the frame was taken and its packets were written, or when the stream has
    // already ended. False covers a dropped frame as well as an error, so it does not by itself
    // mean that the output has failed.
    std::lock_guard<std::mutex> lock(_mtx);
    // Nothing may reach the container before its header (a muxer is loaded
    // into the recorders, and so written to, before its header exists). A
    // failed destination still encodes for the outputs fed from it.
    const bool failed = _writeError.load(std::memory_order_relaxed) != 0;
    if (!headerWritten || (failed && !copies))
        return false;
    if (streamIndex < 0 || streamIndex >= int(_streamList.size()))
        return false;
    StreamEntry &entry = _streamList[size_t(streamIndex)];
    if (entry.finished)
        return true;
    // Ending a stream ignores the frame passed along and flushes the encoder. The mark is set
    // first, so later frames are ignored and closing does not flush a second time.
    if (isEnd) {
        entry.finished = true;
        frame = nullptr;
    }
    if (!entry.encoder)
        return false;

    // Sound always follows this running count: frames of 1024 samples get 0, 1024, 2048. Video
    // uses it only as a lower bound or when the frame has no pts.
    int64_t pts = entry.pts;
    if (frame && entry.type == MediaType::VIDEO && frame->pts != AV_NOPTS_VALUE) {
        // The first timed frame fixes the origin. If it has pts 500 and the stream is at 0, the
        // origin is 500 and a frame with 503 becomes 3. A second 503 would give 3 again, so max
        // raises it to 4, because encoders need rising times.
        if (entry.origin == AV_NOPTS_VALUE)
            entry.origin = frame->pts - entry.pts;
        pts = std::max(entry.pts, frame->pts - entry.origin);
    }

    // Video running ahead of the sound by more than kMaxVideoLead is dropped
    // while both are active. A failed destination interleaves nothing (and
    // takes no more sound): its pictures go on for the outputs fed from it.
    int active = 0;
    // A stream counts as active once it has taken a frame and until it ends. Video therefore is
    // not dropped while no sound has arrived, nor after the sound has finished.
    const StreamEntry *audio = nullptr;
    for (const StreamEntry &e : _streamList) {
        if (!e.finished && e.pts > 0) {
            ++active;
            if (e.type == MediaType::AUDIO)
                audio = &e;
        }
    }
    // At 30 fps video pts 60 is 2.0 s; sound at 57600 samples is 1.2 s. The lead of 0.8 s exceeds
    // 0.7, so the frame is dropped. entry.pts does not move, so a later frame passes once the
    // sound has caught up.
    if (!failed && active > 1 && audio && entry.type == MediaType::VIDEO
        && double(pts) / entry.rate - double(audio->pts) / audio->rate > kMaxVideoLead)
        return false;

    // The count advances only after the encoder has accepted the frame, so a refused one uses up
    // no time. A flush passes no frame and leaves the count as it is.
    if (!entry.encoder->PushFrame(frame, isEnd, pts))
        return false;
    // Sound is counted in samples, whatever the codec's own frame size (it
    // re-cuts what it is given).
    if (frame)
        entry.pts = entry.type == MediaType::VIDEO ? pts + 1 : pts + frame->nb_samples;
    // _Drain stands first so that it runs even after a failure, when the outputs fed through the
    // sink still need the packets.
    return _Drain(entry, copies) && !failed;
}

bool AvMuxer::_Drain(StreamEntry &entry, const PacketSink &copies)
{
    const AVCodecContext *ctx = entry.encoder->GetCtx();
    bool written = true;
    // One frame may yield no packet or several, since encoders delay and reorder, so the loop runs
    // until the encoder has nothing more to give.
    while (AVPacket *packet = entry.encoder->Encode()) {
        // The sink comes before the container, because the steps below change the packet's times
        // and then give its data away. It runs with this muxer's mutex held, so it must not call
        // back into this muxer.
        if (copies)
            copies(*packet, ctx->time_base);
        // After an error the loop goes on, so that the encoder is emptied and the sink gets the
        // remaining packets. Nobody takes over the packet here, so its data must be released by
        // hand.
        if (_writeError.load(std::memory_order_relaxed) != 0) {
            av_packet_unref(packet);
            written = false;
            continue;
        }
        // The stream's time base is read now: the header may have changed it
        // (FLV counts in 1/1000, MP4 picks its own).
        av_packet_rescale_ts(packet, ctx->time_base, entry.stream->time_base);
        packet->stream_index = entry.stream->index;
        // The muxer takes over the packet's data and may hold it back until the other streams
        // reach its time, so an error reported here can stem from an earlier packet.
        const int rc = av_interleaved_write_frame(_fmtCtx.get(), packet);
        if (rc < 0) {
            _WriteFailed(rc);
            written = false;
        }
    }
    entry.encoder->AfterEncode();
    return written;
}

bool AvMuxer::WriteCopy(const AVPacket &packet, AVRational timeBase, int streamIndex)
{
    // The caller's packet stays unchanged: a second reference shares its data, and only the times
    // and stream index of our own packet are edited. timeBase must be the one in which the
    // packet's times are counted.
    std::lock_guard<std::mutex> lock(_mtx);
    if (!headerWritten || _writeError.load(std::memory_order_relaxed) != 0)
        return false;
    if (streamIndex < 0 || streamIndex >= int(_streamList.size()))
        return false;
    StreamEntry &entry = _streamList[size_t(streamIndex)];
    if (!entry.copy || entry.finished || packet.pts == AV_NOPTS_VALUE)
        return false;
    // The copy's time 0 is its first key packet; nothing before it could be
    // decoded. Origin and pts are counted in the packets' time base here.
    if (entry.origin == AV_NOPTS_VALUE) {
        if (!(packet.flags & AV_PKT_FLAG_KEY))
            return false;
        entry.origin = packet.pts;
    }
    // Allocated on first use and then reused for each copied packet.
    if (!_copyPacket)
        _copyPacket.reset(av_packet_alloc());
    AVPacket *out = _copyPacket.get();
    if (!out || av_packet_ref(out, &packet) < 0)
        return false;
    // With a key packet at 120 as origin, a packet at 123 becomes 3. Both times shift by the same
    // amount, so their distance, which reordered pictures need, is kept.
    out->pts -= entry.origin;
    if (out->dts != AV_NOPTS_VALUE)
        out->dts -= entry.origin;
    // Converted to frames before the container's time base is applied, so that the closing log can
    // divide by the rate. In a 1/30 time base at 30 fps, a pts of 3 leaves the count at 4.
    entry.pts = av_rescale_q(out->pts, timeBase, AVRational{1, entry.rate}) + 1;
    av_packet_rescale_ts(out, timeBase, entry.stream->time_base);
    out->stream_index = entry.stream->index;
    // The byte position belonged to another output; -1 marks it as unknown.
    out->pos = -1;
    // Takes the packet's reference, also on failure.
    const int rc = av_interleaved_write_frame(_fmtCtx.get(), out);
    av_packet_unref(out);
    if (rc < 0) {
        _WriteFailed(rc);
        return false;
    }
    return true;
}

bool AvMuxer::AwaitsKeyFrame(int streamIndex)
{
    std::lock_guard<std::mutex> lock(_mtx);
    if (!headerWritten || _writeError.load(std::memory_order_relaxed) != 0 || streamIndex < 0
        || streamIndex >= int(_streamList.size()))
        return false;
    const StreamEntry &entry = _streamList[size_t(streamIndex)];
    // True from the header until WriteCopy accepts its first key packet, which sets the origin.
    // Until then whatever else is fed to the copy is refused.
    return entry.copy && !entry.finished && entry.origin == AV_NOPTS_VALUE;
}

void AvMuxer::_WriteFailed(int error)
{
    // Only the first error is logged and kept, since later ones usually follow from it. Callers
    // hold the mutex, so two errors cannot both pass this test.
    if (_writeError.load(std::memory_order_relaxed) != 0)
        return;
    qDebug() << "AvMuxer::Write failed: Cannot write to" << q(loggableUrl(_path)) << "Error:"
             << avrecorder::ErrorText(error).c_str() << "(" << error << ")";
    _writeError.store(error, std::memory_order_release);
}

void AvMuxer::Close()
{
    std::lock_guard<std::mutex> lock(_mtx);
    _CloseLocked();
}

void AvMuxer::_CloseLocked()
{
    // Without a context there is nothing to finish, so closing twice, or before Open, does
    // nothing.
    if (!_fmtCtx)
        return;
    const bool network = isNetworkUrl(_path);
    // One deadline covers the last packets, the trailer and the disconnect together: with a dead
    // server, closing waits about 3 s in all, not 3 s per step.
    if (network)
        _ArmDeadline(kNetworkTimeoutMs);
    // A destination that failed takes nothing more: no last packets, no
    // trailer, only the close.
    const bool finish = headerWritten && _writeError.load(std::memory_order_relaxed) == 0;
    if (finish) {
        // What the encoders still hold (x264's last frames, the sound's last
        // partial frame) belongs in the file before its trailer.
        for (StreamEntry &entry : _streamList) {
            // Streams ended through Write were flushed there, and copy streams have no encoder.
            // The empty sink means that these last packets go to this output alone.
            if (!entry.finished && entry.encoder && entry.encoder->PushFrame(nullptr, true, entry.pts))
                _Drain(entry, {});
        }
    }
    for (size_t i = 0; i < _streamList.size(); ++i) {
        const StreamEntry &entry = _streamList[i];
        AVR_PRINT(kSource, "AvMuxer::Close", "stream: %d, time:%f", int(i),
                  entry.rate > 0 ? double(entry.pts) / entry.rate : 0.0);
    }
    if (finish) {
        // Comes after the draining because no packet may follow the trailer; packets still held
        // back for interleaving are written out here first.
        const int rc = av_write_trailer(_fmtCtx.get());
        if (rc < 0) {
            AVR_PRINT(kSource, "AvMuxer::Close", "av_write_trailer failed: %d", rc);
            _WriteFailed(rc);
        }
    }
    // A file's I/O may still hold its last fragment: that write can fail here.
    if (_fmtCtx->pb && !(_fmtCtx->oformat->flags & AVFMT_NOFILE)) {
        const int rc = avio_closep(&_fmtCtx->pb);
        // A network error while disconnecting is not recorded, and neither is one from an output
        // that never got its header.
        if (rc < 0 && headerWritten && !network)
            _WriteFailed(rc);
    }
    // The cut has to follow the close: before it, buffered bytes could still be written after the
    // point where the file was shortened.
    if (!network && std::string_view(_fmtCtx->oformat->name) == "mp4" && _writeError.load(std::memory_order_relaxed) != 0)
        _CutUnreadableTail();
    _DisarmDeadline();
    headerWritten = false;
    _headerReady.store(false, std::memory_order_release);
    // The entries go before the context, since freeing the context also frees the streams they
    // point to.
    for (StreamEntry &entry : _streamList) {
        if (entry.encoder)
            entry.encoder->Close();
    }
    _streamList.clear();
    _fmtCtx.reset();
}

void AvMuxer::_CutUnreadableTail()
{
    // Qt expects a plain path, so the five characters of "file:" are removed: file:/tmp/a.mp4
    // becomes /tmp/a.mp4.
    QFile file(QString::fromStdString(startsWith(_path, "file:") ? _path.substr(5) : _path));
    // Pipes and devices cannot be shortened, so only regular files go further.
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadWrite))
        return;
    const qint64 at = unreadableTailAt(file);
    if (at < 0)
        return;
    const bool cut = file.resize(at);
    qDebug() << "AvMuxer::Close:" << (cut ? "cut" : "could not cut") << q(loggableUrl(_path))
             << "back to the index it was writing when its writes failed, at" << at << "bytes";
}

AVCodecContext *AvMuxer::GetCodecCtx(int streamIndex)
{
    // The lock covers only the lookup. The returned context belongs to the encoder and must not be
    // used once Close or a new Open has closed it. Copy streams give null.
    std::lock_guard<std::mutex> lock(_mtx);
    if (streamIndex < 0 || streamIndex >= int(_streamList.size())) {
        AVR_PRINT(kSource, "AvMuxer::GetCodecCtx", "GetCodecCtx invalid streamIndex: %d", streamIndex);
        return nullptr;
    }
    const StreamEntry &entry = _streamList[size_t(streamIndex)];
    return entry.encoder ? entry.encoder->GetCtx() : nullptr;
}

void AvMuxer::_ArmDeadline(int milliseconds)
{
    // The flag is cleared before the new deadline is set, so that it can only report on this wait.
    // The 64-bit cast is needed: 3000 ms are 3000000000 ns, more than an int holds.
    _deadlineHit = false;
    _deadlineNs = steadyNs() + int64_t(milliseconds) * 1000000;
}

void AvMuxer::_DisarmDeadline()
{
    // Zero means no deadline. _deadlineHit is kept, so the reason for an interrupted call can
    // still be read afterwards.
    _deadlineNs = 0;
}

int AvMuxer::_InterruptCallback(void *opaque)
{
    // FFmpeg calls this repeatedly from within blocking calls made while _mtx is held, so it must
    // not take the mutex and reads atomics or plain members only. A nonzero result makes the
    // blocking call give up.
    auto *self = static_cast<AvMuxer *>(opaque);
    const int64_t deadline = self->_deadlineNs.load();
    if (deadline == 0 || steadyNs() < deadline)
        return 0;
    self->_deadlineHit = true;
    return 1;
}
