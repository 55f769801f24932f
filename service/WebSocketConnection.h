#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpSocket;
class QTimer;

namespace classroom {

struct HttpRequest;

// The service's end of one WebSocket (RFC 6455, version 13, no extensions or
// subprotocols). It answers the opening handshake, reads the client's frames
// and writes its own. Client frames must be masked; an unmasked frame, a
// reserved bit or opcode, a broken fragment sequence or a malformed close
// ends the connection with close code 1002, text that is not UTF-8 with
// 1007, and a message longer than the limit with 1009. Pings are answered,
// binary messages are read and dropped. A peer that lets more output queue
// up than the limit (it does not read) is closed with 1008.
//
// Qt's WebSocket server accepts unmasked client frames and offers no hook to
// refuse them, so the service speaks the framing itself; its peers are Qt's
// client sockets (and any other client that follows the standard).
//
// Lives on the service thread and owns its TCP socket. Never emits a signal
// from its destructor.
class WebSocketConnection : public QObject
{
    Q_OBJECT
public:
    enum CloseCode : quint16 {
        CloseNormal = 1000,
        CloseProtocolError = 1002,
        CloseInvalidPayload = 1007,
        ClosePolicyViolation = 1008,
        CloseTooBig = 1009,
    };

    // Why the opening handshake in req cannot be answered with 101 (empty when
    // it can); *status gets the HTTP status to refuse it with and *headers
    // any header lines that status needs.
    static QByteArray handshakeProblem(const HttpRequest &req, int *status, QByteArray *headers);

    // Takes the socket, whose handshake request has been read and checked
    // with handshakeProblem, answers it with 101 and starts reading frames.
    struct Limits
    {
        qint64 maxMessageBytes;  // longest message taken from the peer
        qint64 maxPendingBytes;  // output queued for the peer before it is dropped
        int closeGraceMs;        // a close the peer does not answer in this time ends in an abort
    };

    WebSocketConnection(QTcpSocket *socket, const QByteArray &key, const Limits &limits, QObject *parent = nullptr);
    ~WebSocketConnection() override;

    void sendText(const QString &text);
    // Sends a close frame and reads nothing more but the peer's close; the
    // TCP connection ends when that comes, or is aborted after the grace.
    void close(quint16 code, const QByteArray &reason);
    void abort();

    bool isOpen() const { return !m_closeSent && !m_closeReceived && !m_gone; }
    QHostAddress peerAddress() const { return m_peer; }

    static QByteArray acceptKey(const QByteArray &key);

signals:
    void textMessageReceived(const QString &text);
    // No longer open: a close frame went out or came in. Emitted once.
    void closing();
    // The TCP connection is gone; the object may be deleted. Emitted once.
    void disconnected();

private:
    void onReadyRead();
    // Handles one complete frame; false when the connection failed.
    bool handleFrame(bool fin, int opcode, const QByteArray &payload);
    void fail(quint16 code, const QByteArray &reason);
    void writeFrame(int opcode, const QByteArray &payload);
    void markClosing();
    void onSocketGone();

    QPointer<QTcpSocket> m_socket;  // child
    QTimer *m_graceTimer;           // child
    QHostAddress m_peer;
    const Limits m_limits;
    QByteArray m_in;                // unparsed input
    QByteArray m_message;           // fragments of the message being received
    int m_messageOpcode = 0;        // 1 text, 2 binary; 0 when no message is open
    bool m_closeSent = false;
    bool m_closeReceived = false;
    bool m_closingEmitted = false;
    bool m_gone = false;
};

} // namespace classroom
