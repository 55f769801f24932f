#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace classroom {

// The chat rooms: WebSocket members grouped by room, the relay of chat lines
// to the other members of a room, ping/pong, and the notices the service
// sends to a room. The HTTP side authenticates a member before its socket is
// adopted here, so every member has a known user name.
//
// Lives on the service thread; member sockets (the QWebSocket and the TCP
// socket under it) are owned by the hub and deleted by it.
class ChatHub : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MaxFrameBytes = 64 * 1024;

    explicit ChatHub(QObject *parent = nullptr);
    ~ChatHub() override;

    // Takes a socket whose WebSocket handshake request is still unread.
    void adopt(QTcpSocket *socket, const QString &roomId, const QString &username);

    void sendToRoom(const QString &roomId, const QJsonObject &frame);
    int memberCount(const QString &roomId) const;
    void abortAll();  // drops every member without a close frame

    static QString nowIso();  // current UTC time, ISO 8601 with "Z"

signals:
    void frameReceived(const QString &roomId, const QString &username, const QString &text);
    void membersChanged(const QString &roomId, int count);

private:
    struct Member
    {
        QString roomId;
        QString username;
    };

    void onNewConnection();
    void onTextMessage(QWebSocket *socket, const QString &text);
    void removeMember(QWebSocket *socket);
    static void sendFrame(QWebSocket *socket, const QJsonObject &frame);

    QWebSocketServer *m_server;               // child
    QHash<quint16, Member> m_pending;         // by peer port, until the handshake completes
    QHash<QWebSocket *, Member> m_members;    // sockets owned by the hub
};

} // namespace classroom
