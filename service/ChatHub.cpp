/*
 * Runs the rooms on one hash from connection to member record; a room is just the records that
 * carry its id, so counts and relays scan that hash. A text frame passes through onTextMessage
 * (budget, JSON, send policy) and leaves through deliver. A member goes in two steps: leaveRoom
 * clears its flag, onGone removes its record. Code that sends to several members collects them
 * first, because a send can drop a slow member and change the hash during the loop.
 */
#include "service/ChatHub.h"

#include "service/HttpRequest.h"
#include "service/WebSocketConnection.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <QTcpSocket>
#include <QVector>

namespace classroom {

namespace {

QJsonObject systemFrame(const QString &message)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("system")},
                       {QStringLiteral("content"), message},
                       {QStringLiteral("fromUserName"), QStringLiteral("system")},
                       {QStringLiteral("time"), ChatHub::nowIso()}};
}

} // namespace

ChatHub::ChatHub(const ServiceLimits &limits, QObject *parent) : QObject(parent), m_limits(limits) {}

// abortAll emits a last count of 0 for each room that still has members, so listeners can hear
// from a hub that is being destroyed. After an earlier abortAll there is nothing left to report.
ChatHub::~ChatHub()
{
    abortAll();
}

QString ChatHub::nowIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

void ChatHub::adopt(QTcpSocket *socket, const QByteArray &key, const QString &roomId, const QString &username)
{
    Member member;
    member.roomId = roomId;
    member.username = username;
    member.peerKey = peerKey(socket->peerAddress());
    auto *conn = new WebSocketConnection(
        socket, key, {MaxFrameBytes, m_limits.maxPendingChatBytes, m_limits.chatCloseGraceMs}, this);
    // Inserted before the signals are connected, so that the first message finds its member
    // record.
    m_connections.insert(conn, member);
    connect(conn, &WebSocketConnection::textMessageReceived, this,
            [this, conn](const QString &text) { onTextMessage(conn, text); });
    // Closing ends the membership but keeps the record: the socket still counts in connectionCount
    // until disconnected removes it.
    connect(conn, &WebSocketConnection::closing, this, [this, conn] { leaveRoom(conn); });
    connect(conn, &WebSocketConnection::disconnected, this, [this, conn] { onGone(conn); });
    emit membersChanged(roomId, memberCount(roomId));
}

// Runs on closing and again from onGone. The cleared flag turns the second call into a no-op, so
// membersChanged is emitted once for each departure.
void ChatHub::leaveRoom(WebSocketConnection *conn)
{
    const auto it = m_connections.find(conn);
    if (it == m_connections.end() || !it->member)
        return;
    it->member = false;
    // Copied before the emit, since a slot that changes the hash would invalidate the iterator.
    const QString roomId = it->roomId;
    emit membersChanged(roomId, memberCount(roomId));
}

void ChatHub::onGone(WebSocketConnection *conn)
{
    leaveRoom(conn);
    m_connections.remove(conn);
    conn->disconnect(this);
    // Deleted later because this runs inside a signal of the connection itself.
    conn->deleteLater();
}

void ChatHub::deliver(WebSocketConnection *conn, const QJsonObject &frame)
{
    // A member that does not keep up is dropped by its connection (close 1008).
    conn->sendText(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

// Refills by elapsed time, then takes one message. At 30 messages a minute, 2000 ms add 2000 * 30
// / 60000 = 1. The balance never exceeds the burst, and a fraction below 1 is kept, so refused
// attempts do not lose what has built up.
bool ChatHub::takeSendBudget(const QString &username)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    auto it = m_budgets.find(username);
    if (it == m_budgets.end())
        it = m_budgets.insert(username, SendBudget{double(m_limits.chatMessageBurst), now});
    const double refill = double(now - it->atMs) * m_limits.chatMessagesPerMinute / 60000.0;
    // A system clock set back gives a negative refill, which counts as 0 instead of taking
    // messages away.
    it->messages = qMin<double>(m_limits.chatMessageBurst, it->messages + qMax(0.0, refill));
    it->atMs = now;
    if (it->messages < 1.0)
        return false;
    it->messages -= 1.0;
    return true;
}

void ChatHub::onTextMessage(WebSocketConnection *conn, const QString &text)
{
    const auto it = m_connections.find(conn);
    if (it == m_connections.end() || !it->member)
        return;
    emit frameReceived(it->roomId, it->username, text);

    // Charged before parsing, so pings and malformed frames use up the allowance too.
    if (!takeSendBudget(it->username)) {
        // One notice for each run of refused messages on this socket; the next accepted message
        // arms it again.
        if (!it->throttleNoticed) {
            it->throttleNoticed = true;
            deliver(conn, systemFrame(QStringLiteral("发送过于频繁，请稍后再试")));
        }
        return;
    }
    it->throttleNoticed = false;
    // A copy, because the sends below can change the hash that the iterator points into.
    const Member member = *it;

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        deliver(conn, systemFrame(QStringLiteral("消息格式错误")));
        return;
    }
    const QJsonObject frame = doc.object();
    const QString type = frame.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("ping")) {
        deliver(conn, QJsonObject{{QStringLiteral("type"), QStringLiteral("pong")},
                                  {QStringLiteral("time"), nowIso()}});
        return;
    }
    if (type == QLatin1String("room")) {
        const QJsonValue content = frame.value(QStringLiteral("content"));
        if (!content.isString()) {
            deliver(conn, systemFrame(QStringLiteral("消息格式错误")));
            return;
        }
        // Asked for every line, not once on joining, so a changed answer applies from the next
        // message.
        if (m_canSend && !m_canSend(member.username)) {
            deliver(conn, systemFrame(QStringLiteral("没有发言权限")));
            return;
        }
        // The sender's name comes from its token, never from the frame, and
        // the line stays within the room the member joined.
        const QJsonObject out{{QStringLiteral("type"), QStringLiteral("room")},
                              {QStringLiteral("content"), content.toString()},
                              {QStringLiteral("fromUserName"), member.username},
                              {QStringLiteral("time"), nowIso()}};
        QVector<WebSocketConnection *> others;
        for (auto m = m_connections.constBegin(); m != m_connections.constEnd(); ++m) {
            if (m.key() != conn && m->member && m->roomId == member.roomId)
                others.append(m.key());
        }
        for (WebSocketConnection *other : qAsConst(others))
            deliver(other, out);
        return;
    }
    // Other types are not relayed.
}

// Reaches every member of the room, whereas a relayed chat line skips its sender.
void ChatHub::sendToRoom(const QString &roomId, const QJsonObject &frame)
{
    QVector<WebSocketConnection *> members;
    for (auto m = m_connections.constBegin(); m != m_connections.constEnd(); ++m) {
        if (m->member && m->roomId == roomId)
            members.append(m.key());
    }
    for (WebSocketConnection *conn : qAsConst(members))
        deliver(conn, frame);
}

int ChatHub::memberCount(const QString &roomId) const
{
    int n = 0;
    for (const Member &m : m_connections)
        n += m.member && m.roomId == roomId ? 1 : 0;
    return n;
}

// With two sockets of one user and one of another, memberCount gives 3 and this gives 2.
int ChatHub::seatCount(const QString &roomId) const
{
    QSet<QString> users;
    for (const Member &m : m_connections) {
        if (m.member && m.roomId == roomId)
            users.insert(m.username);
    }
    return users.size();
}

bool ChatHub::hasSeat(const QString &roomId, const QString &username) const
{
    for (const Member &m : m_connections) {
        if (m.member && m.roomId == roomId && m.username == username)
            return true;
    }
    return false;
}

// Closing connections count as well, since they still hold a socket of that peer.
int ChatHub::connectionCount(const QString &peerKey) const
{
    int n = 0;
    for (const Member &m : m_connections)
        n += m.peerKey == peerKey ? 1 : 0;
    return n;
}

void ChatHub::abortAll()
{
    const QList<WebSocketConnection *> conns = m_connections.keys();
    QStringList rooms;
    for (WebSocketConnection *conn : conns) {
        const Member member = m_connections.value(conn);
        if (member.member)
            rooms.append(member.roomId);
        // Cut off before the abort, so that leaveRoom and onGone do not run while the connections
        // are being dropped.
        conn->disconnect(this);
        conn->abort();
        conn->deleteLater();
    }
    m_connections.clear();
    rooms.removeDuplicates();
    // Emitted after the hash is cleared, so a slot that asks for memberCount also gets 0.
    for (const QString &roomId : qAsConst(rooms))
        emit membersChanged(roomId, 0);
}

} // namespace classroom
