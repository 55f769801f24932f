#pragma once

#include "player/VideoState.h"

class ThreadBase;

// Why an input could not be opened, in terms a user can act on.
enum class OpenFailure {
    None,
    NotFound,           // no such file, or no such stream on the server
    NoAccess,           // permission denied
    NotMedia,           // not a format the player knows
    Damaged,            // a known format whose headers or streams cannot be read
    NoPlayableStreams,  // neither sound nor pictures the player can decode
    PicturesTooLarge,   // its pictures exceed the limit and it has no sound
    NoAnswer,           // nothing arrived before the open's deadline
    Refused,            // the server refused the connection
    Cancelled,          // abandoned by a stop or the player's end
    Other,              // see the FFmpeg error
};

// Owns one playback's VideoState: creates it, opens the input and the
// decoders of the chosen streams, and closes everything again. Open runs on
// the thread that starts playback; close may run on a clean-up thread.
class VideoStateData
{
public:
    explicit VideoStateData(bool useHardware = false, bool loop = false);
    virtual ~VideoStateData();
    VideoStateData(const VideoStateData &) = delete;
    VideoStateData &operator=(const VideoStateData &) = delete;

    int open(const char *filename);
    void close();
    // Ends an open() that blocks on another thread (a silent server, a slow
    // probe): its I/O is interrupted and it fails. Also fails an open that
    // has not begun yet. Any thread; the object must outlive the call.
    void abortOpen();

    // After a failed open: why, and the FFmpeg error behind it (0 when the
    // failure is not an FFmpeg error of its own).
    OpenFailure openFailure() const { return m_openFailure; }
    int openError() const { return m_openError; }

    VideoState *state() const { return m_state; }
    bool hasVideo() const { return m_hasVideo; }
    bool hasAudio() const { return m_hasAudio; }
    bool hasSubtitle() const { return m_hasSubtitle; }
    bool hwOpened() const { return m_hwOpened; }
    AVCodecContext *codecContext(int mediaType) const;
    void setWorkerThreads(ThreadBase *read, ThreadBase *videoDecode, ThreadBase *audioDecode,
                          ThreadBase *videoPlay, ThreadBase *audioPlay, ThreadBase *subtitleDecode);
    int openComponent(VideoState *is, int streamIndex);

    int seek_by_bytes = -1;

    // Probe a live input as long as FFmpeg's defaults ask (set before open):
    // for a stream that turned up only after a quick probe had ended.
    void setThoroughProbe(bool thorough) { m_thoroughProbe = thorough; }
    bool thoroughProbe() const { return m_thoroughProbe; }

private:
    friend int open_media_input(VideoStateData *owner, VideoState *is);
    friend void close_video_state(VideoStateData *owner, VideoState *is);
    friend void close_component(VideoStateData *owner, VideoState *is, int streamIndex);

    VideoState *m_state = nullptr;
    bool m_hasVideo = false;
    bool m_hasAudio = false;
    bool m_hasSubtitle = false;
    // Opened by openComponent; the decoder records take them over at setup
    // (decoder_release frees them); close frees any that were never handed on.
    AVCodecContext *m_videoCtx = nullptr;
    AVCodecContext *m_audioCtx = nullptr;
    AVCodecContext *m_subtitleCtx = nullptr;
    bool m_useHardware = false;
    bool m_hwOpened = false;
    AVBufferRef *m_hwDevice = nullptr;
    int m_loop = 0;
    bool m_thoroughProbe = false;
    OpenFailure m_openFailure = OpenFailure::None;  // the opening thread's
    int m_openError = 0;
    // abortOpen() may run on another thread than open(): each side writes
    // its own flag first and then looks at the other's.
    std::atomic<bool> m_abortOpen{false};
    std::atomic<VideoState *> m_opening{nullptr};
};

int open_media_input(VideoStateData *owner, VideoState *is);
void close_video_state(VideoStateData *owner, VideoState *is);
void close_component(VideoStateData *owner, VideoState *is, int streamIndex);
// FFmpeg's interrupt callback of the input: ends blocking I/O once the state
// is being closed or the current operation's deadline has passed.
int interrupt_check(void *state);
AVPixelFormat pick_hw_format(AVCodecContext *ctx, const AVPixelFormat *pix_fmts);

// Longest time an open and probe of an input may block (microseconds).
constexpr int64_t kOpenTimeoutUs = 10 * 1000000LL;
// How much of a live stream's other streams a quick probe reads while one
// is still missing (microseconds of stream time).
constexpr int64_t kLiveProbeUs = 500000;

// Opens is->source_url into a new format context (*out) with the state's
// interrupt callback and the open deadline, and reads its stream
// information. A live (RTMP) input is probed quickly, unless the state asks
// for a thorough probe: nginx-rtmp sends both codec headers with a viewer's
// first key frame, so the probe ends there, and the packets it read stay
// queued, that key frame becoming the first picture. Returns 0, or a
// negative error; *probeFailed tells that the input opened but its streams
// could not be told.
int open_and_probe(VideoState *is, AVFormatContext **out, bool *probeFailed);
// avformat_open_input for the player: an FLV input is read through a
// FlvInputGuard. *ic is a context made by avformat_alloc_context (with its
// interrupt callback set), freed on failure; close it with
// close_media_input.
int open_media_format(AVFormatContext **ic, const char *url, const AVInputFormat *format, AVDictionary **options);
// avformat_find_stream_info, its probing decoders held to the picture limit.
int find_stream_info_within_limit(AVFormatContext *ic);
// Closes a context that open_media_format (or open_and_probe) opened,
// together with the guard an FLV input is read through.
void close_media_input(AVFormatContext **ic);
// Closes only the connection of such a context, which is kept for its
// streams (a retired input); close_media_input frees it later.
void close_media_connection(AVFormatContext *ic);

// Largest picture the player decodes, in pixels. A header that declares
// more (broken or hostile) would have the decoders allocate gigabytes:
// such a video stream is refused, and the decoders drop larger pictures.
constexpr int kMaxPictureSide = 8192;
constexpr int64_t kMaxPicturePixels = int64_t(kMaxPictureSide) * kMaxPictureSide;
