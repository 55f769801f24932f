#include "service/HttpConnection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace classroom {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, int requestTimeoutMs, QObject *parent)
    : QObject(parent),
      m_socket(socket),
      m_timer(new QTimer(this)),
      m_peer(socket->peerAddress()),
      m_requestTimeoutMs(requestTimeoutMs)
{
    socket->setParent(this);
    // Requests are peeked whole from the socket's buffer: it must hold the
    // largest one, and no more, or a peer that is not served would fill it
    // without bound.
    socket->setReadBufferSize(MaxBufferedInputBytes);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::finish);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_socket && m_socket->bytesAvailable() > 0)
            onReadyRead();
    });
    m_timer->start(m_requestTimeoutMs);
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void HttpConnection::onTimeout()
{
    if (!m_socket || m_busy)
        return;
    if (m_finished || repliesBackedUp()) {
        // The peer did not take in time what was written to it (a closing
        // reply, or replies past the bound): a 408 would only wait behind.
        m_socket->abort();
        finish();
        return;
    }
    if (m_socket->bytesAvailable() > 0 || m_headRead) {
        fail(408, "request timed out");
        return;
    }
    // An idle connection that sent nothing goes quietly.
    m_socket->abort();
    finish();
}

void HttpConnection::onReadyRead()
{
    if (m_busy || m_finished || !m_socket)
        return;
    // A client that sends requests but does not read the replies is not
    // served further until it does (or its request times out); what it sends
    // meanwhile fills the socket's bounded buffer, and then stays in TCP.
    if (repliesBackedUp())
        return;
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return;
    // Peek: a request leaves the socket only once it is complete.
    const QByteArray data = m_socket->peek(qMin(available, MaxBufferedInputBytes));
    const int headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (data.size() > MaxHeaderBytes)
            fail(431, "request head too large");
        return;
    }
    if (headEnd > MaxHeaderBytes) {
        fail(431, "request head too large");
        return;
    }
    if (!m_headRead) {
        m_headRead = true;
        m_timer->start(m_requestTimeoutMs);  // the body gets the same time again
    }

    HttpRequest req;
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    const QList<QByteArray> parts = lines.value(0).trimmed().split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/')
        || !(parts[2] == "HTTP/1.1" || parts[2] == "HTTP/1.0")) {
        fail(400, "malformed request line");
        return;
    }
    req.method = parts[0];
    req.target = parts[1];
    req.version = parts[2];
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(':');
        if (colon <= 0) {
            fail(400, "malformed header line");
            return;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        // Two lengths would let two parsers read two different requests.
        if (name == "content-length" && req.headers.contains(name)) {
            fail(400, "repeated Content-Length");
            return;
        }
        req.headers.insert(name, line.mid(colon + 1).trimmed());
    }
    const int q = req.target.indexOf('?');
    req.path = QUrl::fromPercentEncoding(q < 0 ? req.target : req.target.left(q));
    req.query = QString::fromUtf8(q < 0 ? QByteArray() : req.target.mid(q + 1));
    req.peer = m_socket->peerAddress();

    if (req.isWebSocketUpgrade() && req.method == "GET") {
        m_socket->read(headEnd + 4);
        m_busy = true;
        m_timer->stop();
        emit upgradeRequested(req);
        return;
    }

    if (!req.header("transfer-encoding").isEmpty()) {
        fail(501, "transfer encodings are not supported");
        return;
    }
    qint64 length = 0;
    if (req.headers.contains("content-length")) {
        const QByteArray text = req.header("content-length");
        bool ok = !text.isEmpty();
        for (const char c : text)
            ok = ok && c >= '0' && c <= '9';
        length = ok ? text.toLongLong(&ok) : -1;
        if (!ok || length < 0) {
            fail(400, "bad Content-Length");
            return;
        }
        if (length > MaxBodyBytes) {
            fail(413, "request body too large");
            return;
        }
    }
    const qint64 total = headEnd + 4 + length;
    if (data.size() < total) {
        // The rest of the body has not arrived yet; a client that asked
        // first (curl does for larger bodies) is told to go on.
        if (!m_continueSent && req.header("expect").toLower() == "100-continue") {
            m_continueSent = true;
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return;
    }
    m_continueSent = false;
    m_headRead = false;
    m_timer->stop();  // no time-out while the service answers
    m_socket->read(headEnd + 4);
    req.body = m_socket->read(length);
    m_busy = true;
    emit requestReady(req);
}

void HttpConnection::sendReply(const HttpReply &reply)
{
    if (!m_socket || m_finished)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += reply.close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += reply.headers;
    out += "\r\n";
    out += reply.body;
    m_socket->write(out);
    m_busy = false;
    m_headRead = false;
    if (reply.close) {
        m_finished = true;
        m_timer->start(m_requestTimeoutMs);  // for the peer to take the reply
        m_socket->disconnectFromHost();
        return;
    }
    m_timer->start(m_requestTimeoutMs);  // idle until the next request
    // The client may have sent its next request while this one was answered.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

void HttpConnection::fail(int status, const QByteArray &reason)
{
    HttpReply reply;
    reply.status = status;
    reply.body = QJsonDocument(QJsonObject{{QStringLiteral("code"), status},
                                           {QStringLiteral("msg"), QString::fromLatin1(reason)},
                                           {QStringLiteral("data"), QJsonValue()}})
                     .toJson(QJsonDocument::Compact);
    reply.close = true;
    emit badRequest(reason, status);
    sendReply(reply);
}

void HttpConnection::abort()
{
    m_finished = true;
    m_timer->stop();
    if (m_socket)
        m_socket->abort();
}

bool HttpConnection::repliesBackedUp() const
{
    return m_socket->bytesToWrite() > MaxPendingReplyBytes;
}

qint64 HttpConnection::bufferedInputBytes() const
{
    return m_socket ? m_socket->bytesAvailable() : 0;
}

QTcpSocket *HttpConnection::releaseSocket()
{
    QTcpSocket *socket = m_socket;
    if (socket) {
        socket->disconnect(this);
        socket->setParent(nullptr);
    }
    m_socket = nullptr;
    finish();
    return socket;
}

void HttpConnection::finish()
{
    m_finished = true;
    m_timer->stop();
    if (m_finishedEmitted)
        return;
    m_finishedEmitted = true;
    emit finished();
}

} // namespace classroom
