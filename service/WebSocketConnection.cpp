/*
 * Runs the server side of one WebSocket after the HTTP request has passed handshakeProblem(). The
 * constructor takes over the socket and sends the 101 reply; onReadyRead() then collects bytes in
 * m_in, cuts out whole frames and unmasks them, and handleFrame() answers control frames or joins
 * fragments in m_message into a text signal. m_closeSent and m_closeReceived track the two halves
 * of the closing handshake: when both are set the TCP connection is ended, and the grace timer
 * aborts it if that takes too long. m_gone marks the final state.
 */
#include "service/WebSocketConnection.h"

#include "service/HttpRequest.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTimer>

namespace classroom {

namespace {

enum Opcode { OpContinuation = 0x0, OpText = 0x1, OpBinary = 0x2, OpClose = 0x8, OpPing = 0x9, OpPong = 0xA };

constexpr int MaxControlPayload = 125;
// Qt reads at most this much from the network ahead of the parser, so a
// client that sends faster than the service relays is slowed by TCP.
constexpr qint64 ReadBufferBytes = 256 * 1024;

// The header may be a list, such as "keep-alive, Upgrade". Only the header's side is lowered, so
// token must be given in lower case.
bool hasToken(const QByteArray &headerValue, const QByteArray &token)
{
    for (const QByteArray &part : headerValue.split(','))
        if (part.trimmed().toLower() == token)
            return true;
    return false;
}

bool validUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars catches a character cut off at the end: the bytes E2 82 alone are refused.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Codes 1005 and 1006 are among those left out: they report a missing code or a broken connection
// and may not be sent in a frame.
bool validCloseCode(quint16 code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

} // namespace

// An empty result means the opening is acceptable. Status is 400 even then, so callers must go by
// the returned text.
QByteArray WebSocketConnection::handshakeProblem(const HttpRequest &req, int *status, QByteArray *headers)
{
    *status = 400;
    headers->clear();
    if (req.method != "GET" || req.version != "HTTP/1.1")
        return "a WebSocket opening needs GET and HTTP/1.1";
    if (!hasToken(req.header("connection"), "upgrade"))
        return "a WebSocket opening needs Connection: Upgrade";
    if (req.header("sec-websocket-version").trimmed() != "13") {
        *status = 426;
        *headers = "Sec-WebSocket-Version: 13\r\n";
        return "unsupported WebSocket version";
    }
    // The key is the base64 text of 16 random bytes.
    const QByteArray key = req.header("sec-websocket-key").trimmed();
    const auto decoded = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    // 16 bytes make exactly 24 base64 characters, padding included.
    if (key.size() != 24 || !decoded || decoded.decoded.size() != 16)
        return "bad Sec-WebSocket-Key";
    return QByteArray();
}

// Hashes the key as the text received, not its 16 decoded bytes, joined with the fixed GUID of the
// WebSocket protocol. The 20-byte digest gives 28 characters.
QByteArray WebSocketConnection::acceptKey(const QByteArray &key)
{
    return QCryptographicHash::hash(key.trimmed() + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

WebSocketConnection::WebSocketConnection(QTcpSocket *socket, const QByteArray &key, const Limits &limits,
                                         QObject *parent)
    : QObject(parent),
      m_socket(socket),
      m_graceTimer(new QTimer(this)),
      m_peer(socket->peerAddress()),
      m_limits(limits)
{
    // The connection owns the socket from here on.
    socket->setParent(this);
    socket->setReadBufferSize(ReadBufferBytes);
    m_graceTimer->setSingleShot(true);
    connect(m_graceTimer, &QTimer::timeout, this, &WebSocketConnection::abort);
    connect(socket, &QTcpSocket::readyRead, this, &WebSocketConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &WebSocketConnection::onSocketGone);

    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: "
                  + acceptKey(key) + "\r\n\r\n");
    // Frames the client sent right behind its request are already waiting.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &WebSocketConnection::onReadyRead, Qt::QueuedConnection);
    // A socket already down will not signal it again, so it is reported from here. The call is
    // queued because nobody can have connected to this object's signals yet.
    if (socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &WebSocketConnection::onSocketGone, Qt::QueuedConnection);
}

WebSocketConnection::~WebSocketConnection()
{
    if (m_socket) {
        // Disconnected first, so that the signals abort() raises do not reach an object that is
        // being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

// This and close() call each other: too much pending output closes the connection, and close()
// writes its frame through here. The close frame is exempt from the size check because m_closeSent
// is not set yet at that point, and the two would recurse without end.
void WebSocketConnection::writeFrame(int opcode, const QByteArray &payload)
{
    if (!m_socket || m_gone || m_closeSent)
        return;
    QByteArray header;
    header.append(char(0x80 | opcode));  // final frame; the service never fragments
    const quint64 size = quint64(payload.size());
    // The shortest of three length forms, high byte first: 100 is one byte, 300 is 126 followed by
    // 01 2C, and 70000 is 127 followed by eight bytes.
    if (size <= 125) {
        header.append(char(size));
    } else if (size <= 0xFFFF) {
        header.append(char(126));
        header.append(char(size >> 8));
        header.append(char(size & 0xFF));
    } else {
        header.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((size >> shift) & 0xFF));
    }
    m_socket->write(header);
    m_socket->write(payload);
    // A peer that does not keep up is dropped rather than buffered for.
    if (opcode != OpClose && m_socket->bytesToWrite() > m_limits.maxPendingBytes)
        close(ClosePolicyViolation, "too slow: messages are not read");
}

void WebSocketConnection::sendText(const QString &text)
{
    if (isOpen())
        writeFrame(OpText, text.toUtf8());
}

// Emits closing() once, whichever comes first: a close frame sent or the socket lost.
void WebSocketConnection::markClosing()
{
    if (m_closingEmitted)
        return;
    m_closingEmitted = true;
    emit closing();
}

void WebSocketConnection::close(quint16 code, const QByteArray &reason)
{
    if (!m_socket || m_gone || m_closeSent)
        return;
    QByteArray payload;
    payload.append(char(code >> 8));
    payload.append(char(code & 0xFF));
    // A control frame carries at most 125 bytes, and the code takes two, which leaves 123 for the
    // reason.
    payload.append(reason.left(MaxControlPayload - 2));
    writeFrame(OpClose, payload);
    // Set after the frame is written, since writeFrame() drops everything once this flag is up.
    m_closeSent = true;
    // A peer that reads nothing would keep the connection (and what is queued
    // for it) for ever.
    m_graceTimer->start(m_limits.closeGraceMs);
    // Otherwise the peer's close is still to come, and handleFrame() ends the connection when it
    // arrives.
    if (m_closeReceived)
        m_socket->disconnectFromHost();  // the server ends the TCP connection once both closes are out
    markClosing();
}

// Ends the connection on a protocol error. Setting m_closeReceived before calling close() makes
// close() disconnect right after its frame instead of waiting for an answer; disconnectFromHost()
// still sends what is queued.
void WebSocketConnection::fail(quint16 code, const QByteArray &reason)
{
    m_in.clear();
    m_message.clear();
    m_closeReceived = true;  // read nothing more
    if (m_closeSent) {
        if (m_socket)
            m_socket->disconnectFromHost();
        return;
    }
    close(code, reason);
}

void WebSocketConnection::abort()
{
    if (m_socket)
        m_socket->abort();
    // Called directly so that the end is reported even without a signal from the socket. If the
    // signal came during abort(), m_gone makes this call do nothing.
    onSocketGone();
}

void WebSocketConnection::onSocketGone()
{
    if (m_gone)
        return;
    m_gone = true;
    m_graceTimer->stop();
    if (m_socket)
        m_socket->disconnect(this);
    // A connection that simply breaks still emits closing() before disconnected(), so receivers
    // can rely on that order.
    markClosing();
    emit disconnected();
}

void WebSocketConnection::onReadyRead()
{
    if (!m_socket)
        return;
    if (m_closeReceived) {
        m_socket->readAll();  // nothing after a close (or a failure) is read
        return;
    }
    m_in += m_socket->readAll();

    int pos = 0;
    // Each round handles one whole frame. An incomplete one leaves the loop and stays in m_in
    // until more bytes arrive, when its header is parsed again from the start.
    for (;;) {
        const int available = m_in.size() - pos;
        if (available < 2)
            break;
        const auto *p = reinterpret_cast<const uchar *>(m_in.constData() + pos);
        const bool fin = p[0] & 0x80;
        const int opcode = p[0] & 0x0F;
        if (p[0] & 0x70) {
            fail(CloseProtocolError, "reserved bits set");
            return;
        }
        if (!(p[1] & 0x80)) {
            fail(CloseProtocolError, "client frames must be masked");
            return;
        }
        const int length7 = p[1] & 0x7F;
        // Two fixed bytes, the extended length and the four-byte mask: 6 bytes for a length of up
        // to 125, 8 for the 126 form, 14 for the 127 form.
        const int headerSize = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + 4;
        if (available < headerSize)
            break;
        quint64 length = quint64(length7);
        if (length7 == 126) {
            length = (quint64(p[2]) << 8) | p[3];
        } else if (length7 == 127) {
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | p[2 + i];
            // The protocol requires the top bit of a 64-bit length to be zero.
            if (length >> 63) {
                fail(CloseProtocolError, "bad frame length");
                return;
            }
        }

        // Bit 3 of the opcode marks control frames. They may arrive between the fragments of a
        // message, so they skip the sequence check and leave m_message alone.
        const bool control = opcode & 0x8;
        if (control) {
            if (opcode != OpClose && opcode != OpPing && opcode != OpPong) {
                fail(CloseProtocolError, "unknown opcode");
                return;
            }
            if (!fin || length > MaxControlPayload) {
                fail(CloseProtocolError, "bad control frame");
                return;
            }
        } else {
            if (opcode != OpContinuation && opcode != OpText && opcode != OpBinary) {
                fail(CloseProtocolError, "unknown opcode");
                return;
            }
            // m_messageOpcode is non-zero while a message is unfinished: a continuation needs one
            // to continue, and a new text or binary frame may not start inside one.
            if ((opcode == OpContinuation) != (m_messageOpcode != 0)) {
                fail(CloseProtocolError, "bad fragment sequence");
                return;
            }
            // Refused on the header: an oversized message is never buffered.
            if (length > quint64(m_limits.maxMessageBytes - m_message.size())) {
                // The bound covers the joined message, not one frame: with a limit of 1000 and 700
                // bytes collected, a fragment of 301 is refused.
                fail(CloseTooBig, "message too big");
                return;
            }
        }
        if (quint64(available - headerSize) < length)
            break;

        const uchar *mask = p + headerSize - 4;
        // The whole payload is in m_in by now, so its length fits an int. It is copied because
        // handling the frame may clear m_in.
        QByteArray payload(reinterpret_cast<const char *>(p + headerSize), int(length));
        // The mask starts over at its first byte with each frame, fragments included.
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        pos += headerSize + int(length);
        // False comes back only after fail(), which has already emptied m_in, so there is nothing
        // left to trim.
        if (!handleFrame(fin, opcode, payload))
            return;
        // A receiver of the message may have closed or aborted the connection.
        if (m_gone || m_closeReceived)
            break;
    }
    // Frames used up are removed in one go, not one by one. After a close m_in is already empty
    // and this does nothing.
    m_in.remove(0, pos);
}

bool WebSocketConnection::handleFrame(bool fin, int opcode, const QByteArray &payload)
{
    switch (opcode) {
    case OpPing:
        writeFrame(OpPong, payload);
        return true;
    case OpPong:
        return true;
    case OpClose: {
        // A close without a code is legal and is answered with CloseNormal; a single byte cannot
        // hold a code and is an error.
        quint16 code = CloseNormal;
        if (payload.size() == 1) {
            fail(CloseProtocolError, "bad close frame");
            return false;
        }
        if (payload.size() >= 2) {
            code = quint16((quint16(uchar(payload[0])) << 8) | uchar(payload[1]));
            if (!validCloseCode(code)) {
                fail(CloseProtocolError, "bad close code");
                return false;
            }
            if (!validUtf8(payload.mid(2))) {
                fail(CloseInvalidPayload, "close reason is not UTF-8");
                return false;
            }
        }
        m_closeReceived = true;
        m_in.clear();
        // If our close went out first, this one is its answer and the connection can end.
        if (m_closeSent)
            m_socket->disconnectFromHost();
        else
            close(code, QByteArray());  // echo the code, then end the TCP connection
        return true;
    }
    default:
        break;
    }

    // A continuation keeps the opcode of the first fragment, which decides below whether the
    // message is text.
    if (opcode != OpContinuation)
        m_messageOpcode = opcode;
    m_message += payload;
    if (!fin)
        return true;
    // Taken out and reset before the signal, so the state is ready for the next message whatever a
    // receiver does.
    const QByteArray message = m_message;
    const int messageOpcode = m_messageOpcode;
    m_message.clear();
    m_messageOpcode = 0;
    if (messageOpcode != OpText)
        return true;  // binary messages are not part of the chat protocol
    // Checked on the joined message, since a fragment may end in the middle of a character.
    if (!validUtf8(message)) {
        fail(CloseInvalidPayload, "text is not UTF-8");
        return false;
    }
    if (isOpen())
        emit textMessageReceived(QString::fromUtf8(message));
    return true;
}

} // namespace classroom
