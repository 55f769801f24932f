#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QNetworkReply;

// Reads the body of one reply as it arrives, undoes its gzip or deflate
// content encoding, and stops at a size limit that applies both to the bytes
// on the wire and to the inflated body, so that neither a huge reply nor a
// small compressed one that inflates to gigabytes can take more than about
// the limit in memory.
//
// The request must carry its own Accept-Encoding header (see RequestClient):
// Qt then hands over the body as sent, and the inflating happens here, where
// it can be stopped.
//
// Thread: the reply's thread only (the request's pool thread); read() is
// connected to the reply's readyRead and called once more when it has
// finished.
class ReplyBodyReader
{
public:
    enum class Failure {
        None,
        TooLarge,            // more than the limit on the wire or inflated
        UnsupportedEncoding, // a content encoding other than gzip or deflate
        CorruptData,         // compressed data that does not inflate
    };

    ReplyBodyReader(QNetworkReply *reply, qint64 limit);
    ~ReplyBodyReader();

    ReplyBodyReader(const ReplyBodyReader &) = delete;
    ReplyBodyReader &operator=(const ReplyBodyReader &) = delete;

    // Takes what the reply has; after a failure it reads and keeps nothing
    // more (the caller aborts the reply).
    void read();

    Failure failure() const { return m_failure; }
    QByteArray body() const { return m_body; }
    qint64 limit() const { return m_limit; }

private:
    class Inflater;

    void start();
    void take(const QByteArray &chunk);
    void fail(Failure failure);

    QNetworkReply *m_reply;
    const qint64 m_limit;
    bool m_started = false;
    std::unique_ptr<Inflater> m_inflater;  // null for a body sent as is
    qint64 m_wireBytes = 0;
    QByteArray m_body;
    Failure m_failure = Failure::None;
};
