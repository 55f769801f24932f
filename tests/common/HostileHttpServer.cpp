/*
 * Serves scripted HTTP answers from a QTcpServer that lives on its own thread. start() listens
 * there and wires up the connections; each one gathers a request, looks its path up through
 * answerFor() and writes the head and body, at once or byte by byte from a timer. setAnswer() and
 * requestCount() reach the same two tables from other threads under m_mutex. The static helpers
 * only build bodies, and baseUrl() has a usable port only after start() has succeeded.
 */
#include "HostileHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace {

// A status not listed here still gets a well-formed status line: 503 goes out as "HTTP/1.1 503
// Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

HostileHttpServer::HostileHttpServer()
    : m_thread(std::make_unique<QThread>())
    , m_server(new QTcpServer())
{
    // moveToThread() requires an object without a parent, hence the raw pointer and no owner. From
    // here on the server must be used on m_thread, so start() calls into it there.
    m_server->moveToThread(m_thread.get());
    m_thread->start();
}

HostileHttpServer::~HostileHttpServer()
{
    // Deleted on its thread as the thread ends, with the connections (its
    // children) and their trickle timers.
    m_server->deleteLater();
    m_thread->quit();
    // Destroying a QThread that still runs is fatal in Qt, and the handlers on that thread use the
    // members of this object, so nothing may be torn down before the thread has ended.
    m_thread->wait();
}

bool HostileHttpServer::start()
{
    bool ok = false;
    // The blocking call keeps the reference to ok valid and makes m_port visible to the caller
    // before start() returns. Called on m_thread itself it would deadlock.
    QMetaObject::invokeMethod(
        m_server,
        [this, &ok] {
            ok = m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
                // Takes connections until none is pending, so that none is left waiting for a
                // later signal.
                while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                    socket->setParent(m_server);
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                    // Both are held by the readyRead lambda, so each connection has its own pair
                    // and they last as long as the socket's handler.
                    auto request = std::make_shared<QByteArray>();
                    auto answered = std::make_shared<bool>(false);
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, answered] {
                        if (*answered)
                            return;
                        *request += socket->readAll();
                        // A request may arrive in pieces, so this handler runs again for each
                        // piece until the blank line that ends the headers is there.
                        const int end = request->indexOf("\r\n\r\n");
                        if (end < 0) {
                            // The cap applies only while that blank line is missing; a request
                            // body may be longer.
                            if (request->size() > 64 * 1024)
                                socket->abort();  // no client of this server sends such headers
                            return;
                        }
                        // The whole request is read before answering: closing over
                        // unread bytes would reset the connection under the answer.
                        qint64 length = 0;
                        for (const QByteArray &line : request->left(end).split('\n')) {
                            // 15 is the length of "content-length:", and trimmed() also drops the
                            // '\r' that splitting at '\n' leaves. A value that is not a number
                            // counts as 0.
                            if (line.toLower().startsWith("content-length:"))
                                length = line.mid(15).trimmed().toLongLong();
                        }
                        // For "POST /a HTTP/1.1", "Content-Length: 5" and the body "hello", end is
                        // 35, so the answer waits for 35 + 4 + 5 = 44 bytes.
                        if (request->size() < end + 4 + length)
                            return;
                        // "GET /a?x=1 HTTP/1.1" gives the path "/a". value(1) yields an empty
                        // path, not an out-of-range access, when the line has no space.
                        const QList<QByteArray> requestLine = request->left(request->indexOf("\r\n")).split(' ');
                        const QString path = QString::fromUtf8(requestLine.value(1).split('?').first());
                        *answered = true;
                        request->clear();
                        // This is a copy, so a later setAnswer() does not change an answer that is
                        // still being trickled.
                        const Answer answer = answerFor(path);
                        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' '
                                          + reasonPhrase(answer.status) + "\r\nConnection: close\r\n";
                        for (const auto &header : answer.headers)
                            head += header.first + ": " + header.second + "\r\n";
                        if (answer.withLength)
                            head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
                        socket->write(head + "\r\n");
                        if (answer.trickleMs <= 0) {
                            socket->write(answer.body);
                            // Closes only after the bytes already queued by write() have gone out.
                            socket->disconnectFromHost();
                            return;
                        }
                        // As a child of the socket the timer is deleted with it, which is what
                        // ends a trickle when the client disconnects.
                        auto *timer = new QTimer(socket);
                        auto sent = std::make_shared<int>(0);
                        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = answer.body] {
                            // The body "abc" with trickleMs 100 sends its bytes at about 100, 200
                            // and 300 ms, and the tick at 400 ms closes the connection.
                            if (*sent >= body.size()) {
                                timer->stop();
                                socket->disconnectFromHost();
                                return;
                            }
                            socket->write(body.mid((*sent)++, 1));
                        });
                        timer->start(answer.trickleMs);
                    });
                }
            });
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

QString HostileHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void HostileHttpServer::setAnswer(const QString &path, const Answer &answer)
{
    QMutexLocker locker(&m_mutex);
    m_answers.insert(path, answer);
}

int HostileHttpServer::requestCount(const QString &path) const
{
    QMutexLocker locker(&m_mutex);
    return m_counts.value(path);
}

// Counts the request before its answer is sent, so a client that has received an answer is already
// in requestCount(). Requests that end in the 404 are counted too.
HostileHttpServer::Answer HostileHttpServer::answerFor(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    ++m_counts[path];
    if (m_answers.contains(path))
        return m_answers.value(path);
    Answer notFound;
    notFound.status = 404;
    return notFound;
}

QByteArray HostileHttpServer::envelope(const QJsonValue &data, int code, const QString &msg)
{
    // QJsonObject keeps its keys sorted, so the text has them in the order code, data, msg.
    return QJsonDocument(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("msg"), msg},
                                     {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact);
}

namespace {

// Deflates `total` bytes, taken as `data` repeated, in the given form.
QByteArray deflateRepeated(const QByteArray &data, qint64 total, int windowBits)
{
    // The zeroed allocator fields make zlib use its own default allocation.
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 left = total;
    int flush = Z_NO_FLUSH;
    do {
        // A total of 2.5 MiB over 1 MiB of data takes rounds of 1, 1 and 0.5 MiB, the last with
        // Z_FINISH. A total of 0 still runs one round, which writes a valid empty stream. Data
        // must not be empty when total is above 0, or left would never shrink.
        const int n = int(std::min<qint64>(left, data.size()));
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        stream.avail_in = uInt(n);
        // A completely filled chunk means deflate may hold more output, so it is called again
        // until it leaves room; by then it has also taken all the input of this round.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, flush);
            out.append(chunk.constData(), chunk.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

} // namespace

QByteArray HostileHttpServer::compressed(const QByteArray &data, int windowBits)
{
    return deflateRepeated(data, data.size(), windowBits);
}

QByteArray HostileHttpServer::gzipOfZeros(qint64 inflated)
{
    // Repeating a 1 MiB block keeps memory use from growing with the inflated size.
    return deflateRepeated(QByteArray(1024 * 1024, '\0'), inflated, 15 + 16);
}
