/*
 * Hosts a ClassroomService on a worker thread and lets a test drive it from outside. Work on the
 * service is packed into a lambda and handed to call(), which runs it on the service thread and
 * blocks until it is done. In the other direction, requests and chat frames are recorded under a
 * mutex on the service thread, then announced by a queued call on this object's own thread. The
 * constructor loads the fixture but does not listen; start() opens the port, which is remembered
 * over stop() so that a restart keeps its URLs.
 */
#include "TestService.h"

#include "service/ChatHub.h"
#include "service/ClassroomService.h"
#include "service/PasswordHasher.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QMutexLocker>
#include <QThread>

#include <type_traits>

using classroom::ClassroomService;
using classroom::FaultRule;
using classroom::PasswordHasher;
using classroom::ServiceUser;

namespace {

// Low on purpose: tests log in often and the fixture is not a real secret.
constexpr int FixtureIterations = 1000;

// Builds a user record with a fresh salt. The iteration count is stored beside the hash because
// the same count is needed to compute that hash again. An empty userId falls back to the username.
ServiceUser makeUser(const QString &username, const QString &password, const QStringList &roles,
                     const QString &userId)
{
    ServiceUser user;
    user.username = username;
    user.userId = userId.isEmpty() ? username : userId;
    user.roles = roles;
    user.salt = PasswordHasher::newSalt();
    user.iterations = FixtureIterations;
    user.hash = PasswordHasher::hash(password, user.salt, user.iterations);
    return user;
}

QList<QJsonObject> fixtureRooms()
{
    // One fixed value for both timestamps of each room, so the fixture is the same in every run.
    const qint64 t = 1765929600000;
    const auto room = [t](const QString &id, const QString &name, const QString &description) {
        // createdId and ownerId are "1002", the user id that resetFixture() gives the presenter;
        // changing one without the other leaves the rooms with an owner who is not in the fixture.
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("description"), description},
                           {QStringLiteral("maxUsers"), 100},
                           {QStringLiteral("status"), 1},
                           {QStringLiteral("liveStatus"), 2},
                           {QStringLiteral("createdAt"), t},
                           {QStringLiteral("updatedAt"), t},
                           {QStringLiteral("createdId"), QStringLiteral("1002")},
                           {QStringLiteral("ownerId"), QStringLiteral("1002")}};
    };
    return {room(QStringLiteral("room-1"), QStringLiteral("数学课堂"), QStringLiteral("高等数学")),
            room(QStringLiteral("room-2"), QStringLiteral("物理课堂"), QStringLiteral("力学基础")),
            room(QStringLiteral("room-3"), QStringLiteral("英语角"), QStringLiteral("口语练习"))};
}

} // namespace

// Runs f on the service thread and waits for it; runs it in place when
// already there (a blocking queued call to the own thread would deadlock).
template <typename F>
auto TestService::call(F &&f) const
{
    using R = decltype(f());
    const bool here = QThread::currentThread() == m_thread.get();
    // A void f has no result to store, so it needs a branch of its own; if constexpr drops the
    // branch that would not compile for R.
    if constexpr (std::is_void_v<R>) {
        if (here)
            f();
        else
            QMetaObject::invokeMethod(m_service, std::forward<F>(f), Qt::BlockingQueuedConnection);
    } else {
        if (here)
            return f();
        // The blocking call returns only after f has run, so the service thread can write into
        // this stack variable. R has to be default constructible.
        R result{};
        QMetaObject::invokeMethod(m_service, std::forward<F>(f), Qt::BlockingQueuedConnection, &result);
        return result;
    }
}

TestService::TestService(QObject *parent)
    : QObject(parent), m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("TestService"));
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread. The destructor therefore deletes it by hand.
    m_service = new ClassroomService;
    m_service->moveToThread(m_thread.get());

    // Direct connections: these run on the service thread and only touch the
    // mutex-guarded records; the signals of this object are re-emitted on its
    // own thread so that receivers and QSignalSpy see them there.
    connect(m_service, &ClassroomService::requestReceived, m_service,
            [this](const classroom::HttpRequest &req) {
                RecordedRequest rec{req.method, req.path, req.query, req.headers, req.body};
                {
                    // The lock covers the append alone and is released before the signal is
                    // posted.
                    QMutexLocker lock(&m_recordMutex);
                    m_requests.append(rec);
                }
                const QString method = QString::fromLatin1(req.method);
                const QString path = req.path;
                // Method and path are captured by value, since the lambda runs later, when req may
                // be gone. The record is stored first, so a receiver of the signal finds the
                // request in requests() unless the records were cleared meanwhile.
                QMetaObject::invokeMethod(this, [this, method, path] { emit requestReceived(method, path); },
                                          Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    // Same order as for requests: the frame is recorded first and announced second, with copies of
    // the strings.
    connect(&m_service->chat(), &classroom::ChatHub::frameReceived, m_service,
            [this](const QString &roomId, const QString &username, const QString &text) {
                {
                    QMutexLocker lock(&m_recordMutex);
                    m_chatFrames.append(RecordedChatFrame{roomId, username, text});
                }
                QMetaObject::invokeMethod(
                    this, [this, roomId, username, text] { emit chatFrameReceived(roomId, username, text); },
                    Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    // Member counts are passed on but not recorded, so this handler needs no lock.
    connect(&m_service->chat(), &classroom::ChatHub::membersChanged, m_service,
            [this](const QString &roomId, int count) {
                QMetaObject::invokeMethod(this, [this, roomId, count] { emit chatMembersChanged(roomId, count); },
                                          Qt::QueuedConnection);
            },
            Qt::DirectConnection);

    // The thread has to run before resetFixture(), whose call() waits for the service thread's
    // event loop to answer. The connections above are made earlier, while nothing runs on that
    // thread yet.
    m_thread->start();
    resetFixture();
}

TestService::~TestService()
{
    // The service and its sockets are deleted on their own thread, then the
    // thread is joined; nothing of the service outlives this object.
    ClassroomService *service = m_service;
    // Must come before quit(): once the event loop has ended, nothing would run the lambda and the
    // blocking call would never return.
    call([service] { delete service; });
    m_service = nullptr;
    m_thread->quit();
    m_thread->wait();
}

bool TestService::start()
{
    // Zero before the first successful start, which asks the system for any free port; afterwards
    // the port of the previous run.
    const quint16 wanted = m_port;
    QString error;
    quint16 port = 0;
    // A restart wants the old port back; give a closing socket a moment to let go of it.
    QDeadlineTimer deadline(wanted == 0 ? 0 : 3000);
    // With wanted 0 the deadline has expired from the outset, so the body runs once. With a
    // remembered port, say 40000, it tries again about every 20 ms for up to 3 seconds.
    do {
        port = call([this, wanted, &error]() -> quint16 {
            // Capturing error by reference works because call() does not return before the lambda
            // has finished. Port 0 stands for failure, as a listening socket never has it.
            if (!m_service->listen(QHostAddress::LocalHost, wanted, &error))
                return 0;
            // Asked from the service, because wanted may be 0 while the real port was picked by
            // the system.
            return m_service->serverPort();
        });
        if (port == 0 && !deadline.hasExpired())
            QThread::msleep(20);
    } while (port == 0 && !deadline.hasExpired());
    if (port == 0) {
        qWarning("TestService: cannot listen on 127.0.0.1:%u: %s", unsigned(wanted), qPrintable(error));
        return false;
    }
    // Set on success only, so after a failed restart the old port is still remembered and start()
    // can be tried again.
    m_port = port;
    return true;
}

void TestService::stop()
{
    // m_port stays as it is: the URLs keep their value and the next start() asks for the same
    // port.
    call([this] { m_service->close(); });
}

bool TestService::restart()
{
    stop();
    return start();
}

bool TestService::isRunning() const
{
    return call([this] { return m_service->isListening(); });
}

quint16 TestService::port() const
{
    // Read directly, without going through the service thread. It is 0 until the first successful
    // start(), so the URLs built from it are of no use before then.
    return m_port;
}

QString TestService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString TestService::wsBaseUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(m_port);
}

QUrl TestService::chatUrl(const QString &roomId) const
{
    return QUrl(wsBaseUrl() + QStringLiteral("/api/ws/chat/") + roomId);
}

void TestService::resetFixture()
{
    // Both users are built, and their passwords hashed, on the calling thread; the service thread
    // only receives the finished records.
    const ServiceUser viewer = makeUser(QStringLiteral("viewer"), QStringLiteral("viewer123"),
                                        {QStringLiteral("role.user")}, QStringLiteral("1001"));
    const ServiceUser presenter = makeUser(QStringLiteral("presenter"), QStringLiteral("presenter123"),
                                           {QStringLiteral("role.admin")}, QStringLiteral("1002"));
    // All steps share one call, so no other event of the service thread is handled between them
    // and a request cannot meet a half-reset fixture.
    call([this, viewer, presenter] {
        QString error;
        m_service->data().load(QJsonObject(), &error);
        m_service->data().addUser(viewer);
        m_service->data().addUser(presenter);
        m_service->data().setRooms(fixtureRooms());
        m_service->tokens().clear();
        // Undoes an earlier setTokenTtl(); 3600 seconds is one hour.
        m_service->tokens().setTtlSeconds(3600);
        m_service->loginThrottle().clear();
        m_service->chat().resetAllowances();
        m_service->forgetPublishers();
        m_service->setLimits(classroom::ServiceLimits());
        m_service->clearFaults();
    });
    // Comes after the reset, so requests recorded until then are dropped too. Signals already
    // queued to this object's thread are still delivered afterwards.
    clearRecords();
}

void TestService::addUser(const QString &username, const QString &password, const QStringList &roles,
                          const QString &userId)
{
    const ServiceUser user = makeUser(username, password, roles, userId);
    call([this, user] { m_service->data().addUser(user); });
}

void TestService::addRoom(const QJsonObject &room)
{
    call([this, room] { m_service->data().upsertRoom(room); });
}

void TestService::setRooms(const QList<QJsonObject> &rooms)
{
    call([this, rooms] { m_service->data().setRooms(rooms); });
}

QJsonObject TestService::room(const QString &roomId) const
{
    return call([this, roomId] { return m_service->data().room(roomId); });
}

void TestService::setPermissions(const QString &username, const QStringList &perms)
{
    call([this, username, perms] { m_service->data().setPermissions(username, perms); });
}

QString TestService::issueToken(const QString &username)
{
    return call([this, username] {
        // The check and the issue run in the same call, so the user cannot be replaced by another
        // call in between.
        if (!m_service->data().user(username))
            return QString();
        return QString::fromLatin1(m_service->tokens().issue(username));
    });
}

void TestService::setLimits(const classroom::ServiceLimits &limits)
{
    call([this, limits] { m_service->setLimits(limits); });
}

void TestService::expireTokens(int secondsAgo)
{
    // Widened before the multiplication: 30 days are 2592000 seconds, and times 1000 that is
    // 2592000000, more than a 32-bit int holds.
    call([this, secondsAgo] { m_service->tokens().expireAll(qint64(secondsAgo) * 1000); });
}

int TestService::tokenCount() const
{
    return call([this] { return m_service->tokens().size(); });
}

void TestService::setTokenTtl(int seconds)
{
    call([this, seconds] { m_service->tokens().setTtlSeconds(seconds); });
}

void TestService::addFault(const FaultRule &rule)
{
    call([this, rule] { m_service->addFault(rule); });
}

void TestService::delayReply(const QString &pathPrefix, int ms, int times)
{
    // This helper and the ones below set just the fields their kind of fault needs; the others
    // keep the defaults of FaultRule. Always puts -1 into remaining, so the rule does not run out,
    // while 2 lets it apply twice.
    FaultRule rule;
    rule.pathPrefix = pathPrefix;
    rule.kind = FaultRule::Delay;
    rule.delayMs = ms;
    rule.remaining = times;
    addFault(rule);
}

void TestService::failWithCode(const QString &pathPrefix, int code, const QString &msg, int times)
{
    FaultRule rule;
    rule.pathPrefix = pathPrefix;
    rule.kind = FaultRule::EnvelopeError;
    rule.code = code;
    rule.msg = msg;
    rule.remaining = times;
    addFault(rule);
}

void TestService::failWithHttp500(const QString &pathPrefix, const QByteArray &jsonBody, int times)
{
    FaultRule rule;
    rule.pathPrefix = pathPrefix;
    rule.kind = FaultRule::HttpStatus;
    rule.httpStatus = 500;
    rule.body = jsonBody;
    rule.remaining = times;
    addFault(rule);
}

void TestService::replyNonJson(const QString &pathPrefix, const QByteArray &body, int times)
{
    FaultRule rule;
    rule.pathPrefix = pathPrefix;
    rule.kind = FaultRule::RawBody;
    rule.body = body;
    rule.remaining = times;
    addFault(rule);
}

void TestService::dropConnection(const QString &pathPrefix, int times)
{
    FaultRule rule;
    rule.pathPrefix = pathPrefix;
    rule.kind = FaultRule::Drop;
    rule.remaining = times;
    addFault(rule);
}

void TestService::refuseWebSocket(int httpStatus, int times, const QString &pathPrefix)
{
    FaultRule rule;
    rule.pathPrefix = pathPrefix;
    rule.kind = FaultRule::RefuseWebSocket;
    // The status comes from the caller here, unlike in failWithHttp500(), which fixes it at 500.
    rule.httpStatus = httpStatus;
    rule.remaining = times;
    addFault(rule);
}

void TestService::clearFaults()
{
    call([this] { m_service->clearFaults(); });
}

QList<RecordedRequest> TestService::requests() const
{
    // The caller gets a copy taken under the lock, which later requests do not change. The service
    // thread is not involved, so a busy service does not hold this up.
    QMutexLocker lock(&m_recordMutex);
    return m_requests;
}

QList<RecordedRequest> TestService::requests(const QString &path) const
{
    QMutexLocker lock(&m_recordMutex);
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : m_requests) {
        // The whole path must match, unlike the prefixes of fault rules: "/api/a" does not find a
        // request for "/api/a/b".
        if (r.path == path)
            out.append(r);
    }
    return out;
}

QList<RecordedChatFrame> TestService::chatFrames() const
{
    QMutexLocker lock(&m_recordMutex);
    return m_chatFrames;
}

void TestService::clearRecords()
{
    // One lock spans both lists, so no record can slip in between the two clears.
    QMutexLocker lock(&m_recordMutex);
    m_requests.clear();
    m_chatFrames.clear();
}

void TestService::dropChatSockets()
{
    call([this] { m_service->chat().abortAll(); });
}

void TestService::sendToRoom(const QString &roomId, const QJsonObject &frame)
{
    call([this, roomId, frame] { m_service->chat().sendToRoom(roomId, frame); });
}

int TestService::chatMemberCount(const QString &roomId) const
{
    // A snapshot: members may join or leave as soon as the call returns, so a test that expects a
    // certain count has to wait for it.
    return call([this, roomId] { return m_service->chat().memberCount(roomId); });
}

int TestService::openConnections() const
{
    return call([this] { return m_service->openConnections(); });
}

qint64 TestService::bufferedRequestBytes() const
{
    return call([this] { return m_service->bufferedRequestBytes(); });
}

void TestService::setRoomLive(const QString &roomId, bool live)
{
    call([this, roomId, live] { m_service->setRoomLive(roomId, live); });
}
