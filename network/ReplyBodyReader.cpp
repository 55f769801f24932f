#include "network/ReplyBodyReader.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <zlib.h>

namespace {

// What one call takes from the reply, and what one inflate step writes.
constexpr qint64 ChunkBytes = 64 * 1024;

} // namespace

// One zlib inflate stream over the body: gzip, or "deflate" in either of the
// forms servers send (zlib-wrapped as the standard says, or raw).
class ReplyBodyReader::Inflater
{
public:
    enum Result { Ok, Overflow, Corrupt };

    explicit Inflater(bool gzip)
        : m_gzip(gzip)
    {
    }
    ~Inflater()
    {
        if (m_open)
            inflateEnd(&m_stream);
    }

    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Inflates input onto out, which never grows past limit.
    Result inflate(const QByteArray &input, QByteArray &out, qint64 limit)
    {
        if (m_ended)
            return Ok;  // anything after the end of the stream is ignored
        QByteArray data = input;
        if (!m_open) {
            // Raw or zlib-wrapped deflate shows in the first two bytes.
            m_header += input;
            if (!m_gzip && m_header.size() < 2)
                return Ok;
            if (!open())
                return Corrupt;
            data = m_header;
            m_header.clear();
        }
        m_stream.next_in = reinterpret_cast<Bytef *>(data.data());
        m_stream.avail_in = uInt(data.size());
        QByteArray chunk(int(ChunkBytes), Qt::Uninitialized);
        for (;;) {
            m_stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
            m_stream.avail_out = uInt(chunk.size());
            const int ret = ::inflate(&m_stream, Z_NO_FLUSH);
            if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR)
                return Corrupt;
            const qint64 produced = chunk.size() - qint64(m_stream.avail_out);
            if (out.size() + produced > limit)
                return Overflow;
            out.append(chunk.constData(), int(produced));
            if (ret == Z_STREAM_END) {
                m_ended = true;
                return Ok;
            }
            // All input taken and nothing more held back, or no progress.
            if ((m_stream.avail_in == 0 && m_stream.avail_out != 0) || ret == Z_BUF_ERROR)
                return Ok;
        }
    }

private:
    bool open()
    {
        int windowBits = 15 + 16;  // gzip
        if (!m_gzip) {
            const auto b0 = quint8(m_header.at(0));
            const auto b1 = quint8(m_header.at(1));
            const bool zlibWrapped = (b0 & 0x0f) == Z_DEFLATED && ((b0 << 8) | b1) % 31 == 0;
            windowBits = zlibWrapped ? 15 : -15;
        }
        m_open = inflateInit2(&m_stream, windowBits) == Z_OK;
        return m_open;
    }

    z_stream m_stream{};
    const bool m_gzip;
    bool m_open = false;
    bool m_ended = false;
    QByteArray m_header;  // deflate bytes held until the form is known
};

ReplyBodyReader::ReplyBodyReader(QNetworkReply *reply, qint64 limit)
    : m_reply(reply)
    , m_limit(limit)
{
}

ReplyBodyReader::~ReplyBodyReader() = default;

void ReplyBodyReader::start()
{
    m_started = true;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limit) {
        fail(Failure::TooLarge);
        return;
    }
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (encoding == "gzip" || encoding == "x-gzip")
        m_inflater = std::make_unique<Inflater>(true);
    else if (encoding == "deflate")
        m_inflater = std::make_unique<Inflater>(false);
    else if (!encoding.isEmpty() && encoding != "identity")
        fail(Failure::UnsupportedEncoding);
}

void ReplyBodyReader::read()
{
    if (!m_started && m_failure == Failure::None) {
        // Headers are known from the first metaDataChanged or readyRead on.
        if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
            || m_reply->bytesAvailable() > 0 || m_reply->isFinished())
            start();
    }
    while (m_failure == Failure::None && m_reply->bytesAvailable() > 0)
        take(m_reply->read(ChunkBytes));
}

void ReplyBodyReader::take(const QByteArray &chunk)
{
    m_wireBytes += chunk.size();
    if (m_wireBytes > m_limit) {
        fail(Failure::TooLarge);
        return;
    }
    if (!m_inflater) {
        m_body.append(chunk);
        return;
    }
    switch (m_inflater->inflate(chunk, m_body, m_limit)) {
    case Inflater::Ok:
        break;
    case Inflater::Overflow:
        fail(Failure::TooLarge);
        break;
    case Inflater::Corrupt:
        fail(Failure::CorruptData);
        break;
    }
}

void ReplyBodyReader::fail(Failure failure)
{
    m_failure = failure;
    m_inflater.reset();
    m_body = QByteArray();  // what was read is no use, and may be large
}
