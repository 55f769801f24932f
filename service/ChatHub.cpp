#include "service/ChatHub.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace classroom {

ChatHub::ChatHub(QObject *parent)
    : QObject(parent),
      m_server(new QWebSocketServer(QStringLiteral("liveclass-service"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, &ChatHub::onNewConnection);
}

ChatHub::~ChatHub()
{
    abortAll();
}

QString ChatHub::nowIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

void ChatHub::adopt(QTcpSocket *socket, const QString &roomId, const QString &username)
{
    m_pending.insert(socket->peerPort(), Member{roomId, username});
    // The hub owns the TCP socket for good: neither the WebSocket server nor the
    // QWebSocket built on it deletes it (they only notice its deletion). It is
    // freed once it disconnects, after a failed handshake or when the member leaves.
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    m_server->handleConnection(socket);
}

void ChatHub::onNewConnection()
{
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        const auto it = m_pending.find(socket->peerPort());
        if (it == m_pending.end()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const Member member = it.value();
        m_pending.erase(it);
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(MaxFrameBytes);
        socket->setMaxAllowedIncomingMessageSize(MaxFrameBytes);
        m_members.insert(socket, member);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { onTextMessage(socket, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { removeMember(socket); });
        emit membersChanged(member.roomId, memberCount(member.roomId));
    }
}

void ChatHub::removeMember(QWebSocket *socket)
{
    const auto it = m_members.find(socket);
    if (it == m_members.end())
        return;
    const QString roomId = it->roomId;
    m_members.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
    emit membersChanged(roomId, memberCount(roomId));
}

void ChatHub::sendFrame(QWebSocket *socket, const QJsonObject &frame)
{
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void ChatHub::onTextMessage(QWebSocket *socket, const QString &text)
{
    const auto it = m_members.constFind(socket);
    if (it == m_members.constEnd())
        return;
    const Member member = it.value();
    emit frameReceived(member.roomId, member.username, text);

    const auto systemError = [socket](const QString &message) {
        sendFrame(socket, QJsonObject{{QStringLiteral("type"), QStringLiteral("system")},
                                      {QStringLiteral("content"), message},
                                      {QStringLiteral("fromUserName"), QStringLiteral("system")},
                                      {QStringLiteral("time"), nowIso()}});
    };

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        systemError(QStringLiteral("消息格式错误"));
        return;
    }
    const QJsonObject frame = doc.object();
    const QString type = frame.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("ping")) {
        sendFrame(socket, QJsonObject{{QStringLiteral("type"), QStringLiteral("pong")},
                                      {QStringLiteral("time"), nowIso()}});
        return;
    }
    if (type == QLatin1String("room")) {
        const QJsonValue content = frame.value(QStringLiteral("content"));
        if (!content.isString()) {
            systemError(QStringLiteral("消息格式错误"));
            return;
        }
        // The sender's name comes from its token, never from the frame, and
        // the line stays within the room the member joined.
        const QJsonObject out{{QStringLiteral("type"), QStringLiteral("room")},
                              {QStringLiteral("content"), content.toString()},
                              {QStringLiteral("fromUserName"), member.username},
                              {QStringLiteral("time"), nowIso()}};
        for (auto m = m_members.constBegin(); m != m_members.constEnd(); ++m) {
            if (m.key() != socket && m->roomId == member.roomId)
                sendFrame(m.key(), out);
        }
        return;
    }
    // Other types are not relayed.
}

void ChatHub::sendToRoom(const QString &roomId, const QJsonObject &frame)
{
    for (auto m = m_members.constBegin(); m != m_members.constEnd(); ++m) {
        if (m->roomId == roomId)
            sendFrame(m.key(), frame);
    }
}

int ChatHub::memberCount(const QString &roomId) const
{
    int n = 0;
    for (const Member &m : m_members)
        n += m.roomId == roomId ? 1 : 0;
    return n;
}

void ChatHub::abortAll()
{
    const QList<QWebSocket *> sockets = m_members.keys();
    QStringList rooms;
    for (QWebSocket *socket : sockets) {
        rooms.append(m_members.value(socket).roomId);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_members.clear();
    m_pending.clear();
    // Sockets still in their handshake go as well, so none completes afterwards.
    const auto raw = findChildren<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : raw)
        socket->abort();
    rooms.removeDuplicates();
    for (const QString &roomId : qAsConst(rooms))
        emit membersChanged(roomId, 0);
}

} // namespace classroom
