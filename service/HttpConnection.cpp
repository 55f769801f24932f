#include "service/HttpConnection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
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
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::finish);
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

QHostAddress HttpConnection::peerAddress() const
{
    return m_socket ? m_socket->peerAddress() : QHostAddress();
}

void HttpConnection::onReadyRead()
{
    if (m_busy || m_finished || !m_socket)
        return;
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return;
    // Peek rather than read: an upgrade request must stay in the socket.
    const QByteArray data = m_socket->peek(qMin<qint64>(available, MaxHeaderBytes + MaxBodyBytes + 4));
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
        req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const int q = req.target.indexOf('?');
    req.path = QUrl::fromPercentEncoding(q < 0 ? req.target : req.target.left(q));
    req.query = QString::fromUtf8(q < 0 ? QByteArray() : req.target.mid(q + 1));
    req.peer = m_socket->peerAddress();

    if (req.isWebSocketUpgrade() && req.method == "GET") {
        m_busy = true;
        emit upgradeRequested(req);
        return;
    }

    if (!req.header("transfer-encoding").isEmpty()) {
        fail(501, "transfer encodings are not supported");
        return;
    }
    qint64 length = 0;
    if (req.headers.contains("content-length")) {
        bool ok = false;
        length = req.header("content-length").toLongLong(&ok);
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
    out += "\r\n";
    out += reply.body;
    m_socket->write(out);
    m_busy = false;
    if (reply.close) {
        m_finished = true;
        m_socket->disconnectFromHost();
        return;
    }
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
    if (m_socket)
        m_socket->abort();
}

QTcpSocket *HttpConnection::releaseSocket()
{
    QTcpSocket *socket = m_socket;
    if (socket) {
        socket->disconnect(this);
        socket->setParent(nullptr);
    }
    m_socket = nullptr;
    m_finished = true;
    emit finished();
    return socket;
}

void HttpConnection::finish()
{
    m_finished = true;
    emit finished();
}

} // namespace classroom
