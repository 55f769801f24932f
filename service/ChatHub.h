#pragma once

#include "service/ServiceLimits.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class QTcpSocket;

namespace classroom {

class WebSocketConnection;

// The chat rooms: WebSocket members grouped by room, the relay of chat lines
// to the other members of a room, ping/pong, and the notices the service
// sends to a room. The HTTP side authenticates a member and checks its
// handshake before its socket is adopted here, so every member has a known
// user name.
//
// Bounds (ServiceLimits): a member whose queued output passes the cap is
// dropped with close code 1008 (by its connection, which applies the cap to
// every frame, pongs too); each user's messages are rate-limited, with one
// allowance for all of the user's sockets; a member who may not send
// ("chat:send", asked through the send policy) has its lines refused with a
// notice. A room's seats are counted per user: all of a user's sockets in a
// room take one seat.
//
// Lives on the service thread; member connections (and their TCP sockets)
// are owned by the hub and deleted by it. Reads the limits of its owner.
class ChatHub : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MaxFrameBytes = 64 * 1024;  // longest chat message

    explicit ChatHub(const ServiceLimits &limits, QObject *parent = nullptr);
    ~ChatHub() override;

    // Takes a socket whose WebSocket handshake request has been read and
    // checked; answers it and makes the user a member of the room.
    void adopt(QTcpSocket *socket, const QByteArray &key, const QString &roomId, const QString &username);

    // Whether a user may post chat lines; every user may when none is set.
    void setSendPolicy(std::function<bool(const QString &username)> policy) { m_canSend = std::move(policy); }

    void sendToRoom(const QString &roomId, const QJsonObject &frame);
    int memberCount(const QString &roomId) const;  // member sockets
    int seatCount(const QString &roomId) const;    // users with a member socket
    bool hasSeat(const QString &roomId, const QString &username) const;
    // Open chat connections, members and closing ones, in all or from one peer.
    int connectionCount() const { return m_connections.size(); }
    int connectionCount(const QString &peerKey) const;
    void abortAll();  // drops every connection without a close frame
    void resetAllowances() { m_budgets.clear(); }  // every user's message allowance starts full again

    static QString nowIso();  // current UTC time, ISO 8601 with "Z"

signals:
    void frameReceived(const QString &roomId, const QString &username, const QString &text);
    void membersChanged(const QString &roomId, int count);

private:
    struct Member
    {
        QString roomId;
        QString username;
        QString peerKey;
        bool member = true;         // false once closing: no longer in the room
        bool throttleNoticed = false;  // told once that its messages are dropped
    };
    // A user's allowance of messages, shared by all of the user's sockets.
    struct SendBudget
    {
        double messages = 0;  // that may still be sent now
        qint64 atMs = 0;      // when messages was last brought up to date
    };

    void onTextMessage(WebSocketConnection *conn, const QString &text);
    bool takeSendBudget(const QString &username);
    void deliver(WebSocketConnection *conn, const QJsonObject &frame);
    void leaveRoom(WebSocketConnection *conn);
    void onGone(WebSocketConnection *conn);

    const ServiceLimits &m_limits;
    std::function<bool(const QString &)> m_canSend;
    QHash<WebSocketConnection *, Member> m_connections;  // owned by the hub (children)
    // Kept after a user's sockets have gone, or a user could renew the
    // allowance by reconnecting; one entry per account that has chatted.
    QHash<QString, SendBudget> m_budgets;
};

} // namespace classroom
