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

// Sends raw bytes on a fresh TCP connection and returns what came back until
// the service closed the connection (or the deadline passed).
inline QByteArray rawExchange(quint16 port, const QByteArray &bytes, int timeoutMs = 5000)
{
    QTcpSocket socket;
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
