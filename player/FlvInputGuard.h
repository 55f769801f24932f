#pragma once

extern "C" {
#include <libavformat/avio.h>
}

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

struct AVDictionary;
class NonBlockingFileInput;

// Reads an FLV input (a file, an RTMP stream, HTTP-FLV) for the demuxer and
// keeps video whose pictures exceed a pixel limit from reaching any decoder.
//
// Why here: FFmpeg (5.1 and later) creates an FLV input's streams while it
// probes, and decodes their first pictures with decoders that get none of
// the caller's options, so the decoders' own max_pixels cannot hold them; a
// few kB whose H.264 parameter set declares 16000x16000 pictures then take
// over a gigabyte before the player sees a stream. The guard sits between
// the connection and the demuxer: it hands on whole FLV tags only, and
// before it does it reads the picture size that a video tag declares (the
// H.264 sequence parameter sets of the codec header and of the frames, as
// length-prefixed NAL units when the codec header says so, start-code ones
// otherwise, and only those the decoder itself would take; the Sorenson
// H.263 picture header). From the first tag over the limit on, every video tag is turned
// into a tag type the demuxer skips (sizes kept, so positions and the tag
// chain stay valid): the input plays as if it had no video. Other codecs of
// FLV cannot declare more than 4095x4095. Bytes reached by a seek beyond
// what was inspected go through as they are: after the probe the player's
// own decoders carry the limit.
//
// Threads: used by one thread at a time (the one opening the input, then its
// read thread), as FFmpeg uses an AVIOContext; no locks.
class FlvInputGuard
{
public:
    // Whether url is read through a guard: an RTMP URL, an HTTP(S) URL whose
    // path ends in ".flv", or a local file that begins with the FLV
    // signature. Other inputs keep FFmpeg's own I/O.
    static bool applies(const char *url);

    // Opens url with avio_open2 (interrupt callback and protocol options as
    // given; the options it used are taken out of *options). Null with
    // *error set when the connection cannot be opened.
    static std::unique_ptr<FlvInputGuard> open(const char *url, const AVIOInterruptCB *interrupt,
                                               AVDictionary **options, int64_t maxPixels, int *error);
    // Reads through the guard what `source` reads (a FIFO, say, which may
    // carry FLV or anything else: what is not FLV goes through as it is).
    // The guard owns the source from here.
    static std::unique_ptr<FlvInputGuard> over(std::unique_ptr<NonBlockingFileInput> source, int64_t maxPixels,
                                               int *error);
    ~FlvInputGuard();
    FlvInputGuard(const FlvInputGuard &) = delete;
    FlvInputGuard &operator=(const FlvInputGuard &) = delete;

    // The context the demuxer reads (AVFormatContext::pb). Owned here.
    AVIOContext *context() const { return m_context; }
    // Closes the connection (a retired input); later reads end the input.
    void closeSource();
    // Video tags turned into skipped ones so far.
    int refusedTags() const { return m_refusedTags; }

private:
    FlvInputGuard();
    // Builds the context the demuxer reads, over m_source.
    bool makeContext(int *error);
    static int readPacket(void *opaque, uint8_t *buf, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);
    static int readPause(void *opaque, int pause);
    static int64_t readSeek(void *opaque, int streamIndex, int64_t timestamp, int flags);
    int read(uint8_t *buf, int size);
    int64_t seekTo(int64_t offset, int whence);
    // Walks the complete tags past the frontier; at the end of the input
    // the last, incomplete one is judged on what arrived of it.
    void inspect(bool atEnd);
    bool overLimit(const uint8_t *body, int length);
    void refuse(int64_t tagPosition);
    void patch(int64_t from, int64_t to);

    AVIOContext *m_source = nullptr;  // opened by open(), or the owned input's
    std::unique_ptr<NonBlockingFileInput> m_ownedInput;
    AVIOContext *m_context = nullptr;
    int64_t m_maxPixels = 0;

    // Bytes read from the source and not yet handed on: positions
    // [m_bufferStart, m_bufferStart + m_buffer.size()) of the input.
    // The first m_consumed of them were handed on already.
    std::vector<uint8_t> m_buffer;
    int64_t m_bufferStart = 0;
    size_t m_consumed = 0;
    // The connection ended: what is held goes out as it is.
    bool m_sourceEnded = false;
    // Everything before the frontier has been inspected (or lies outside
    // any tag); the frontier is the position of the next tag. Reading
    // beyond it after a seek goes unchecked until a seek comes back.
    bool m_headerSeen = false;
    bool m_isFlv = true;
    int64_t m_frontier = 0;
    // Whether the H.264 frames carry length-prefixed NAL units (their codec
    // header was an avcC record) and how long the prefixes are; until a
    // codec header comes the decoder takes start codes.
    bool m_lengthPrefixed = false;
    int m_lengthSize = 4;
    bool m_videoRefused = false;
    uint64_t m_refusedWidth = 0;
    uint64_t m_refusedHeight = 0;
    int m_refusedTags = 0;
    // Positions of the refused tags' type bytes, patched again when a seek
    // reads them anew.
    std::set<int64_t> m_refused;
};
