#pragma once

#include "service/HttpRequest.h"

#include <QObject>
#include <QPointer>

class QTcpSocket;

namespace classroom {

// One accepted TCP connection speaking HTTP/1.1 with keep-alive. It parses
// one request at a time (no pipelining): after requestReady it reads nothing
// more until sendReply. A WebSocket upgrade is announced with
// upgradeRequested while its bytes are still unread in the socket, so that
// the socket can be handed to a QWebSocketServer with the handshake intact.
//
// Lives on the service thread, like its socket. It owns the socket until
// releaseSocket() hands it on.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxHeaderBytes = 16 * 1024;
    static constexpr qint64 MaxBodyBytes = 1024 * 1024;

    explicit HttpConnection(QTcpSocket *socket, QObject *parent = nullptr);
    ~HttpConnection() override;

    void sendReply(const HttpReply &reply);
    void abort();
    // Detaches the socket (unread bytes kept) and gives up ownership; the
    // connection is finished afterwards and deletes itself later.
    QTcpSocket *releaseSocket();
    QHostAddress peerAddress() const;

signals:
    void requestReady(const classroom::HttpRequest &request);
    void upgradeRequested(const classroom::HttpRequest &request);
    // A request that could not be parsed; the reply has been sent already.
    void badRequest(const QByteArray &reason, int status);
    void finished();

private:
    void onReadyRead();
    void fail(int status, const QByteArray &reason);
    void finish();

    QPointer<QTcpSocket> m_socket;
    bool m_busy = false;      // a request is being answered
    bool m_finished = false;  // no more requests on this connection
    bool m_continueSent = false;  // "100 Continue" already sent for the request being read
};

} // namespace classroom
