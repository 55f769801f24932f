#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QString>

namespace classroom {

// The key by which per-peer limits count a peer: its address, with an
// IPv4 address mapped into IPv6 taken as the IPv4 address.
inline QString peerKey(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

// One parsed HTTP/1.x request. Header names are stored lower-case; a repeated
// header keeps its last value (Content-Length may not repeat).
struct HttpRequest
{
    QByteArray method;
    QByteArray target;  // as sent: path and query, still percent-encoded
    QString path;       // percent-decoded path without the query
    QString query;      // raw query text without "?"
    QByteArray version; // "HTTP/1.1"
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
    QHostAddress peer;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }

    bool keepAlive() const
    {
        const QByteArray conn = header("connection").toLower();
        if (version == "HTTP/1.0")
            return conn.contains("keep-alive");
        return !conn.contains("close");
    }

    bool isWebSocketUpgrade() const
    {
        return header("upgrade").trimmed().toLower() == "websocket";
    }

    // The token of an "Authorization: Bearer <token>" header, empty otherwise.
    QByteArray bearerToken() const
    {
        const QByteArray auth = header("authorization").trimmed();
        if (auth.size() <= 7 || qstrnicmp(auth.constData(), "bearer ", 7) != 0)
            return QByteArray();
        return auth.mid(7).trimmed();
    }
};

// What a handler answers. Replies are written with Content-Length; close
// asks for the connection to end after this reply.
struct HttpReply
{
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray headers;  // further header lines, each ending in CRLF
    QByteArray body;
    bool close = false;
};

} // namespace classroom
