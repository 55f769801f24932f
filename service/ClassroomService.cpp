#include "service/ClassroomService.h"

#include "service/ChatHub.h"
#include "service/HttpConnection.h"
#include "service/PasswordHasher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcClassroomService, "liveclass.service")

namespace classroom {

namespace {

const QString ChatPrefix = QStringLiteral("/api/ws/chat/");

HttpReply jsonReply(int status, int code, const QString &msg, const QJsonValue &data = QJsonValue())
{
    HttpReply r;
    r.status = status;
    r.body = ClassroomService::envelope(code, msg, data);
    return r;
}

HttpReply ok(const QJsonValue &data)
{
    return jsonReply(200, ClassroomService::CodeOk, QStringLiteral("success"), data);
}

HttpReply badRequest(const QString &msg = QStringLiteral("请求参数错误"))
{
    return jsonReply(400, ClassroomService::CodeBadRequest, msg);
}

HttpReply unauthorized()
{
    return jsonReply(401, ClassroomService::CodeUnauthorized, QStringLiteral("未登录或登录已过期"));
}

bool parseObject(const HttpRequest &req, QJsonObject *out)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(req.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

// A JSON number that holds a whole value.
bool wholeNumber(const QJsonValue &v, qint64 *out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (d != static_cast<double>(static_cast<qint64>(d)))
        return false;
    *out = static_cast<qint64>(d);
    return true;
}

} // namespace

ClassroomService::ClassroomService(QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_chat(new ChatHub(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &ClassroomService::onNewConnection);
}

ClassroomService::~ClassroomService()
{
    // Connections and chat sockets go before the listener that created them.
    close();
}

QByteArray ClassroomService::envelope(int code, const QString &msg, const QJsonValue &data)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("code"), code},
                                     {QStringLiteral("msg"), msg},
                                     {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact);
}

bool ClassroomService::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_server->isListening())
        return true;
    if (!m_server->listen(address, port)) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    return true;
}

void ClassroomService::close()
{
    m_server->close();
    const QSet<HttpConnection *> conns = m_connections;
    m_connections.clear();
    for (HttpConnection *conn : conns) {
        conn->disconnect(this);
        conn->abort();
        delete conn;
    }
    m_chat->abortAll();
}

bool ClassroomService::isListening() const
{
    return m_server->isListening();
}

quint16 ClassroomService::serverPort() const
{
    return m_server->serverPort();
}

void ClassroomService::addFault(const FaultRule &rule)
{
    m_faults.append(rule);
}

void ClassroomService::clearFaults()
{
    m_faults.clear();
}

bool ClassroomService::setRoomLive(const QString &roomId, bool live)
{
    const int status = live ? 1 : 2;
    if (!m_data.setLiveStatus(roomId, status))
        return false;
    const QString content = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("liveStatus"), status}}).toJson(QJsonDocument::Compact));
    m_chat->sendToRoom(roomId, QJsonObject{{QStringLiteral("type"), QStringLiteral("room_live_status")},
                                           {QStringLiteral("content"), content}});
    return true;
}

void ClassroomService::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *conn = new HttpConnection(socket, this);
        m_connections.insert(conn);
        connect(conn, &HttpConnection::requestReady, this,
                [this, conn](const HttpRequest &req) { onRequest(conn, req, true); });
        connect(conn, &HttpConnection::upgradeRequested, this,
                [this, conn](const HttpRequest &req) { onUpgrade(conn, req, true); });
        connect(conn, &HttpConnection::badRequest, this, [](const QByteArray &reason, int status) {
            qCInfo(lcClassroomService).noquote() << "-" << "-" << status << QString::fromLatin1(reason);
        });
        connect(conn, &HttpConnection::finished, this, [this, conn] {
            if (m_connections.remove(conn))
                conn->deleteLater();
        });
    }
}

void ClassroomService::reply(HttpConnection *conn, const HttpRequest &req, HttpReply r)
{
    if (!req.keepAlive())
        r.close = true;
    // The path only: a query may carry values that do not belong in a log.
    qCInfo(lcClassroomService).noquote() << QString::fromLatin1(req.method) << req.path << r.status;
    conn->sendReply(r);
}

bool ClassroomService::applyFault(HttpConnection *conn, const HttpRequest &req, bool upgrade)
{
    for (int i = 0; i < m_faults.size(); ++i) {
        FaultRule &rule = m_faults[i];
        if (rule.remaining == 0 || !req.path.startsWith(rule.pathPrefix))
            continue;
        if (rule.kind == FaultRule::RefuseWebSocket && !upgrade)
            continue;
        const FaultRule f = rule;
        if (rule.remaining > 0)
            --rule.remaining;

        switch (f.kind) {
        case FaultRule::Delay: {
            QTimer::singleShot(f.delayMs, conn, [this, conn, req, upgrade] {
                if (upgrade)
                    onUpgrade(conn, req, false);
                else
                    onRequest(conn, req, false);
            });
            return true;
        }
        case FaultRule::EnvelopeError: {
            HttpReply r = jsonReply(200, f.code, f.msg);
            r.close = upgrade;
            reply(conn, req, r);
            return true;
        }
        case FaultRule::HttpStatus:
        case FaultRule::RefuseWebSocket: {
            HttpReply r;
            r.status = f.httpStatus;
            r.body = f.body.isEmpty() ? envelope(f.httpStatus, QStringLiteral("服务暂不可用")) : f.body;
            r.close = upgrade;
            reply(conn, req, r);
            return true;
        }
        case FaultRule::RawBody: {
            HttpReply r;
            r.contentType = "text/html; charset=utf-8";
            r.body = f.body;
            r.close = upgrade;
            reply(conn, req, r);
            return true;
        }
        case FaultRule::Drop:
            qCInfo(lcClassroomService).noquote() << QString::fromLatin1(req.method) << req.path << "dropped";
            conn->abort();
            return true;
        }
    }
    return false;
}

void ClassroomService::onRequest(HttpConnection *conn, const HttpRequest &req, bool faultsApply)
{
    if (faultsApply) {
        emit requestReceived(req);
        if (applyFault(conn, req, false))
            return;
    }
    reply(conn, req, route(req));
}

void ClassroomService::onUpgrade(HttpConnection *conn, const HttpRequest &req, bool faultsApply)
{
    if (faultsApply) {
        emit requestReceived(req);
        if (applyFault(conn, req, true))
            return;
    }
    const auto refuse = [&](HttpReply r) {
        r.close = true;
        reply(conn, req, r);
    };
    if (!req.path.startsWith(ChatPrefix)) {
        refuse(jsonReply(404, CodeNotFound, QStringLiteral("接口不存在")));
        return;
    }
    const QString roomId = req.path.mid(ChatPrefix.size());
    QString username;
    if (m_tokens.check(req.bearerToken(), &username) != TokenStore::State::Valid) {
        refuse(unauthorized());
        return;
    }
    if (roomId.isEmpty() || roomId.contains(QLatin1Char('/')) || !m_data.hasRoom(roomId)) {
        refuse(jsonReply(404, CodeNotFound, QStringLiteral("房间不存在")));
        return;
    }
    qCInfo(lcClassroomService).noquote() << QString::fromLatin1(req.method) << req.path << 101;
    QTcpSocket *socket = conn->releaseSocket();
    if (socket)
        m_chat->adopt(socket, roomId, username);
}

HttpReply ClassroomService::route(const HttpRequest &req)
{
    struct Endpoint
    {
        const char *path;
        const char *method;
        bool needsToken;
    };
    static const Endpoint endpoints[] = {
        {"/user/login", "POST", false},
        {"/user/info", "GET", true},
        {"/user/perm", "GET", true},
        {"/room", "POST", true},
        {"/room/list", "POST", true},
        {"/api/auth/refresh-token", "POST", false},
        {"/rtmp/on_publish", "POST", false},
        {"/rtmp/on_publish_done", "POST", false},
    };
    const Endpoint *endpoint = nullptr;
    for (const Endpoint &e : endpoints) {
        if (req.path == QLatin1String(e.path))
            endpoint = &e;
    }
    if (!endpoint) {
        if (req.path.startsWith(ChatPrefix))
            return jsonReply(400, CodeBadRequest, QStringLiteral("需要 WebSocket 连接"));
        return jsonReply(404, CodeNotFound, QStringLiteral("接口不存在"));
    }
    if (req.method != endpoint->method)
        return jsonReply(405, CodeMethodNotAllowed, QStringLiteral("请求方法不支持"));

    QString username;
    if (endpoint->needsToken && m_tokens.check(req.bearerToken(), &username) != TokenStore::State::Valid)
        return unauthorized();

    const QString path = req.path;
    if (path == QLatin1String("/user/login"))
        return login(req);
    if (path == QLatin1String("/user/info"))
        return userInfo(username);
    if (path == QLatin1String("/user/perm"))
        return userPerm(username);
    if (path == QLatin1String("/room"))
        return roomInfo(req);
    if (path == QLatin1String("/room/list"))
        return roomList(req);
    if (path == QLatin1String("/api/auth/refresh-token"))
        return refreshToken(req);
    return publishHook(req, path == QLatin1String("/rtmp/on_publish"));
}

HttpReply ClassroomService::login(const HttpRequest &req)
{
    QJsonObject body;
    if (!parseObject(req, &body))
        return badRequest();
    const QJsonValue name = body.value(QStringLiteral("username"));
    const QJsonValue password = body.value(QStringLiteral("password"));
    if (!name.isString() || !password.isString())
        return badRequest();
    const ServiceUser *user = m_data.user(name.toString());
    if (!user || !PasswordHasher::verify(password.toString(), user->salt, user->hash, user->iterations))
        return jsonReply(200, CodeBadCredentials, QStringLiteral("用户名或密码错误"));
    const QByteArray token = m_tokens.issue(user->username);
    return ok(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)},
                          {QStringLiteral("expiresIn"), m_tokens.ttlSeconds()}});
}

HttpReply ClassroomService::userInfo(const QString &username)
{
    const ServiceUser *user = m_data.user(username);
    if (!user)  // removed since the token was issued
        return unauthorized();
    return ok(QJsonObject{{QStringLiteral("userId"), user->userId},
                          {QStringLiteral("username"), user->username},
                          {QStringLiteral("roleName"), QJsonArray::fromStringList(user->roles)}});
}

HttpReply ClassroomService::userPerm(const QString &username)
{
    if (!m_data.user(username))
        return unauthorized();
    return ok(QJsonArray::fromStringList(m_data.permissions(username)));
}

HttpReply ClassroomService::roomInfo(const HttpRequest &req)
{
    QJsonObject body;
    if (!parseObject(req, &body) || !body.value(QStringLiteral("id")).isString())
        return badRequest();
    const QJsonObject room = m_data.room(body.value(QStringLiteral("id")).toString());
    if (room.isEmpty())
        return jsonReply(200, CodeNotFound, QStringLiteral("房间不存在"));
    return ok(room);
}

HttpReply ClassroomService::roomList(const HttpRequest &req)
{
    QJsonObject body;
    if (!parseObject(req, &body))
        return badRequest();
    qint64 page = 1;
    qint64 pageSize = 10;
    if (body.contains(QStringLiteral("page"))
        && (!wholeNumber(body.value(QStringLiteral("page")), &page) || page < 1))
        return badRequest();
    if (body.contains(QStringLiteral("pageSize"))
        && (!wholeNumber(body.value(QStringLiteral("pageSize")), &pageSize) || pageSize < 1 || pageSize > 1000))
        return badRequest();

    static const QStringList textKeys{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("description"),
                                      QStringLiteral("createdId"), QStringLiteral("ownerId")};
    static const QStringList numberKeys{QStringLiteral("maxUsers"), QStringLiteral("status"),
                                        QStringLiteral("liveStatus"), QStringLiteral("createdAt"),
                                        QStringLiteral("updatedAt")};
    QJsonObject filter;
    for (auto it = body.constBegin(); it != body.constEnd(); ++it) {
        if (it.value().isNull())
            continue;
        if (textKeys.contains(it.key())) {
            if (!it.value().isString())
                return badRequest();
            filter.insert(it.key(), it.value());
        } else if (numberKeys.contains(it.key())) {
            if (!it.value().isDouble())
                return badRequest();
            filter.insert(it.key(), it.value());
        }
    }

    QJsonArray matching;
    for (const QJsonObject &room : m_data.rooms()) {
        bool match = true;
        for (auto f = filter.constBegin(); f != filter.constEnd() && match; ++f) {
            const QJsonValue v = room.value(f.key());
            // Names and descriptions match by part, everything else exactly.
            if (f.key() == QLatin1String("name") || f.key() == QLatin1String("description"))
                match = v.toString().contains(f.value().toString(), Qt::CaseInsensitive);
            else
                match = v == f.value();
        }
        if (match)
            matching.append(room);
    }
    QJsonArray pageRooms;
    const qint64 first = (page - 1) * pageSize;
    for (qint64 i = first; i < matching.size() && i < first + pageSize; ++i)
        pageRooms.append(matching.at(static_cast<int>(i)));
    return ok(QJsonObject{{QStringLiteral("total"), matching.size()}, {QStringLiteral("data"), pageRooms}});
}

HttpReply ClassroomService::refreshToken(const HttpRequest &req)
{
    const QByteArray token = m_tokens.refresh(req.bearerToken());
    if (token.isEmpty())
        return unauthorized();
    return ok(QString::fromLatin1(token));
}

HttpReply ClassroomService::publishHook(const HttpRequest &req, bool live)
{
    // Only the local RTMP server may mark rooms live.
    if (!req.peer.isLoopback())
        return jsonReply(403, 403, QStringLiteral("forbidden"));
    QByteArray form = req.body;
    form.replace('+', ' ');
    const QUrlQuery query(QString::fromUtf8(form));
    const QString name = query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
    if (name.isEmpty())
        return badRequest();
    if (!setRoomLive(name, live))
        return jsonReply(404, CodeNotFound, QStringLiteral("房间不存在"));
    return ok(QJsonValue());
}

} // namespace classroom
