#include "player/FlvInputGuard.h"

#include "player/NonBlockingFileInput.h"
#include "player/VideoState.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kContextBufferSize = 32768;
constexpr int kSourceChunk = 65536;
constexpr uint8_t kTagVideo = 9;
// Not a type the FLV demuxer reads: it skips the tag by its size.
constexpr uint8_t kTagSkipped = 0x1f;
constexpr int kCodecH263 = 2;
constexpr int kCodecH264 = 7;
// A sequence parameter set is a few dozen bytes; scaling lists make it at
// most a few hundred.
constexpr int kMaxSpsBytes = 4096;

uint32_t rb24(const uint8_t *p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
uint32_t rb32(const uint8_t *p) { return (rb24(p) << 8) | p[3]; }

bool startsWith(const char *s, const char *prefix) { return !std::strncmp(s, prefix, std::strlen(prefix)); }

// Reads bits MSB first; past the end it gives zeros and remembers it.
class BitReader
{
public:
    BitReader(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t bit = 0;
            if (m_pos < m_size * 8)
                bit = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1;
            else
                m_overread = true;
            ++m_pos;
            v = (v << 1) | bit;
        }
        return v;
    }
    // Exp-Golomb; a code longer than 32 bits is broken.
    uint64_t ue()
    {
        int zeros = 0;
        while (bits(1) == 0) {
            if (++zeros > 32 || m_overread) {
                m_overread = true;
                return 0;
            }
        }
        return ((uint64_t(1) << zeros) - 1) + bits(zeros);
    }
    int64_t se()
    {
        const uint64_t v = ue();
        return (v & 1) ? int64_t((v + 1) / 2) : -int64_t(v / 2);
    }
    bool overread() const { return m_overread; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_overread = false;
};

// Picture size that an H.264 sequence parameter set NAL unit declares (in
// coded macroblocks, before cropping), as FFmpeg's decoder would take it;
// false for any other unit and for one the decoder refuses (it ends at the
// first field out of range), which declares nothing.
bool h264SpsSize(const uint8_t *nal, size_t size, uint64_t *width, uint64_t *height)
{
    // The forbidden bit set: no NAL unit at all, the decoder skips it.
    if (size < 4 || (nal[0] & 0x80) || (nal[0] & 0x1f) != 7)
        return false;
    // Without the emulation prevention bytes.
    std::vector<uint8_t> rbsp;
    rbsp.reserve(std::min<size_t>(size, kMaxSpsBytes));
    int zeros = 0;
    for (size_t i = 1; i < size && rbsp.size() < size_t(kMaxSpsBytes); ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    BitReader r(rbsp.data(), rbsp.size());
    const uint32_t profile = r.bits(8);
    r.bits(16);  // constraint flags, level
    if (r.ue() > 31)  // parameter set id
        return false;
    static const uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144};
    if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles)) {
        const uint64_t chroma = r.ue();
        if (chroma > 3)
            return false;
        if (chroma == 3)
            r.bits(1);  // separate colour planes
        const uint64_t lumaDepth = r.ue();
        const uint64_t chromaDepth = r.ue();
        // 8 to 14 bits, the same for both.
        if (lumaDepth > 6 || chromaDepth != lumaDepth)
            return false;
        r.bits(1);  // lossless bypass
        if (r.bits(1)) {  // scaling matrices
            for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i) {
                if (!r.bits(1))
                    continue;
                int last = 8, next = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64) && !r.overread(); ++j) {
                    if (next != 0) {
                        const int64_t delta = r.se();
                        if (delta < -128 || delta > 127)
                            return false;
                        next = int((last + delta + 256) % 256);
                    }
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    if (r.ue() > 12)  // log2 of the largest frame number, - 4
        return false;
    const uint64_t pocType = r.ue();
    if (pocType == 0) {
        if (r.ue() > 12)  // log2 of the largest order count, - 4
            return false;
    } else if (pocType == 1) {
        r.bits(1);
        r.se();
        r.se();
        const uint64_t cycle = r.ue();
        if (cycle > 255)
            return false;
        for (uint64_t i = 0; i < cycle && !r.overread(); ++i)
            r.se();
    } else if (pocType > 2) {
        return false;
    }
    if (r.ue() > 16)  // reference frames
        return false;
    r.bits(1);  // gaps allowed
    const uint64_t mbWidth = r.ue() + 1;
    const uint64_t mapHeight = r.ue() + 1;
    const bool framesOnly = r.bits(1);
    if (r.overread())
        return false;
    const uint64_t w = mbWidth * 16;
    const uint64_t h = mapHeight * 16 * (framesOnly ? 1 : 2);
    // The decoder's own image size check refuses pictures whose padded
    // size overflows (about 2^28 pixels): those cannot take any memory.
    if ((w + 128) * (h + 128) >= uint64_t(INT32_MAX / 8))
        return false;
    *width = w;
    *height = h;
    return true;
}

// Calls fn(unit, size) for each NAL unit of an Annex B stream: from after a
// start code up to the next one (or the end).
template <typename Fn>
void forEachStartCodeUnit(const uint8_t *p, size_t n, Fn fn)
{
    size_t begin = 0;
    bool inUnit = false;
    for (size_t at = 0; at + 3 <= n;) {
        if (p[at] == 0 && p[at + 1] == 0 && (p[at + 2] == 1 || p[at + 2] == 0)) {
            if (inUnit && at > begin)
                fn(p + begin, at - begin);
            inUnit = false;
            if (p[at + 2] == 1) {
                at += 3;
                begin = at;
                inUnit = true;
            } else {
                ++at;
            }
            continue;
        }
        ++at;
    }
    if (inUnit && n > begin)
        fn(p + begin, n - begin);
}

} // namespace

bool FlvInputGuard::applies(const char *url)
{
    if (!url)
        return false;
    // RTMP carries FLV.
    if (is_realtime_url(url))
        return true;
    if (startsWith(url, "http://") || startsWith(url, "https://")) {
        const char *end = url + std::strcspn(url, "?#");
        return end - url >= 4 && !qstrnicmp(end - 4, ".flv", 4);
    }
    // A regular local file: its first bytes tell.
    char magic[3] = {};
    return read_regular_file_head(url, magic, sizeof(magic)) == sizeof(magic) && !std::memcmp(magic, "FLV", 3);
}

FlvInputGuard::FlvInputGuard() = default;

std::unique_ptr<FlvInputGuard> FlvInputGuard::open(const char *url, const AVIOInterruptCB *interrupt,
                                                   AVDictionary **options, int64_t maxPixels, int *error)
{
    std::unique_ptr<FlvInputGuard> guard(new FlvInputGuard);
    guard->m_maxPixels = maxPixels;
    *error = avio_open2(&guard->m_source, url, AVIO_FLAG_READ, interrupt, options);
    if (*error < 0 || !guard->makeContext(error))
        return nullptr;
    return guard;
}

std::unique_ptr<FlvInputGuard> FlvInputGuard::over(std::unique_ptr<NonBlockingFileInput> source, int64_t maxPixels,
                                                   int *error)
{
    std::unique_ptr<FlvInputGuard> guard(new FlvInputGuard);
    guard->m_maxPixels = maxPixels;
    guard->m_source = source->context();
    guard->m_ownedInput = std::move(source);
    if (!guard->makeContext(error))
        return nullptr;
    return guard;
}

bool FlvInputGuard::makeContext(int *error)
{
    auto *buffer = static_cast<unsigned char *>(av_malloc(kContextBufferSize));
    const bool seekable = m_source->seekable & AVIO_SEEKABLE_NORMAL;
    m_context = buffer ? avio_alloc_context(buffer, kContextBufferSize, 0, this, &FlvInputGuard::readPacket, nullptr,
                                            seekable ? &FlvInputGuard::seek : nullptr)
                       : nullptr;
    if (!m_context) {
        av_free(buffer);
        *error = AVERROR(ENOMEM);
        return false;
    }
    m_context->seekable = m_source->seekable;
    // A live input's pause (RTMP tells the server) and seek by time.
    m_context->read_pause = &FlvInputGuard::readPause;
    m_context->read_seek = &FlvInputGuard::readSeek;
    return true;
}

FlvInputGuard::~FlvInputGuard()
{
    if (m_context) {
        av_freep(&m_context->buffer);
        avio_context_free(&m_context);
    }
    closeSource();
}

void FlvInputGuard::closeSource()
{
    if (m_ownedInput) {
        m_ownedInput.reset();
        m_source = nullptr;
    } else {
        avio_closep(&m_source);
    }
}

int FlvInputGuard::readPacket(void *opaque, uint8_t *buf, int size)
{
    return static_cast<FlvInputGuard *>(opaque)->read(buf, size);
}

int64_t FlvInputGuard::seek(void *opaque, int64_t offset, int whence)
{
    return static_cast<FlvInputGuard *>(opaque)->seekTo(offset, whence);
}

int FlvInputGuard::readPause(void *opaque, int pause)
{
    auto *guard = static_cast<FlvInputGuard *>(opaque);
    return guard->m_source ? avio_pause(guard->m_source, pause) : AVERROR(ENOSYS);
}

int64_t FlvInputGuard::readSeek(void *opaque, int streamIndex, int64_t timestamp, int flags)
{
    auto *guard = static_cast<FlvInputGuard *>(opaque);
    if (!guard->m_source)
        return AVERROR(ENOSYS);
    const int64_t ret = avio_seek_time(guard->m_source, streamIndex, timestamp, flags);
    if (ret >= 0) {
        // The connection goes on from somewhere unknown: unchecked from here.
        guard->m_buffer.clear();
        guard->m_consumed = 0;
        guard->m_sourceEnded = false;
        guard->m_isFlv = false;
    }
    return ret;
}

int FlvInputGuard::read(uint8_t *buf, int size)
{
    for (;;) {
        const int64_t position = m_bufferStart + int64_t(m_consumed);
        const int64_t end = m_bufferStart + int64_t(m_buffer.size());
        // Up to the frontier while reading what was inspected; all of it
        // when not FLV, past the frontier (after a seek) or at the end.
        int64_t limit = end;
        if (m_isFlv && !m_sourceEnded && position <= m_frontier)
            limit = std::min(end, m_frontier);
        if (limit > position) {
            const int n = int(std::min<int64_t>(size, limit - position));
            std::memcpy(buf, m_buffer.data() + m_consumed, size_t(n));
            m_consumed += size_t(n);
            if (m_consumed == m_buffer.size()) {
                m_bufferStart += int64_t(m_buffer.size());
                m_buffer.clear();
                m_consumed = 0;
            }
            return n;
        }
        if (!m_source)
            return AVERROR_EOF;
        if (m_sourceEnded) {
            // Told once; a reader that reads on asks the connection again.
            m_sourceEnded = false;
            return AVERROR_EOF;
        }
        // What the reader cleared on its context (a live input that is read
        // on after a time-out or an end) is cleared on the connection too.
        m_source->eof_reached = 0;
        m_source->error = 0;
        if (m_consumed > 0) {
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(m_consumed));
            m_bufferStart += int64_t(m_consumed);
            m_consumed = 0;
        }
        const size_t old = m_buffer.size();
        m_buffer.resize(old + kSourceChunk);
        const int got = avio_read_partial(m_source, m_buffer.data() + old, kSourceChunk);
        m_buffer.resize(old + size_t(std::max(got, 0)));
        if (got == AVERROR_EOF || got == 0) {
            // The last tag may be cut short: judged on what arrived.
            inspect(true);
            m_sourceEnded = true;
            if (m_buffer.empty())
                return AVERROR_EOF;
            continue;
        }
        if (got < 0)
            return got;
        patch(m_bufferStart + int64_t(old), m_bufferStart + int64_t(m_buffer.size()));
        inspect(false);
    }
}

int64_t FlvInputGuard::seekTo(int64_t offset, int whence)
{
    if (!m_source)
        return AVERROR(EIO);
    if (whence == AVSEEK_SIZE)
        return avio_size(m_source);
    if ((whence & ~AVSEEK_FORCE) != SEEK_SET)
        return AVERROR(EINVAL);
    const int64_t ret = avio_seek(m_source, offset, SEEK_SET);
    if (ret < 0)
        return ret;
    m_buffer.clear();
    m_consumed = 0;
    m_bufferStart = offset;
    m_sourceEnded = false;
    return offset;
}

void FlvInputGuard::inspect(bool atEnd)
{
    if (!m_isFlv)
        return;
    const uint8_t *data = m_buffer.data();
    const int64_t size = int64_t(m_buffer.size());
    if (!m_headerSeen) {
        if (m_bufferStart != 0 || (size >= 3 && std::memcmp(data, "FLV", 3)) || (size < 9 && atEnd)) {
            m_isFlv = false;
            return;
        }
        if (size < 9)
            return;
        m_headerSeen = true;
        // The header's own length, then the first tag's "previous size".
        m_frontier = int64_t(rb32(data + 5)) + 4;
    }
    for (;;) {
        const int64_t at = m_frontier - m_bufferStart;
        // Past the frontier (after a seek) nothing is walked.
        if (at < 0 || at >= size)
            return;
        if (at + 11 > size) {
            if (atEnd)
                m_frontier = m_bufferStart + size;
            return;
        }
        const int64_t bodySize = rb24(data + at + 1);
        const int64_t arrived = std::min(bodySize, size - at - 11);
        if (arrived < bodySize && !atEnd)
            return;
        if ((data[at] & 0x1f) == kTagVideo) {
            if (m_videoRefused || overLimit(data + at + 11, int(arrived)))
                refuse(m_frontier);
        }
        m_frontier += 11 + bodySize + 4;
    }
}

bool FlvInputGuard::overLimit(const uint8_t *body, int length)
{
    if (length < 1)
        return false;
    const int codec = body[0] & 0x0f;
    uint64_t width = 0, height = 0;
    auto judge = [&](uint64_t w, uint64_t h) {
        // Sides of 2^24 and more are refused alike; the product stays exact.
        w = std::min<uint64_t>(w, 1u << 24);
        h = std::min<uint64_t>(h, 1u << 24);
        if (w * h > uint64_t(m_maxPixels) && w * h > width * height) {
            width = w;
            height = h;
        }
    };
    if (codec == kCodecH264 && length > 5) {
        const uint8_t *p = body + 5;
        const size_t n = size_t(length - 5);
        uint64_t w = 0, h = 0;
        auto sps = [&](const uint8_t *unit, size_t size) {
            if (h264SpsSize(unit, size, &w, &h))
                judge(w, h);
        };
        if (body[1] == 0) {
            // The codec header: an avcC record says the frames' units are
            // prefixed by their length (and how long that is) and holds the
            // parameter sets; any other header is an Annex B stream, and so
            // are the frames after it, as the decoder then takes them.
            m_lengthPrefixed = n >= 6 && p[0] == 1;
            if (m_lengthPrefixed) {
                m_lengthSize = (p[4] & 3) + 1;
                size_t at = 6;
                for (int i = 0, count = p[5] & 0x1f; i < count && at + 2 <= n; ++i) {
                    const size_t unit = (size_t(p[at]) << 8) | p[at + 1];
                    at += 2;
                    sps(p + at, std::min(unit, n - at));
                    at += unit;
                }
            } else {
                forEachStartCodeUnit(p, n, sps);
            }
        } else if (m_lengthPrefixed) {
            // Walked by their lengths only: a slice's length prefix may well
            // read 00 00 01 and a parameter set's header, but it is none.
            for (size_t at = 0; at + size_t(m_lengthSize) <= n;) {
                size_t unit = 0;
                for (int i = 0; i < m_lengthSize; ++i)
                    unit = (unit << 8) | p[at + size_t(i)];
                at += size_t(m_lengthSize);
                if (unit > n - at)
                    unit = n - at;
                sps(p + at, unit);
                at += unit;
                if (unit == 0)
                    break;
            }
        } else {
            // No codec header (yet): the decoder takes start codes.
            forEachStartCodeUnit(p, n, sps);
        }
    } else if (codec == kCodecH263 && length > 1) {
        // Sorenson H.263: every picture's header gives its size.
        BitReader r(body + 1, size_t(length - 1));
        if (r.bits(17) == 1 && r.bits(5) <= 1) {
            r.bits(8);  // temporal reference
            const uint32_t format = r.bits(3);
            const int sizeBits = format == 0 ? 8 : format == 1 ? 16 : 0;
            if (sizeBits) {
                const uint32_t w = r.bits(sizeBits);
                judge(w, r.bits(sizeBits));
            }
        }
    }
    if (!width)
        return false;
    m_refusedWidth = width;
    m_refusedHeight = height;
    return true;
}

void FlvInputGuard::refuse(int64_t tagPosition)
{
    if (!m_videoRefused) {
        m_videoRefused = true;
        const int side = int(std::sqrt(double(m_maxPixels)) + 0.5);
        qWarning("Video refused: its %llux%llu pictures are larger than the limit of %dx%d pixels",
                 static_cast<unsigned long long>(m_refusedWidth), static_cast<unsigned long long>(m_refusedHeight),
                 side, side);
    }
    ++m_refusedTags;
    m_refused.insert(tagPosition);
    patch(tagPosition, tagPosition + 1);
}

void FlvInputGuard::patch(int64_t from, int64_t to)
{
    from = std::max(from, m_bufferStart);
    to = std::min(to, m_bufferStart + int64_t(m_buffer.size()));
    for (auto it = m_refused.lower_bound(from); it != m_refused.end() && *it < to; ++it)
        m_buffer[size_t(*it - m_bufferStart)] = kTagSkipped;
}
