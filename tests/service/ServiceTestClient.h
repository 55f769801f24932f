#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebSocket>

#include <memory>

// Plain Qt clients for the service tests (the project's own client is tested
// elsewhere): blocking helpers that wait on signals with a deadline.
struct HttpResult
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QJsonObject json;  // the envelope, when the body is a JSON object

    int code() const { return json.value(QStringLiteral("code")).toInt(-1); }
    QJsonValue data() const { return json.value(QStringLiteral("data")); }
};

inline HttpResult httpRequest(QNetworkAccessManager &nam, const QByteArray &method, const QString &url,
                              const QByteArray &body = QByteArray(), const QByteArray &token = QByteArray(),
                              const QByteArray &contentType = "application/json")
{
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    HttpResult result;
    if (!reply->isFinished() && !finished.wait(10000)) {
        reply->abort();
        delete reply;
        return result;
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = reply->readAll();
    result.json = QJsonDocument::fromJson(result.body).object();
    delete reply;
    return result;
}

// Opens a chat socket with an optional bearer token; returns it connected or null.
inline std::unique_ptr<QWebSocket> openChat(const QUrl &url, const QByteArray &token)
{
    auto socket = std::make_unique<QWebSocket>();
    QNetworkRequest req(url);
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token);
    QSignalSpy connected(socket.get(), &QWebSocket::connected);
    QSignalSpy disconnected(socket.get(), &QWebSocket::disconnected);
    socket->open(req);
    for (int i = 0; i < 100 && connected.isEmpty() && disconnected.isEmpty(); ++i)
        connected.wait(100);
    if (connected.isEmpty())
        return nullptr;
    return socket;
}

// Connects a TCP socket to the service on loopback, from the given local
// address of the loopback range (127.0.0.2 is another peer) when not null.
inline bool connectFrom(QTcpSocket &socket, quint16 port, const QHostAddress &from = QHostAddress(),
                        int timeoutMs = 5000)
{
    if (!from.isNull() && !socket.bind(from))
        return false;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(timeoutMs);
}

// Sends raw bytes on a fresh TCP connection and returns what came back until
// the service closed the connection (or the deadline passed).
inline QByteArray rawExchange(quint16 port, const QByteArray &bytes, int timeoutMs = 5000,
                              const QHostAddress &from = QHostAddress())
{
    QTcpSocket socket;
    if (!from.isNull() && !socket.bind(from))
        return QByteArray();
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return QByteArray();
    socket.write(bytes);
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        if (socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            out += socket.readAll();
    }
    out += socket.readAll();
    return out;
}

// A WebSocket opening request for a chat room, with the given key and token.
inline QByteArray chatOpening(const QString &path, const QByteArray &token,
                              const QByteArray &key = "dGhlIHNhbXBsZSBub25jZQ==", const QByteArray &version = "13")
{
    QByteArray request = "GET " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: " + key + "\r\n"
                         "Sec-WebSocket-Version: " + version + "\r\n";
    if (!token.isEmpty())
        request += "Authorization: Bearer " + token + "\r\n";
    return request + "\r\n";
}

// A client frame as the bytes go on the wire; masked with a fixed key unless told not to.
inline QByteArray clientFrame(quint8 firstByte, const QByteArray &payload, bool masked = true)
{
    QByteArray frame;
    frame.append(char(firstByte));
    const char maskBit = masked ? char(0x80) : char(0);
    if (payload.size() <= 125) {
        frame.append(char(maskBit | payload.size()));
    } else {
        frame.append(char(maskBit | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xFF));
    }
    const QByteArray mask = "\x12\x34\x56\x78";
    if (masked)
        frame += mask;
    for (int i = 0; i < payload.size(); ++i)
        frame.append(masked ? char(payload[i] ^ mask[i % 4]) : payload[i]);
    return frame;
}

// Reads the service's frames from a raw socket whose 101 head has been read,
// until a close frame comes, the connection ends or the deadline passes.
// Returns the close code (0 when no close frame came); the payloads of text
// frames go to texts.
inline int readUntilClosed(QTcpSocket &socket, QStringList *texts = nullptr, int timeoutMs = 10000)
{
    QByteArray in;
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        in += socket.readAll();
        int pos = 0;
        while (in.size() - pos >= 2) {
            const auto *p = reinterpret_cast<const uchar *>(in.constData() + pos);
            int length = p[1] & 0x7F;
            int header = 2;
            if (length == 126) {
                if (in.size() - pos < 4)
                    break;
                length = (p[2] << 8) | p[3];
                header = 4;
            } else if (length == 127) {
                if (in.size() - pos < 10)
                    break;
                length = int((quint64(p[6]) << 24) | (quint64(p[7]) << 16) | (quint64(p[8]) << 8) | p[9]);
                header = 10;
            }
            if (in.size() - pos < header + length)
                break;
            const QByteArray payload = in.mid(pos + header, length);
            pos += header + length;
            if ((p[0] & 0x0F) == 0x8)
                return payload.size() >= 2 ? (uchar(payload[0]) << 8) | uchar(payload[1]) : 1005;
            if ((p[0] & 0x0F) == 0x1 && texts)
                texts->append(QString::fromUtf8(payload));
        }
        in.remove(0, pos);
        if (deadline.hasExpired() || socket.state() != QAbstractSocket::ConnectedState)
            return 0;
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
}
