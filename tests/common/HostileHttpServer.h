#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

#include <memory>

class QThread;
class QTcpServer;

// A loopback HTTP server that answers as a broken or hostile classroom
// service would: each path gets a scripted raw answer (any status, headers
// and body, a body trickled a byte at a time, or one without a length). One
// request per connection; paths without an answer get a 404.
//
// Runs on its own thread, so that a test thread may block on synchronous
// requests; every method is thread-safe. What it sends is bounded by what
// the test scripts, and a trickle stops when its body is out or the client
// has gone.
class HostileHttpServer
{
public:
    struct Answer
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;  // besides Content-Length and Connection
        QByteArray body;
        bool withLength = true;  // false: the body ends when the connection closes
        int trickleMs = 0;       // > 0: one byte of the body every trickleMs
    };

    HostileHttpServer();
    ~HostileHttpServer();  // closes every connection and joins the thread

    bool start();
    QString baseUrl() const;  // "http://127.0.0.1:<port>"

    void setAnswer(const QString &path, const Answer &answer);  // the path exactly, without the query
    int requestCount(const QString &path) const;

    // {"code": code, "msg": msg, "data": data} as compact JSON.
    static QByteArray envelope(const QJsonValue &data, int code = 0, const QString &msg = QStringLiteral("success"));
    // data deflated in the form windowBits selects: 15 + 16 gzip, 15 zlib,
    // -15 raw deflate.
    static QByteArray compressed(const QByteArray &data, int windowBits);
    // A gzip stream of `inflated` zero bytes (about a thousandth of that in size).
    static QByteArray gzipOfZeros(qint64 inflated);

private:
    Answer answerFor(const QString &path);

    std::unique_ptr<QThread> m_thread;
    QTcpServer *m_server;  // lives on m_thread, deleted there
    quint16 m_port = 0;

    mutable QMutex m_mutex;  // guards the two tables
    QHash<QString, Answer> m_answers;
    QHash<QString, int> m_counts;
};
