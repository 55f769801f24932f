#pragma once

#include "AvRecorder/basic/AvPointers.h"
#include "AvRecorder/basic/MediaType.h"
#include "AvRecorder/encoder/AbstractEncoder.h"
#include "AvRecorder/encoder/AudioEncoderSettings.h"
#include "AvRecorder/encoder/VideoEncoderSettings.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The presenter's one output object: an FFmpeg output context for one
// destination (an MP4 file, FLV published over RTMP, or the "rtsp" output),
// one encoder per stream, and the interleaved writing of what they produce.
// MP4 files are written in fragments of about a second, each complete on
// disk when the next begins: a file cut short (a full disk, a crash) keeps
// what was written up to its last fragment playable.
//
// Threads and locks: Write runs on the recorders' threads (the audio pump
// and the video encode thread), possibly at the same time for different
// streams; Open, the stream additions, WriteHeader and Close run on the GUI
// thread. Every one of them holds the muxer's mutex, so a write never meets
// a context, a stream list or an encoder that is being set up or torn down,
// and Write refuses every frame until the header is written. Lock order: a
// recorder's muxer-list lock, then this mutex, then frameCopyMutex (taken
// inside the video encoder). Network waits (connect, header, trailer) are
// bounded by an interrupt deadline and by "rw_timeout", since they happen
// under the mutex.
class AvMuxer {
public:
    struct StreamEntry {
        MediaType type = MediaType::AUDIO;
        std::unique_ptr<AbstractEncoder> encoder;
        AVStream *stream = nullptr; // owned by the output context
        int index = -1;             // position in the container, -1 until added
        int rate = 0;               // ticks per second: 48000 for audio, the frame rate for video
        int64_t pts = 0;            // time of the next frame, in 1/rate
        int64_t origin = AV_NOPTS_VALUE; // video: the time the first frame carried, which is 0 here
        bool finished = false;      // end-of-stream received; nothing more is taken
        bool copy = false;          // carries another muxer's packets (no encoder of its own)
    };

    // Receives each packet a Write encodes, in the encoder's time base,
    // before this muxer writes it; on the writer's thread, under this
    // muxer's mutex. It copies what it keeps.
    using PacketSink = std::function<void(const AVPacket &packet, AVRational timeBase)>;

    AvMuxer() = default;
    ~AvMuxer();
    AvMuxer(const AvMuxer &) = delete;
    AvMuxer &operator=(const AvMuxer &) = delete;

    // Closes whatever is open, then allocates the output context for `path`
    // in `format` ("mp4", "flv", "rtsp"; empty: guessed from the path).
    bool Open(std::string_view path, std::string_view format);
    // Stream index, or -1. An encoder the container cannot carry is refused
    // before anything is connected; the next candidate is tried.
    int AddAudioStream(const AudioEncoderSettings &settings);
    int AddVideoStream(const VideoEncoderSettings &settings);
    // Adds a video stream that carries the packets `source` encodes for its
    // stream `sourceStream`, handed over through WriteCopy: a second output
    // of the same pictures with the same settings costs no second encode.
    // -1 when the source has no such stream or this container needs them
    // encoded otherwise (a codec it cannot carry, headers placed otherwise).
    // Takes the source's mutex and then this one, never both at once.
    int AddVideoStreamCopy(AvMuxer &source, int sourceStream);
    // Opens the file or the network connection and writes the container
    // header. Until it succeeded, Write takes nothing.
    bool WriteHeader();
    // Encodes one frame of the stream and writes its packets. The frame stays
    // the caller's and must stay valid during the call (the encoder may stamp
    // its pts). False when the frame was not taken.
    // A picture that carries a time (its pts, in 1/fps) is placed at that time
    // counted from the stream's first picture, so pictures a late caller
    // skipped leave their gap and the stream keeps the caller's clock; one
    // without a time, or one earlier than the next free place, follows the
    // previous picture.
    // `copies` gets every packet encoded here (see PacketSink), also once this
    // destination has failed, so that the outputs fed from it go on.
    bool Write(AVFrame *frame, int streamIndex, bool isEnd = false, const PacketSink &copies = {});
    // Writes one packet of a stream added with AddVideoStreamCopy. The stream
    // starts at its first key packet, at time 0; earlier packets, packets
    // before the header and packets after a failed write are refused (false).
    bool WriteCopy(const AVPacket &packet, AVRational timeBase, int streamIndex);
    // Whether copy stream `streamIndex` is ready for its first key packet
    // (header written, nothing taken yet): its source may then make the
    // next picture a key frame.
    bool AwaitsKeyFrame(int streamIndex);
    // Drains the encoders, writes the trailer if the header was written,
    // closes the output and frees everything. Harmless when nothing is open.
    void Close();
    AVCodecContext *GetCodecCtx(int streamIndex);
    // The error of the first packet or trailer write that failed since Open
    // (0: none; kept after Close until the next Open).
    // From then on the destination is taken for gone (a dropped connection,
    // a full disk): Write takes nothing more and Close only closes it. Read
    // without the mutex, so the owner can poll it while the recorders write.
    int WriteError() const { return _writeError.load(std::memory_order_acquire); }
    // Whether the header is written, without waiting for the muxer's mutex:
    // recorders that load a muxer while they run skip it until then.
    bool IsHeaderWritten() const { return _headerReady.load(std::memory_order_acquire); }

    // A destination as it may appear in a log: URLs without user-info, query
    // or fragment (a publish URL carries its token there); file paths as is.
    static std::string LoggableUrl(std::string_view path);

    // The address where the RTMP server is expected, named by the error
    // analysis of an unreachable address. 127.0.0.1 unless set.
    static void SetExpectedRtmpServerAddress(const std::string &address);
    static std::string ExpectedRtmpServerAddress();

private:
    // Adds the stream with the parameters of the entry's encoder, or the
    // given ones for a copy.
    bool _AddStream(StreamEntry &entry, const AVCodecParameters *parameters = nullptr);
    // Tries the settings' own codec name, then each fallback candidate, with
    // `open`, until one opens; the name that opened, or empty. Log lines
    // start with `function` ("AddAudioStream", "AddVideoStream").
    std::string _OpenWithFallbacks(const char *function, const std::string &userCodec,
                                   const std::vector<std::string> &candidates,
                                   const std::function<bool(const std::string &)> &open) const;
    // Whether this FFmpeg has the encoder and the container can carry what
    // it produces; says why not.
    bool _Usable(const std::string &name, const char *function) const;
    bool _CanCarry(const AbstractEncoder &encoder, const char *function) const;
    bool _Drain(StreamEntry &entry, const PacketSink &copies);
    // Remembers the first failed write (under _mtx) and logs it.
    void _WriteFailed(int error);
    void _CloseLocked();
    bool _ConnectRtmp();
    void _ArmDeadline(int milliseconds);
    void _DisarmDeadline();
    static int _InterruptCallback(void *opaque);
    // A closed MP4 file whose writes failed may end inside a fragment's
    // index, which keeps the whole file from opening: it is cut back to the
    // start of that index (what the file holds before it plays).
    void _CutUnreadableTail();

    std::mutex _mtx;
    // All guarded by _mtx.
    bool headerWritten = false;
    std::vector<StreamEntry> _streamList;
    avrecorder::PacketPtr _copyPacket;  // WriteCopy's reference to the packet it writes
    avrecorder::FormatContextPtr _fmtCtx;
    std::string _path;

    // Steady-clock deadline (ns since its epoch, 0: none) at which blocking
    // network calls give up. Read by FFmpeg's interrupt callback from inside
    // those calls; set around them.
    std::atomic<int64_t> _deadlineNs{0};
    // Mirrors headerWritten for IsHeaderWritten; written under _mtx.
    std::atomic<bool> _headerReady{false};
    std::atomic<int> _writeError{0};  // written under _mtx
    std::atomic<bool> _deadlineHit{false};
};
