/*
 * Keeps one QWebSocket joined to a chat room, driven by socket signals and timers. connectToRoom
 * clears what the previous join left and opens the socket; onConnected starts the pings, and
 * onDisconnected starts the back-off timer, which leads through tryReconnect to doReconnect, at
 * once or after a pause. m_autoReconnect says whether a drop is to be retried and m_reconnecting
 * marks an attempt in flight; the reconnection steps test both before acting. Incoming text is
 * parsed as JSON and leaves as signals.
 */
#include "network/WebSocketClient.h"

#include "network/NetworkAccessManager.h"
#include "network/DeploymentSettings.h"
#include "network/LogText.h"
#include "network/RequestClient.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <algorithm>

WebSocketClient::WebSocketClient(QObject *parent)
    : QObject(parent)
    , m_socket(QString(), QWebSocketProtocol::Version13)
{
    qRegisterMetaType<ChatMessage>("ChatMessage");

    // Both limits are needed: a message may be split over many frames that each pass the frame
    // limit but add up to more.
    m_socket.setMaxAllowedIncomingFrameSize(MaxIncomingSize);
    m_socket.setMaxAllowedIncomingMessageSize(MaxIncomingSize);

    m_pingTimer.setObjectName(QStringLiteral("pingTimer"));
    m_reconnectTimer.setObjectName(QStringLiteral("reconnectTimer"));
    m_pingTimer.setInterval(PingIntervalMs);
    // Single shots, because each reconnection step starts the next one itself; only the ping timer
    // repeats.
    m_reconnectTimer.setSingleShot(true);
    m_attemptTimer.setSingleShot(true);
    m_reopenTimer.setSingleShot(true);

    connect(&m_socket, &QWebSocket::connected, this, &WebSocketClient::onConnected);
    connect(&m_socket, &QWebSocket::disconnected, this, &WebSocketClient::onDisconnected);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &WebSocketClient::onTextMessageReceived);
    // QWebSocket::error names both a getter and a signal, so the signal is picked by its argument
    // type.
    connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &WebSocketClient::onError);
    connect(&m_pingTimer, &QTimer::timeout, this, &WebSocketClient::sendPing);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &WebSocketClient::tryReconnect);
    connect(&m_attemptTimer, &QTimer::timeout, this, &WebSocketClient::onAttemptTimeout);
    connect(&m_reopenTimer, &QTimer::timeout, this, &WebSocketClient::doReconnect);
}

WebSocketClient::~WebSocketClient()
{
    disconnectFromRoom();
    // The socket outlives this body (members die after it): cut its signals
    // so that none reaches a half-destroyed client.
    m_socket.disconnect(this);
    // A socket that is already closing is left to finish, since an abort would cut the normal
    // close short.
    if (m_socket.state() != QAbstractSocket::UnconnectedState && m_socket.state() != QAbstractSocket::ClosingState)
        m_socket.abort();
}

void WebSocketClient::setReconnectTimingForTest(int backoffBaseMs, int attemptTimeoutMs, int maxAttempts,
                                                int stableAfterMs)
{
    m_backoffBaseMs = backoffBaseMs;
    m_attemptTimeoutMs = attemptTimeoutMs;
    m_maxAttempts = maxAttempts;
    m_stableAfterMs = stableAfterMs;
}

void WebSocketClient::setPingIntervalForTest(int intervalMs)
{
    m_pingTimer.setInterval(intervalMs);
}

QUrl WebSocketClient::buildUrl(const QString &roomId) const
{
    QString base = ZW::RequestClient::defaultClient()->effectiveBaseUrl();
    if (base.startsWith(QLatin1String("https://")))
        base.replace(0, 8, QStringLiteral("wss://"));
    else if (base.startsWith(QLatin1String("http://")))
        base.replace(0, 7, QStringLiteral("ws://"));
    if (base.isEmpty())
        base = DeploymentSettings::chatFallbackBase();
    // The room id is one path segment whatever it holds ("/", "?", "#"...).
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(roomId));
    return QUrl(base + QStringLiteral("/api/ws/chat/") + segment, QUrl::TolerantMode);
}

QNetworkRequest WebSocketClient::openingRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    NetworkAccessManager::setSessionHeaders(request);
    return request;
}

void WebSocketClient::openSocket(const QUrl &url)
{
    // Reset before each opening, so that every refused attempt is reported, but only once.
    m_refusalReported = false;
    m_socket.open(openingRequest(url));
}

int WebSocketClient::backoffDelayMs() const
{
    // Doubles with each attempt up to five doublings: with a base of 1000 ms, 0 attempts give 1000
    // ms, 3 give 8000 ms, and 5 or more give 32000 ms.
    return m_backoffBaseMs << std::min(m_attempts, 5);
}

void WebSocketClient::cancelReconnection()
{
    m_reconnectTimer.stop();
    m_attemptTimer.stop();
    m_reopenTimer.stop();
    m_reconnecting = false;
}

void WebSocketClient::connectToRoom(const QString &roomId)
{
    if (m_connected) {
        disconnectFromRoom();
    } else {
        // A connect or attempt still in flight belongs to the previous join.
        m_autoReconnect = false;
        // Flag and timers are cleared before the abort, so a disconnection it reports schedules no
        // retry for the old room.
        cancelReconnection();
        if (m_socket.state() != QAbstractSocket::UnconnectedState)
            m_socket.abort();
    }
    m_roomId = roomId;
    m_attempts = 0;
    m_autoReconnect = true;
    const QUrl url = buildUrl(roomId);
    qDebug() << "connectToRoom" << url.toString(QUrl::RemoveUserInfo);
    openSocket(url);
}

void WebSocketClient::disconnectFromRoom()
{
    // Cleared before the socket is closed, so that the resulting disconnection is not retried.
    // m_roomId is kept, so roomId() still names the room that was left.
    m_autoReconnect = false;
    cancelReconnection();
    if (!m_connected) {
        // Leaving also drops a connection that is still being opened, which
        // would otherwise join the room after it was left.
        if (m_socket.state() == QAbstractSocket::ConnectingState
            || m_socket.state() == QAbstractSocket::HostLookupState)
            m_socket.abort();
        return;
    }
    m_pingTimer.stop();
    m_upSince.invalidate();
    m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
    // Hands the close frame to the system now: the socket may be reopened or
    // destroyed before the event loop would send it.
    m_socket.flush();
    // Listeners are told at once instead of when the socket reports its end. onDisconnected may
    // emit false again then, so they must accept a repeat.
    m_connected = false;
    emit connectionStateChanged(false);
}

bool WebSocketClient::sendMessage(const QString &content, const QString &type)
{
    if (!m_connected) {
        emit errorOccurred(QStringLiteral("未连接到聊天室，无法发送消息"));
        return false;
    }
    QJsonObject frame;
    frame.insert(QStringLiteral("content"), content);
    frame.insert(QStringLiteral("type"), type);
    frame.insert(QStringLiteral("roomId"), m_roomId);
    // The time is taken in UTC and the "Z" is added by hand, because the format string writes no
    // zone.
    frame.insert(QStringLiteral("time"),
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z'));
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    return true;
}

void WebSocketClient::onConnected()
{
    m_connected = true;
    // The attempt is over. If the flag stayed up, onDisconnected would ignore the next drop.
    m_reconnecting = false;
    m_attemptTimer.stop();
    // The attempt count stays until the connection has proved itself (see
    // onDisconnected): a connect alone says nothing about the peer.
    m_upSince.start();
    m_pingTimer.start();
    emit connectionStateChanged(true);
}

void WebSocketClient::onDisconnected()
{
    // Judges the connection that just ended: by default, 10000 ms or more of uptime resets the
    // back-off, less keeps the count. An opening that never connected has no valid start time and
    // keeps the count too.
    if (m_upSince.isValid() && m_upSince.elapsed() >= m_stableAfterMs)
        m_attempts = 0;
    m_upSince.invalidate();
    m_connected = false;
    m_pingTimer.stop();
    emit connectionStateChanged(false);
    // When an attempt in flight fails, nothing is scheduled here: m_attemptTimer is still running,
    // and onAttemptTimeout arranges the next try.
    if (m_autoReconnect && !m_roomId.isEmpty() && !m_reconnecting) {
        qDebug() << "WebSocket断开连接，准备重连...";
        m_reconnectTimer.start(backoffDelayMs());
    }
}

void WebSocketClient::tryReconnect()
{
    if (m_reconnecting || !m_autoReconnect || m_roomId.isEmpty()
        || m_socket.state() == QAbstractSocket::ConnectedState)
        return;
    m_reconnecting = true;
    ++m_attempts;
    // The count was raised just before, so with a limit of 300 the 300th attempt still runs. A
    // count of 301 is reached when that last attempt connected but dropped before it had proved
    // stable.
    if (m_attempts <= m_maxAttempts) {
        qDebug() << "尝试重新连接WebSocket，第" << m_attempts << "次尝试...";
        emit reconnecting(m_attempts, m_maxAttempts);
        if (m_socket.state() == QAbstractSocket::UnconnectedState) {
            doReconnect();
        } else {
            // The socket gets 500 ms to settle before doReconnect reopens it. m_reconnecting is
            // already set, so the disconnection caused by the abort starts no second back-off.
            m_socket.abort();
            m_reopenTimer.start(500);
        }
    } else {
        qDebug() << "WebSocket重连失败，已达到最大尝试次数";
        emit reconnectFailed();
        m_autoReconnect = false;
        m_reconnecting = false;
    }
}

void WebSocketClient::doReconnect()
{
    // The attempt may have been called off (room left or re-joined) while
    // the socket was being aborted.
    if (!m_reconnecting || !m_autoReconnect)
        return;
    openSocket(buildUrl(m_roomId));
    // Stopped by onConnected or cancelReconnection; otherwise its expiry ends the attempt, even
    // one that the socket has already reported as failed.
    m_attemptTimer.start(m_attemptTimeoutMs);
}

void WebSocketClient::onAttemptTimeout()
{
    if (m_socket.state() == QAbstractSocket::ConnectedState || !m_reconnecting)
        return;
    qDebug() << "重连超时，中断当前连接尝试";
    // Still in flight while aborting, so the disconnection it causes is
    // not taken for a new drop.
    m_socket.abort();
    m_reconnecting = false;
    // The failed attempt is already counted, so the wait grows: after attempt 2 it is 1000 << 2 =
    // 4000 ms with the default base.
    if (m_autoReconnect && m_attempts < m_maxAttempts) {
        m_reconnectTimer.start(backoffDelayMs());
    } else if (m_attempts >= m_maxAttempts) {
        emit reconnectFailed();
        m_autoReconnect = false;
    }
}

void WebSocketClient::sendPing()
{
    if (!m_connected)
        return;
    QJsonObject frame;
    frame.insert(QStringLiteral("type"), QStringLiteral("ping"));
    frame.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void WebSocketClient::onTextMessageReceived(const QString &message)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        emit errorOccurred(QStringLiteral("解析消息失败: ") + error.errorString());
        return;
    }
    // Valid JSON that is not an object, such as an array, is dropped without an error signal.
    if (!doc.isObject())
        return;
    const QJsonObject object = doc.object();
    qDebug().noquote() << "----------------------------->" << LogText::prefix(QJsonValue(object));

    const QString type = object.value(QLatin1String("type")).toString();
    // A pong needs no handling: no timer here waits for it.
    if (type == QLatin1String("pong"))
        return;

    ChatMessage chat;
    const QString content = object.value(QLatin1String("content")).toString();
    // A type that matches none of these branches leaves chat.type at its default, and the frame is
    // still delivered as a message.
    if (type == QLatin1String("room")) {
        chat.type = 0;
    } else if (type == QLatin1String("system")) {
        chat.type = 2;
    } else if (type == QLatin1String("private")) {
        chat.type = 1;
    } else if (type == QLatin1String("room_live_status")) {
        // A live-status notice goes out through its own signal and never becomes a chat message.
        emit liveStatus(content);
        return;
    }
    chat.content = content;
    chat.senderName = object.value(QLatin1String("fromUserName")).toString();
    const QString time = object.value(QLatin1String("time")).toString();
    if (!time.isEmpty()) {
        const QDateTime parsed = QDateTime::fromString(time, Qt::ISODate);
        // With a missing or unreadable time, chat.time keeps the value ChatMessage gave it.
        if (parsed.isValid())
            chat.time = parsed;
    }
    emit messageReceived(chat);
}

void WebSocketClient::onError(QAbstractSocket::SocketError error)
{
    const QString text = m_socket.errorString();
    emit errorOccurred(QStringLiteral("WebSocket错误: ") + text);
    // The socket names the status of a refused opening only in its error
    // text ("... Unhandled http status code: 401 (Unauthorized).").
    static const QRegularExpression unauthorized(QStringLiteral("\\bstatus code: 401\\b"));
    // The error code alone is not enough, since a port where nothing listens gives the same one;
    // the 401 in the text tells the two apart.
    if (error == QAbstractSocket::ConnectionRefusedError && !m_refusalReported
        && unauthorized.match(text).hasMatch()) {
        m_refusalReported = true;
        emit sessionRefused();
    }
}
