/*
 * Serves the HTTP API of the classroom and passes chat upgrades to the ChatHub. A new socket goes
 * through admitConnection, becomes an HttpConnection and reports to onRequest or onUpgrade. Both
 * let applyFault answer first; then onRequest sends the result of route, while onUpgrade checks
 * the handshake, token and room before the hub gets the socket. The RTMP hooks keep at most one
 * publisher per room in m_publishers, and one single-shot timer ends the broadcasts whose
 * publisher has fallen silent.
 */
#include "service/ClassroomService.h"

#include "service/ChatHub.h"
#include "service/HttpConnection.h"
#include "service/PasswordHasher.h"
#include "service/WebSocketConnection.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <cmath>

Q_LOGGING_CATEGORY(lcClassroomService, "liveclass.service")

namespace classroom {

namespace {

const QString ChatPrefix = QStringLiteral("/api/ws/chat/");

// The HTTP status and the envelope code are separate: a failed login is HTTP 200 with
// CodeBadCredentials. Without data the envelope carries a JSON null.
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

HttpReply forbidden(const QString &msg)
{
    return jsonReply(403, ClassroomService::CodeForbidden, msg);
}

// A path as it may go into a log line: control characters (a CR or LF would
// start a forged line) and "%" are written percent-encoded.
QString loggable(const QString &path)
{
    QString out;
    out.reserve(path.size());
    for (const QChar c : path) {
        const ushort u = c.unicode();
        // Two hex digits below 0x100, four above: a line feed becomes %0A and U+2028 becomes
        // %U2028. The range from 0x80 and the two Unicode separators are covered because some log
        // viewers break lines there.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029 || u == '%')
            out += u < 0x100 ? QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper()
                             : QStringLiteral("%u%1").arg(u, 4, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

// An empty body, an array or a bare value fails, so a caller without parameters still has to send
// {}. The output is written only on success.
bool parseObject(const HttpRequest &req, QJsonObject *out)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(req.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

// A JSON number that holds a whole value within [min, max].
bool wholeNumber(const QJsonValue &v, qint64 min, qint64 max, qint64 *out)
{
    // 3 and 3.0 pass; 3.5 and the string "3" do not.
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // Range first: converting a double beyond qint64 is undefined.
    if (!(d >= double(min) && d <= double(max)) || d != std::floor(d))
        return false;
    *out = static_cast<qint64>(d);
    return true;
}

} // namespace

// The hub holds a reference to m_limits, not a copy, so it reads the current values whenever it
// applies one.
ClassroomService::ClassroomService(QObject *parent)
    : QObject(parent),
      m_server(new QTcpServer(this)),
      m_chat(new ChatHub(m_limits, this)),
      m_purgeTimer(new QTimer(this)),
      m_silenceTimer(new QTimer(this))
{
    // Started before any hook can arrive: publisher times are readings of this clock and mean
    // nothing without a start.
    m_clock.start();
    // Single shot because endSilentBroadcasts sets each next interval itself, to the moment the
    // next publisher is due.
    m_silenceTimer->setSingleShot(true);
    connect(m_silenceTimer, &QTimer::timeout, this, &ClassroomService::endSilentBroadcasts);
    connect(m_server, &QTcpServer::newConnection, this, &ClassroomService::onNewConnection);
    // Permissions are looked up when a line is sent, so the hub holds no copy of them that could
    // grow stale.
    m_chat->setSendPolicy([this](const QString &username) {
        return m_data.permissions(username).contains(QStringLiteral("chat:send"));
    });
    connect(m_purgeTimer, &QTimer::timeout, this, [this] { m_tokens.purge(); });
    m_purgeTimer->start(TokenPurgeIntervalMs);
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
    // A call while listening succeeds and keeps the present address and port; to move, close
    // first.
    if (m_server->isListening())
        return true;
    if (!m_server->listen(address, port)) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    return true;
}

// The listener stops first, so no connection arrives during the teardown. Safe to repeat: a second
// call finds no connections to drop.
void ClassroomService::close()
{
    m_server->close();
    const QSet<HttpConnection *> conns = m_connections;
    // Emptied before the loop, so code that runs during an abort finds no connection that is about
    // to be deleted.
    m_connections.clear();
    for (HttpConnection *conn : conns) {
        // Without this, abort could bring the finished handler to a connection that is deleted
        // right below.
        conn->disconnect(this);
        conn->abort();
        delete conn;
    }
    m_chat->abortAll();
}

// A socket is counted in the set while it speaks HTTP and in the hub once adopted, so the
// connection limits span both.
int ClassroomService::openConnections() const
{
    return m_connections.size() + m_chat->connectionCount();
}

qint64 ClassroomService::bufferedRequestBytes() const
{
    qint64 bytes = 0;
    for (const HttpConnection *conn : m_connections)
        bytes += conn->bufferedInputBytes();
    return bytes;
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

// Forgets who is publishing but leaves the live state of the rooms as it is. A stream that goes on
// is no longer recognised, so its later done call does not end the live state.
void ClassroomService::forgetPublishers()
{
    m_publishers.clear();
    m_silenceTimer->stop();
}

// Writes status 1 for live and 2 for ended, then tells the room's chat members. Returns false,
// with no notice sent, when the data refuses the change.
bool ClassroomService::setRoomLive(const QString &roomId, bool live)
{
    // Done before the status is written, so the room is free for a new publisher even if that
    // write fails.
    if (!live)
        m_publishers.remove(roomId);
    const int status = live ? 1 : 2;
    if (!m_data.setLiveStatus(roomId, status))
        return false;
    // The content is JSON text inside a JSON string, {"liveStatus":1} for a live room, so a client
    // has to parse it a second time.
    const QString content = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("liveStatus"), status}}).toJson(QJsonDocument::Compact));
    m_chat->sendToRoom(roomId, QJsonObject{{QStringLiteral("type"), QStringLiteral("room_live_status")},
                                           {QStringLiteral("content"), content}});
    return true;
}

// Decides before an HttpConnection exists. The new socket is not in the counts yet, hence the
// strict comparison: with a limit of 100, the socket that finds 99 open is admitted and the next
// one is refused. A peer's chat and HTTP connections add up.
bool ClassroomService::admitConnection(QTcpSocket *socket)
{
    const QString peer = peerKey(socket->peerAddress());
    int fromPeer = m_chat->connectionCount(peer);
    for (const HttpConnection *conn : qAsConst(m_connections))
        fromPeer += peerKey(conn->peerAddress()) == peer ? 1 : 0;
    const int total = openConnections();
    if (total < m_limits.maxConnections && fromPeer < m_limits.maxConnectionsPerPeer)
        return true;

    qCInfo(lcClassroomService).noquote() << "-" << "-" << 503
                                         << (total >= m_limits.maxConnections ? "too many connections"
                                                                              : "too many connections from one peer");
    const QByteArray body = envelope(CodeBusy, QStringLiteral("服务繁忙，请稍后再试"));
    // Written by hand because there is no HttpConnection to format a reply; the request is not
    // read, so the answer is the same for every path.
    socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
                  "Content-Length: "
                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // The short reply goes to the kernel at once; nothing of the connection is kept.
    socket->flush();
    socket->close();
    socket->deleteLater();
    return false;
}

void ClassroomService::onNewConnection()
{
    // One newConnection signal can stand for several waiting sockets, so the queue is emptied each
    // time.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (!admitConnection(socket))
            continue;
        auto *conn = new HttpConnection(socket, m_limits.requestTimeoutMs, this);
        m_connections.insert(conn);
        // The flag true marks the first pass of a request; a delayed one comes back with false.
        connect(conn, &HttpConnection::requestReady, this,
                [this, conn](const HttpRequest &req) { onRequest(conn, req, true); });
        connect(conn, &HttpConnection::upgradeRequested, this,
                [this, conn](const HttpRequest &req) { onUpgrade(conn, req, true); });
        connect(conn, &HttpConnection::badRequest, this, [](const QByteArray &reason, int status) {
            qCInfo(lcClassroomService).noquote() << "-" << "-" << status << QString::fromLatin1(reason);
        });
        connect(conn, &HttpConnection::finished, this, [this, conn] {
            // Only the call that really removes the connection schedules its deletion. It is
            // deleted later because this runs inside its own signal.
            if (m_connections.remove(conn))
                conn->deleteLater();
        });
    }
}

void ClassroomService::reply(HttpConnection *conn, const HttpRequest &req, HttpReply r)
{
    // Only ever sets close: a client that asks for keep-alive does not undo a close chosen by the
    // caller.
    if (!req.keepAlive())
        r.close = true;
    // The path only: a query may carry values that do not belong in a log.
    qCInfo(lcClassroomService).noquote() << QString::fromLatin1(req.method) << loggable(req.path) << r.status;
    conn->sendReply(r);
}

// The first rule in the order of adding that fits the request decides, and true means the request
// has been taken care of. A count of 0 is used up and skipped, a negative one never runs out, and
// a positive one drops with each use: with 2, the third matching request passes on to later rules.
bool ClassroomService::applyFault(HttpConnection *conn, const HttpRequest &req, bool upgrade)
{
    for (int i = 0; i < m_faults.size(); ++i) {
        FaultRule &rule = m_faults[i];
        if (rule.remaining == 0 || !req.path.startsWith(rule.pathPrefix))
            continue;
        // Tested before the count is lowered, so a plain request under the same prefix does not
        // use up the rule.
        if (rule.kind == FaultRule::RefuseWebSocket && !upgrade)
            continue;
        const FaultRule f = rule;
        if (rule.remaining > 0)
            --rule.remaining;

        switch (f.kind) {
        case FaultRule::Delay: {
            // The second pass skips the faults, otherwise the same rule could delay the request
            // again and again. With the connection as context, the timer does not fire once the
            // connection has been deleted.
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
            // An answered upgrade did not switch protocols, so its connection ends; a plain
            // request may keep its own.
            r.close = upgrade;
            reply(conn, req, r);
            return true;
        }
        case FaultRule::HttpStatus:
        case FaultRule::RefuseWebSocket: {
            HttpReply r;
            r.status = f.httpStatus;
            // Without a body of its own the rule answers with an envelope whose code repeats the
            // HTTP status.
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
        // Ends the connection with no reply at all, so the client sees a broken connection and not
        // an error status.
        case FaultRule::Drop:
            qCInfo(lcClassroomService).noquote() << QString::fromLatin1(req.method) << loggable(req.path) << "dropped";
            conn->abort();
            return true;
        }
    }
    return false;
}

void ClassroomService::onRequest(HttpConnection *conn, const HttpRequest &req, bool faultsApply)
{
    // The signal is emitted on the first pass only, so a delayed request is announced once.
    if (faultsApply) {
        emit requestReceived(req);
        if (applyFault(conn, req, false))
            return;
    }
    reply(conn, req, route(req));
}

// All checks come before the socket is released, because up to then a refusal can still go out as
// an ordinary HTTP reply. The token is checked before the room, so a caller without a valid one
// learns nothing about which rooms exist.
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
    int status = 0;
    QByteArray headers;
    const QByteArray problem = WebSocketConnection::handshakeProblem(req, &status, &headers);
    if (!problem.isEmpty()) {
        // The handshake status serves as envelope code too, and headers named by the check go out
        // with the refusal.
        HttpReply r = jsonReply(status, status, QString::fromLatin1(problem));
        r.headers = headers;
        refuse(r);
        return;
    }
    const QString roomId = req.path.mid(ChatPrefix.size());
    QString username;
    if (m_tokens.check(req.bearerToken(), &username) != TokenStore::State::Valid) {
        refuse(unauthorized());
        return;
    }
    // The room id is all that follows the prefix. One with a slash is not looked up and ends as
    // room not found.
    const QJsonObject room = roomId.contains(QLatin1Char('/')) ? QJsonObject() : m_data.room(roomId);
    if (roomId.isEmpty() || room.isEmpty()) {
        refuse(jsonReply(404, CodeNotFound, QStringLiteral("房间不存在")));
        return;
    }
    // Status 0: the room is closed.
    const QJsonValue roomStatus = room.value(QStringLiteral("status"));
    if (roomStatus.isDouble() && roomStatus.toDouble() == 0) {
        refuse(forbidden(QStringLiteral("房间已关闭")));
        return;
    }
    // Seats are per user: a user who has one in the room may add sockets.
    const QJsonValue maxUsers = room.value(QStringLiteral("maxUsers"));
    // Without a numeric maxUsers there is no cap. With maxUsers 2 and two users present, either of
    // them may open another socket while a third user is refused.
    if (maxUsers.isDouble() && !m_chat->hasSeat(roomId, username)
        && m_chat->seatCount(roomId) >= maxUsers.toDouble()) {
        refuse(forbidden(QStringLiteral("房间人数已满")));
        return;
    }
    qCInfo(lcClassroomService).noquote() << QString::fromLatin1(req.method) << loggable(req.path) << 101;
    // From here the HTTP side can no longer answer; the hub completes the handshake. A null socket
    // means there is nothing to adopt.
    QTcpSocket *socket = conn->releaseSocket();
    if (socket)
        m_chat->adopt(socket, req.header("sec-websocket-key"), roomId, username);
}

// The table settles an unknown path (404), a wrong method (405) and a missing login (401), in that
// order, before a handler runs. A new endpoint needs both a row and a branch below: a row alone
// would fall through to the last line and be treated as the end of a stream.
HttpReply ClassroomService::route(const HttpRequest &req)
{
    struct Endpoint
    {
        const char *path;
        const char *method;
        bool needsToken;
    };
    // Entries with false do their own checks: login the password, refresh-token the bearer token,
    // and the RTMP hooks the peer address.
    static const Endpoint endpoints[] = {
        {"/user/login", "POST", false},
        {"/user/info", "GET", true},
        {"/user/perm", "GET", true},
        {"/room", "POST", true},
        {"/room/list", "POST", true},
        {"/api/auth/refresh-token", "POST", false},
        {"/rtmp/on_publish", "POST", false},
        {"/rtmp/on_publish_done", "POST", false},
        {"/rtmp/on_update", "POST", false},
    };
    const Endpoint *endpoint = nullptr;
    for (const Endpoint &e : endpoints) {
        if (req.path == QLatin1String(e.path))
            endpoint = &e;
    }
    if (!endpoint) {
        // The path is valid but came as a plain request, so the reply asks for a WebSocket instead
        // of reporting an unknown path.
        if (req.path.startsWith(ChatPrefix))
            return jsonReply(400, CodeBadRequest, QStringLiteral("需要 WebSocket 连接"));
        return jsonReply(404, CodeNotFound, QStringLiteral("接口不存在"));
    }
    if (req.method != endpoint->method)
        return jsonReply(405, CodeMethodNotAllowed, QStringLiteral("请求方法不支持"));

    // Stays empty for endpoints without a token, so only handlers behind the token check may use
    // it.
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
    if (path == QLatin1String("/rtmp/on_publish"))
        return publishHook(req, PublishEvent::Publish);
    if (path == QLatin1String("/rtmp/on_update"))
        return publishHook(req, PublishEvent::Update);
    return publishHook(req, PublishEvent::Done);
}

// Wrong credentials and too many attempts are HTTP 200 with an error code in the envelope; only a
// malformed body gives 400.
HttpReply ClassroomService::login(const HttpRequest &req)
{
    QJsonObject body;
    if (!parseObject(req, &body))
        return badRequest();
    const QJsonValue name = body.value(QStringLiteral("username"));
    const QJsonValue password = body.value(QStringLiteral("password"));
    if (!name.isString() || !password.isString())
        return badRequest();
    const QString peer = peerKey(req.peer);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Asked before the password is hashed, so a blocked attempt costs no hash. It is not recorded
    // as a further failure either.
    if (!m_loginThrottle.allows(name.toString(), peer, now))
        return jsonReply(200, CodeTooManyAttempts, QStringLiteral("登录尝试过于频繁，请稍后再试"));
    const ServiceUser *user = m_data.user(name.toString());
    // An unknown name costs a full hash as well (against the decoy).
    const ServiceUser &checked = user ? *user : m_data.decoy();
    // Computed before the user pointer is tested: inside the condition below, a short circuit
    // would skip the hash for an unknown name.
    const bool matches = PasswordHasher::verify(password.toString(), checked.salt, checked.hash, checked.iterations);
    // An unknown name and a wrong password get the same answer, so the reply does not tell which
    // names exist.
    if (!user || !matches) {
        m_loginThrottle.recordFailure(name.toString(), peer, now);
        return jsonReply(200, CodeBadCredentials, QStringLiteral("用户名或密码错误"));
    }
    m_loginThrottle.recordSuccess(user->username, peer);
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
    // A token can outlive its user; without this check a removed user would get a list of
    // permissions instead of a 401.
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
    // Here an unknown room is HTTP 200 with CodeNotFound, unlike the chat upgrade and the publish
    // hook, which use 404.
    if (room.isEmpty())
        return jsonReply(200, CodeNotFound, QStringLiteral("房间不存在"));
    return ok(room);
}

// Turns the body into a filter, collects all matching rooms, then cuts out one page. Absent paging
// fields mean page 1 with 10 rooms.
HttpReply ClassroomService::roomList(const HttpRequest &req)
{
    QJsonObject body;
    if (!parseObject(req, &body))
        return badRequest();
    qint64 page = 1;
    qint64 pageSize = 10;
    // A null page is refused, since the key is present but holds no number; a null filter field
    // further down is just ignored.
    if (body.contains(QStringLiteral("page")) && !wholeNumber(body.value(QStringLiteral("page")), 1, MaxPage, &page))
        return badRequest();
    if (body.contains(QStringLiteral("pageSize"))
        && !wholeNumber(body.value(QStringLiteral("pageSize")), 1, MaxPageSize, &pageSize))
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
        // Unknown keys are passed over in silence, while a known key of the wrong type fails the
        // whole request.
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
            // A room without the key gives an undefined value, which equals no exact filter. An
            // empty name or description filter matches every room.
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
    // Page 3 of size 10 covers indexes 20 to 29; with 25 matches it holds five rooms. A page past
    // the end is empty and not an error.
    const qint64 first = (page - 1) * pageSize;
    for (qint64 i = first; i < matching.size() && i < first + pageSize; ++i)
        pageRooms.append(matching.at(static_cast<int>(i)));
    // The total counts all matches, not the page, so a client can work out the number of pages.
    return ok(QJsonObject{{QStringLiteral("total"), matching.size()}, {QStringLiteral("data"), pageRooms}});
}

// The data is the bare token string here, whereas login wraps its token in an object with the
// lifetime.
HttpReply ClassroomService::refreshToken(const HttpRequest &req)
{
    const QByteArray token = m_tokens.refresh(req.bearerToken());
    if (token.isEmpty())
        return unauthorized();
    return ok(QString::fromLatin1(token));
}

HttpReply ClassroomService::publishHook(const HttpRequest &req, PublishEvent event)
{
    // Only the local RTMP server may mark rooms live.
    if (!req.peer.isLoopback())
        return forbidden(QStringLiteral("forbidden"));
    // In a form a plus stands for a space, which QUrlQuery does not convert. This must come before
    // decoding: a real plus arrives as %2B and would be lost if it were replaced afterwards.
    QByteArray form = req.body;
    form.replace('+', ' ');
    const QUrlQuery query(QString::fromUtf8(form));
    // Takes off the form's own escaping. A room "a b" arrives as a%2520b, is a%20b after this step
    // and "a b" after the second decoding of the name.
    const auto field = [&query](const char *key) {
        return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    // The stream name as the publisher sent it: the last path segment of its
    // RTMP URL, percent-encoded there, which nginx escapes once more for the
    // form. Both layers come off, so any room id can be published.
    const QString name = QUrl::fromPercentEncoding(field("name").toUtf8());
    const QString clientId = field("clientid");
    const QByteArray token = field("token").toUtf8();
    const auto it = m_publishers.find(name);
    // Name, client id and token must all match the stored publisher. The token is compared with
    // the one kept from the start and not checked for expiry, so a long broadcast survives the end
    // of its login.
    const bool accepted = it != m_publishers.end() && it->clientId == clientId
                          && PasswordHasher::sameSecret(it->token, token);

    // Handled before the name and room checks, whose error replies would break the rule of
    // answering 2xx.
    if (event == PublishEvent::Update) {
        // nginx drops a stream whose update is not answered with 2xx: every
        // update is, the players' too; only the accepted publisher's counts.
        // The silence timer reads the time when it fires.
        if (accepted && field("call") == QLatin1String("update_publish"))
            it->lastWordMs = m_clock.elapsed();
        return ok(QJsonValue());
    }
    if (name.isEmpty())
        return badRequest();
    const QJsonObject room = m_data.room(name);
    if (room.isEmpty())
        return jsonReply(404, CodeNotFound, QStringLiteral("房间不存在"));

    // A done call from anyone else is answered with success too, but changes nothing.
    if (event == PublishEvent::Done) {
        // Only the end of the accepted publisher's stream ends the live state.
        if (accepted)
            setRoomLive(name, false);
        return ok(QJsonValue());
    }

    QString username;
    // Needed only to start: the publisher passes its login token as a form field.
    if (m_tokens.check(token, &username) != TokenStore::State::Valid)
        return forbidden(QStringLiteral("需要主讲人登录凭据"));
    const ServiceUser *user = m_data.user(username);
    // Goes through a variant so that an owner id stored as a number compares as text, 7 as "7". A
    // room without an owner is open to every admin.
    const QString ownerId = room.value(QStringLiteral("ownerId")).toVariant().toString();
    if (!user || !user->roles.contains(QStringLiteral("role.admin"))
        || (!ownerId.isEmpty() && ownerId != user->userId))
        return forbidden(QStringLiteral("没有该房间的直播权限"));
    // One publisher per room: nginx would refuse a second one itself, but only
    // after this hook, and that one's done would then look like an end. One
    // gone silent no longer holds the room, though the timer may not have
    // fired yet.
    if (it != m_publishers.end()) {
        // This call may remove entries and leave the iterator found above invalid, so the name is
        // looked up again.
        endSilentBroadcasts();
        if (m_publishers.contains(name))
            return forbidden(QStringLiteral("房间正在直播"));
    }
    // Acceptance counts as the first word, so a publisher that never sends an update is ended
    // after one silence period.
    m_publishers.insert(name, Publisher{clientId, token, m_clock.elapsed()});
    // Every other publisher falls silent no later than this one: a timer
    // that runs is due first.
    if (!m_silenceTimer->isActive())
        m_silenceTimer->start(m_limits.publishSilenceMs);
    setRoomLive(name, true);
    return ok(QJsonValue());
}

// Ends every broadcast whose publisher is due and sets the timer for the next. With a silence
// limit of 30000 ms and last words at 5000 and 20000, a call at 36000 ends the first (due 35000)
// and starts the timer with 14000 for the second (due 50000).
void ClassroomService::endSilentBroadcasts()
{
    const qint64 now = m_clock.elapsed();
    QStringList ended;
    qint64 next = -1;  // when the first of the others falls silent
    for (auto it = m_publishers.cbegin(); it != m_publishers.cend(); ++it) {
        const qint64 due = it->lastWordMs + m_limits.publishSilenceMs;
        if (due <= now)
            ended.append(it.key());
        else if (next < 0 || due < next)
            next = due;
    }
    // A loop of its own, because setRoomLive removes the publisher from the hash that the first
    // loop walks through.
    for (const QString &roomId : qAsConst(ended)) {
        qCInfo(lcClassroomService).noquote() << "room" << loggable(roomId)
                                             << "no longer live: no word of its stream from the RTMP server";
        setRoomLive(roomId, false);
    }
    // A negative value means no publisher is left to wait for. Otherwise next lies after now, so
    // the interval is at least 1 ms and the timer cannot spin.
    if (next < 0)
        m_silenceTimer->stop();
    else
        m_silenceTimer->start(int(next - now));
}

} // namespace classroom
