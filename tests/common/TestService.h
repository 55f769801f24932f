#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "service/ServiceLimits.h"

#include <memory>

class QThread;
namespace classroom {
class ClassroomService;
struct FaultRule;
}

// One HTTP request as the service received it. Header names are lower-case.
struct RecordedRequest
{
    QByteArray method;
    QString path;   // percent-decoded, without the query
    QString query;  // raw query text without "?" (empty when none)
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// One text frame received on a chat socket: the member's room, the user name
// behind its token, and the frame text as sent.
struct RecordedChatFrame
{
    QString roomId;
    QString userName;
    QString text;
};

// The local classroom service run in-process for tests, on its own thread and
// a free loopback port, so that a test thread may block on synchronous
// requests. Every method is thread-safe: it marshals to the service thread
// with a blocking queued invocation and returns once the service has done it.
//
// The default fixture: users viewer/"viewer123" (role.user) and
// presenter/"presenter123" (role.admin); rooms "room-1", "room-2", "room-3",
// not live. Fixture passwords use a low hash cost to keep tests quick.
//
// Faults match requests whose path starts with the given prefix; the first
// matching rule with times left applies. times < 0 means always. Note that
// QNetworkAccessManager resends a request once when a reused keep-alive
// connection closes without an answer: a dropConnection(prefix, 1) may then go
// unnoticed by the client; use 2 (or Always) to make the drop visible.
class TestService : public QObject
{
    Q_OBJECT
public:
    static constexpr int Always = -1;

    explicit TestService(QObject *parent = nullptr);
    ~TestService() override;  // stops the service and joins its thread

    // start() listens on a free loopback port (or the port of the previous
    // run after stop(), so a restart keeps the URL). Returns false on failure.
    bool start();
    void stop();          // closes the listener and aborts every connection
    bool restart();       // stop() then start() on the same port
    bool isRunning() const;

    quint16 port() const;
    QString baseUrl() const;    // "http://127.0.0.1:<port>"
    QString wsBaseUrl() const;  // "ws://127.0.0.1:<port>"
    QUrl chatUrl(const QString &roomId) const;  // wsBaseUrl + "/api/ws/chat/" + roomId

    // Fixture.
    // Back to the default users, rooms and limits; no faults; records, sign-in
    // counts, chat allowances and accepted publishers cleared.
    void resetFixture();
    // The service's abuse bounds; tests shrink them to reach a limit quickly.
    void setLimits(const classroom::ServiceLimits &limits);
    void addUser(const QString &username, const QString &password, const QStringList &roles,
                 const QString &userId = QString());
    void addRoom(const QJsonObject &room);      // replaces a room with the same "id"
    void setRooms(const QList<QJsonObject> &rooms);
    QJsonObject room(const QString &roomId) const;  // empty when unknown
    void setPermissions(const QString &username, const QStringList &perms);

    // Tokens.
    QString issueToken(const QString &username);  // as a successful login would; empty for an unknown user
    // Every issued token counts as expired since secondsAgo; refresh still
    // works within the refresh window (12 hours after expiry by default).
    void expireTokens(int secondsAgo = 0);
    void setTokenTtl(int seconds);
    int tokenCount() const;            // tokens the service keeps, retired ones included

    // Scripted faults.
    void delayReply(const QString &pathPrefix, int ms, int times = Always);
    void failWithCode(const QString &pathPrefix, int code, const QString &msg, int times = Always);
    void failWithHttp500(const QString &pathPrefix, const QByteArray &jsonBody = QByteArray(), int times = Always);
    void replyNonJson(const QString &pathPrefix, const QByteArray &body = QByteArrayLiteral("<html>not json</html>"),
                      int times = Always);
    void dropConnection(const QString &pathPrefix, int times = Always);
    void refuseWebSocket(int httpStatus, int times = Always,
                         const QString &pathPrefix = QStringLiteral("/api/ws/chat/"));
    void clearFaults();

    // Records (oldest first).
    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QString &path) const;  // only those with exactly this path
    QList<RecordedChatFrame> chatFrames() const;
    void clearRecords();

    // Chat control.
    void dropChatSockets();  // aborts every chat WebSocket without a close frame
    void sendToRoom(const QString &roomId, const QJsonObject &frame);  // to every member of the room
    int chatMemberCount(const QString &roomId) const;
    int openConnections() const;  // HTTP and chat connections the service holds
    qint64 bufferedRequestBytes() const;  // request bytes read by the service and not yet answered
    void setRoomLive(const QString &roomId, bool live);  // same effect as the RTMP hooks

signals:
    // Emitted on the thread that owns this object (queued from the service thread).
    void requestReceived(const QString &method, const QString &path);
    void chatFrameReceived(const QString &roomId, const QString &userName, const QString &text);
    void chatMembersChanged(const QString &roomId, int count);

private:
    template <typename F>
    auto call(F &&f) const;
    void addFault(const classroom::FaultRule &rule);

    // Owned by this object; the service lives on m_thread and is deleted
    // there before the thread is joined.
    std::unique_ptr<QThread> m_thread;
    classroom::ClassroomService *m_service = nullptr;
    quint16 m_port = 0;  // written by the owner thread only (start/stop)

    // Filled on the service thread, read by any thread; guarded by m_recordMutex.
    mutable QMutex m_recordMutex;
    QList<RecordedRequest> m_requests;
    QList<RecordedChatFrame> m_chatFrames;
};
