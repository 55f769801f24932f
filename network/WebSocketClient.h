#pragma once

#include "network/ChatMessage.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

class QNetworkRequest;

// The chat connection of a room page: joins a room's chat socket with the
// session headers, sends chat lines and a keep-alive ping, turns incoming
// frames into ChatMessage values or live-status notices, and reconnects on its
// own after an unexpected disconnection (exponential back-off, a time-out per
// attempt, at most MaxAttempts attempts). The back-off starts again from its
// first delay only once a connection has stayed up for StableAfterMs: a peer
// that accepts and drops at once (or sends what makes the socket close) is
// retried ever more slowly, never about once a second for ever.
//
// Lives on the GUI thread with its socket and timers; every slot runs there.
class WebSocketClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int PingIntervalMs = 30000;
    static constexpr int MaxAttempts = 300;
    static constexpr int StableAfterMs = 10000;
    // Larger incoming frames or messages close the connection.
    static constexpr qint64 MaxIncomingSize = 1024 * 1024;

    explicit WebSocketClient(QObject *parent = nullptr);
    ~WebSocketClient() override;  // leaves the room with close code 1000

    void connectToRoom(const QString &roomId);
    void disconnectFromRoom();
    // True when the line was handed to the connected socket; false (and
    // errorOccurred) when there is no connection to send it on.
    bool sendMessage(const QString &content, const QString &type);
    QString roomId() const { return m_roomId; }
    QUrl buildUrl(const QString &roomId) const;

    // Shortens the back-off base (1000 ms), the per-attempt time-out
    // (10000 ms) and, optionally, the number of attempts and the time a
    // connection must stay up to reset the back-off, for tests.
    void setReconnectTimingForTest(int backoffBaseMs, int attemptTimeoutMs, int maxAttempts = MaxAttempts,
                                   int stableAfterMs = StableAfterMs);
    // Shortens the keep-alive interval (PingIntervalMs) for tests.
    void setPingIntervalForTest(int intervalMs);

signals:
    void messageReceived(const ChatMessage &message);
    void liveStatus(const QString &message);
    void connectionStateChanged(bool connected);
    void errorOccurred(const QString &errorMessage);
    void reconnecting(int attempt, int maxAttempts);
    void reconnectFailed();
    // The service refused the opening handshake with 401: it does not take
    // the session's token (signed out elsewhere, expired, or a restarted
    // service that forgot it). Emitted for each refused opening; the
    // reconnection goes on as after any other failure.
    void sessionRefused();

private slots:
    void onConnected();
    void onDisconnected();
    void onTextMessageReceived(const QString &message);
    void onError(QAbstractSocket::SocketError error);
    void sendPing();
    void tryReconnect();
    void doReconnect();

private:
    QNetworkRequest openingRequest(const QUrl &url) const;
    void openSocket(const QUrl &url);
    int backoffDelayMs() const;
    void onAttemptTimeout();
    // Stops every reconnection timer and forgets an attempt in flight.
    void cancelReconnection();

    QWebSocket m_socket;
    QString m_roomId;
    // The timers are children of the client (object names "pingTimer" and
    // "reconnectTimer"), so that their state can be seen from outside.
    QTimer m_pingTimer{this};
    bool m_connected = false;
    bool m_autoReconnect = true;
    int m_attempts = 0;
    int m_maxAttempts = MaxAttempts;
    QTimer m_reconnectTimer{this};  // back-off before the next attempt
    bool m_reconnecting = false;  // an attempt is in flight
    // sessionRefused has been emitted for the opening in progress (the
    // socket may report one refused handshake more than once).
    bool m_refusalReported = false;
    // Both belong to the attempt in flight: restarted by each attempt and
    // stopped when it ends, so a late time-out cannot hit a newer attempt.
    QTimer m_attemptTimer;  // per-attempt connect time-out
    QTimer m_reopenTimer;   // pause between aborting a socket and reopening it
    QElapsedTimer m_upSince;  // valid while connected
    int m_backoffBaseMs = 1000;
    int m_attemptTimeoutMs = 10000;
    int m_stableAfterMs = StableAfterMs;
};
