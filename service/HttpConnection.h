#pragma once

#include "service/HttpRequest.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

class QTcpSocket;
class QTimer;

namespace classroom {

// One accepted TCP connection speaking HTTP/1.1 with keep-alive. It parses
// one request at a time (no pipelining): after requestReady it reads nothing
// more until sendReply. A WebSocket upgrade is announced with
// upgradeRequested once its head has been read; bytes behind it stay in the
// socket for the WebSocket side.
//
// A request's head must arrive within the request time-out of the
// connection becoming idle, and its body within the same time again;
// otherwise the connection ends (with 408 when part of a request came).
//
// Input is bounded: the socket reads at most one largest request ahead of
// the parser. A client that pipelines requests without reading the replies
// finds its replies stop past MaxPendingReplyBytes; nothing more is then
// taken from it either, so TCP holds it back, and the request time-out ends
// the connection (without a reply it would not take).
//
// Lives on the service thread, like its socket. It owns the socket until
// releaseSocket() hands it on.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxHeaderBytes = 16 * 1024;
    static constexpr qint64 MaxBodyBytes = 1024 * 1024;
    static constexpr qint64 MaxPendingReplyBytes = 1024 * 1024;
    // The socket's read buffer: one request of the largest size fits.
    static constexpr qint64 MaxBufferedInputBytes = MaxHeaderBytes + 4 + MaxBodyBytes;

    HttpConnection(QTcpSocket *socket, int requestTimeoutMs, QObject *parent = nullptr);
    ~HttpConnection() override;

    void sendReply(const HttpReply &reply);
    void abort();
    // Detaches the socket (unread bytes kept) and gives up ownership; the
    // connection is finished afterwards and deletes itself later.
    QTcpSocket *releaseSocket();
    QHostAddress peerAddress() const { return m_peer; }  // also after the socket is gone
    // Bytes read from the peer and not yet taken as a request.
    qint64 bufferedInputBytes() const;

signals:
    void requestReady(const classroom::HttpRequest &request);
    void upgradeRequested(const classroom::HttpRequest &request);
    // A request that could not be parsed; the reply has been sent already.
    void badRequest(const QByteArray &reason, int status);
    void finished();

private:
    void onReadyRead();
    void onTimeout();
    void fail(int status, const QByteArray &reason);
    void finish();
    // More replies wait for the peer than it may have: nothing more is read.
    bool repliesBackedUp() const;

    QPointer<QTcpSocket> m_socket;
    QTimer *m_timer;          // child: the request time-out
    QHostAddress m_peer;
    int m_requestTimeoutMs;
    bool m_headRead = false;  // the head of the request being read is complete
    bool m_busy = false;      // a request is being answered
    bool m_finished = false;  // no more requests on this connection
    bool m_finishedEmitted = false;
    bool m_continueSent = false;  // "100 Continue" already sent for the request being read
};

} // namespace classroom
