#pragma once

#include "service/FaultRule.h"
#include "service/HttpRequest.h"
#include "service/ServiceData.h"
#include "service/TokenStore.h"

#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>

class QTcpServer;

Q_DECLARE_LOGGING_CATEGORY(lcClassroomService)

namespace classroom {

class ChatHub;
class HttpConnection;

// The local classroom service: the REST endpoints with their {code, msg,
// data} envelope, bearer tokens, the chat WebSocket on the same port, and the
// nginx-rtmp publish hooks that mark rooms live.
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
    static constexpr int CodeMethodNotAllowed = 405;
    static constexpr int CodeBadCredentials = 1001;

    explicit ClassroomService(QObject *parent = nullptr);
    ~ClassroomService() override;

    bool listen(const QHostAddress &address, quint16 port, QString *error = nullptr);
    // Stops listening and aborts every HTTP and chat connection; data and
    // tokens are kept, so a later listen() continues where this left off.
    void close();
    bool isListening() const;
    quint16 serverPort() const;

    ServiceData &data() { return m_data; }
    TokenStore &tokens() { return m_tokens; }
    ChatHub &chat() { return *m_chat; }

    bool setRoomLive(const QString &roomId, bool live);

    void addFault(const FaultRule &rule);
    void clearFaults();

    static QByteArray envelope(int code, const QString &msg, const QJsonValue &data = QJsonValue());

signals:
    // Every parsed request, before faults apply. Emitted on the service thread.
    void requestReceived(const classroom::HttpRequest &request);

private:
    void onNewConnection();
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
    HttpReply publishHook(const HttpRequest &req, bool live);

    QTcpServer *m_server;           // child
    ChatHub *m_chat;                // child
    QSet<HttpConnection *> m_connections;  // children, until they finish
    ServiceData m_data;
    TokenStore m_tokens;
    QList<FaultRule> m_faults;
};

} // namespace classroom
