#pragma once

#include "service/FaultRule.h"
#include "service/HttpRequest.h"
#include "service/LoginThrottle.h"
#include "service/ServiceData.h"
#include "service/ServiceLimits.h"
#include "service/TokenStore.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>

class QTcpServer;
class QTcpSocket;
class QTimer;

Q_DECLARE_LOGGING_CATEGORY(lcClassroomService)

namespace classroom {

class ChatHub;
class HttpConnection;

// The local classroom service: the REST endpoints with their {code, msg,
// data} envelope, bearer tokens, the chat WebSocket on the same port, and the
// nginx-rtmp publish hooks that mark rooms live.
//
// Publishing: nginx-rtmp asks on_publish before it takes a stream
// rtmp://host/stream/V1/<room>?token=<session token>; the hook accepts only
// the valid token of a presenter ("role.admin") who owns the room (the room's
// "ownerId" is the user's userId; a room without an owner may be published by
// any presenter), and only while the room has no accepted publisher. Anything
// else is refused with 403, so nginx drops the publisher and no live notice
// goes out. nginx passes the publish URL's query on to every later hook of
// that stream, so the accepted publisher is known by its nginx client id and
// its token together: only an on_publish_done that carries both ends the live
// state, and only an on_update that carries both counts as word of the
// stream. A broadcast with no word for ServiceLimits::publishSilenceMs has
// ended without its done (the RTMP server died), and the room is no longer
// live. Tokens are kept for that comparison only, never logged.
//
// Abuse bounds are the ServiceLimits (see there and the README).
//
// Everything here lives on one thread (the thread of the object); the
// object is not thread-safe. Owners on other threads marshal calls to it.
class ClassroomService : public QObject
{
    Q_OBJECT
public:
    static constexpr int CodeOk = 0;
    static constexpr int CodeBadRequest = 400;
    static constexpr int CodeUnauthorized = 401;
    static constexpr int CodeNotFound = 404;
    static constexpr int CodeForbidden = 403;
    static constexpr int CodeMethodNotAllowed = 405;
    static constexpr int CodeTooManyAttempts = 429;
    static constexpr int CodeBusy = 503;
    static constexpr int CodeBadCredentials = 1001;
    static constexpr qint64 MaxPage = 1000000;
    static constexpr qint64 MaxPageSize = 1000;
    static constexpr int TokenPurgeIntervalMs = 60000;

    explicit ClassroomService(QObject *parent = nullptr);
    ~ClassroomService() override;

    bool listen(const QHostAddress &address, quint16 port, QString *error = nullptr);
    // Stops listening and aborts every HTTP and chat connection; data and
    // tokens are kept, so a later listen() continues where this left off.
    void close();
    bool isListening() const;
    // Connections counted against the caps: HTTP ones and chat sockets, closing ones included.
    int openConnections() const;
    // Request bytes the HTTP connections hold, read but not yet answered.
    qint64 bufferedRequestBytes() const;
    quint16 serverPort() const;

    ServiceData &data() { return m_data; }
    TokenStore &tokens() { return m_tokens; }
    ChatHub &chat() { return *m_chat; }
    LoginThrottle &loginThrottle() { return m_loginThrottle; }

    const ServiceLimits &limits() const { return m_limits; }
    void setLimits(const ServiceLimits &limits) { m_limits = limits; }

    // Sets a room's live status and tells its members; a room that is no
    // longer live has no accepted publisher either.
    bool setRoomLive(const QString &roomId, bool live);
    void forgetPublishers();  // every room may be published again; live statuses stay

    void addFault(const FaultRule &rule);
    void clearFaults();

    static QByteArray envelope(int code, const QString &msg, const QJsonValue &data = QJsonValue());

signals:
    // Every parsed request, before faults apply. Emitted on the service thread.
    void requestReceived(const classroom::HttpRequest &request);

private:
    void onNewConnection();
    bool admitConnection(QTcpSocket *socket);
    void onRequest(HttpConnection *conn, const HttpRequest &req, bool faultsApply);
    void onUpgrade(HttpConnection *conn, const HttpRequest &req, bool faultsApply);
    bool applyFault(HttpConnection *conn, const HttpRequest &req, bool upgrade);
    void reply(HttpConnection *conn, const HttpRequest &req, HttpReply reply);

    HttpReply route(const HttpRequest &req);
    HttpReply login(const HttpRequest &req);
    HttpReply userInfo(const QString &username);
    HttpReply userPerm(const QString &username);
    HttpReply roomInfo(const HttpRequest &req);
    HttpReply roomList(const HttpRequest &req);
    HttpReply refreshToken(const HttpRequest &req);
    enum class PublishEvent { Publish, Update, Done };
    HttpReply publishHook(const HttpRequest &req, PublishEvent event);
    // Ends the broadcasts gone silent and sets the timer for the next one.
    void endSilentBroadcasts();

    ServiceLimits m_limits;         // read by the hub and the throttle, which hold a reference
    QTcpServer *m_server;           // child
    ChatHub *m_chat;                // child
    QTimer *m_purgeTimer;           // child
    QSet<HttpConnection *> m_connections;  // children, until they finish
    ServiceData m_data;
    TokenStore m_tokens;
    LoginThrottle m_loginThrottle{m_limits};
    struct Publisher
    {
        QString clientId;    // nginx's id of the publishing connection
        QByteArray token;    // the session token of its publish URL
        qint64 lastWordMs;   // of m_clock: its on_publish or latest on_update
    };
    QHash<QString, Publisher> m_publishers;  // live room id -> its accepted publisher
    QElapsedTimer m_clock;                   // monotonic time for the publishers' silence
    // Child: due when the first broadcast falls silent as its words stood when
    // it was set. Updates since can only move that later, so they leave the
    // timer alone; when it fires it sets itself again for what is then first.
    QTimer *m_silenceTimer;
    QList<FaultRule> m_faults;
};

} // namespace classroom
