// bench_service: the local classroom service under the abuse it is bounded
// against, on loopback, with its real limits. Run by hand through
// bench/run_service.sh; every loop is bounded in count and time.
//
//   bench_service <liveclass-service> <demo-data.json>
//
// Prints: sign-in time of a real name and of an unknown one; a normal
// sign-in while 40 attackers guess a password; how long 1100 idle half-sent
// requests lock others out; the service's peak memory while 50 members of
// one account that never read get 24 MB of chat.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

QString g_program;
QString g_data;

struct Service
{
    QProcess proc;
    quint16 port = 0;

    bool start()
    {
        proc.start(g_program, {"--port", "0", "--data", g_data});
        if (!proc.waitForStarted(10000))
            return false;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && t.elapsed() < 15000 && proc.waitForReadyRead(1000))
            out += proc.readAllStandardOutput();
        port = quint16(out.mid(out.lastIndexOf(':') + 1).trimmed().toUInt());
        return port != 0;
    }
    ~Service()
    {
        proc.terminate();
        proc.waitForFinished(10000);
    }
    // Peak and current resident memory of the service, in MB (from /proc).
    QPair<double, double> memory() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(proc.processId()));
        double hwm = 0, rss = 0;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                const QList<QByteArray> f = line.simplified().split(' ');
                if (f.size() >= 2 && f[0] == "VmHWM:")
                    hwm = f[1].toDouble() / 1024;
                if (f.size() >= 2 && f[0] == "VmRSS:")
                    rss = f[1].toDouble() / 1024;
            }
        }
        return {hwm, rss};
    }
};

bool connectFrom(QTcpSocket &socket, quint16 port, const QHostAddress &from)
{
    if (!from.isNull() && !socket.bind(from))
        return false;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5000);
}

QByteArray loginRequest(const QString &user, const QString &password)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"username", user}, {"password", password}})
                                .toJson(QJsonDocument::Compact);
    return "POST /user/login HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// One request on a keep-alive socket; the reply's envelope (empty on failure).
QJsonObject exchange(QTcpSocket &socket, const QByteArray &request)
{
    socket.write(request);
    QByteArray in;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        const int head = in.indexOf("\r\n\r\n");
        if (head >= 0) {
            const int lengthAt = in.toLower().indexOf("content-length:");
            const int length = in.mid(lengthAt + 15, in.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toInt();
            if (in.size() >= head + 4 + length)
                return QJsonDocument::fromJson(in.mid(head + 4, length)).object();
        }
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        if (socket.waitForReadyRead(1000))
            in += socket.readAll();
    }
    return QJsonObject();
}

// Time of one sign-in on a fresh connection, in ms; code gets the envelope's code.
double timedLogin(quint16 port, const QHostAddress &from, const QString &user, const QString &password,
                  int *code = nullptr)
{
    QTcpSocket socket;
    QElapsedTimer t;
    t.start();
    if (!connectFrom(socket, port, from))
        return -1;
    const QJsonObject reply = exchange(socket, loginRequest(user, password));
    if (code)
        *code = reply.value("code").toInt(-1);
    return t.nsecsElapsed() / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QHostAddress address(int b, int c)
{
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(b).arg(c));
}

QByteArray maskedText(const QByteArray &payload)
{
    QByteArray frame;
    frame.append(char(0x81));
    frame.append(char(0x80 | 126));
    frame.append(char(payload.size() >> 8));
    frame.append(char(payload.size() & 0xFF));
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (int i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

void signInTimes()
{
    Service service;
    if (!service.start())
        return;
    std::vector<double> known, unknown;
    // Four of each, each from its own address (the per-address limit stays out of it).
    for (int i = 1; i <= 4; ++i) {
        known.push_back(timedLogin(service.port, address(2, i), "viewer", "wrong"));
        unknown.push_back(timedLogin(service.port, address(2, 10 + i), QStringLiteral("nobody%1").arg(i), "wrong"));
    }
    std::printf("sign-in refused, real name: %.1f ms; unknown name: %.1f ms (medians of 4)\n", median(known),
                median(unknown));
}

void signInUnderAttack()
{
    Service service;
    if (!service.start())
        return;
    const double quiet = timedLogin(service.port, QHostAddress::LocalHost, "presenter", "presenter123");
    std::atomic<bool> stop{false};
    std::atomic<int> attempts{0};
    std::vector<std::thread> attackers;
    for (int i = 1; i <= 40; ++i) {
        attackers.emplace_back([&, i] {
            QTcpSocket socket;
            if (!connectFrom(socket, service.port, address(3, i)))
                return;
            for (int n = 0; !stop && n < 100000; ++n) {
                if (exchange(socket, loginRequest("viewer", QStringLiteral("guess%1").arg(n))).isEmpty())
                    return;
                ++attempts;
            }
        });
    }
    QThread::msleep(500);  // the attack is under way
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        int code = -1;
        times.push_back(timedLogin(service.port, QHostAddress::LocalHost, "presenter", "presenter123", &code));
        if (code != 0)
            std::printf("  sign-in under attack answered code %d\n", code);
    }
    stop = true;
    for (std::thread &t : attackers)
        t.join();
    std::printf("normal sign-in: %.1f ms quiet, %.1f ms while 40 attackers guess (median of 5; %d guesses answered)\n",
                quiet, median(times), attempts.load());
}

void halfSentRequests()
{
    Service service;
    if (!service.start())
        return;
    // 1100 connections from five addresses, each with half a request head.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    int refused = 0;
    QElapsedTimer opening;
    opening.start();
    for (int i = 0; i < 1100; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        if (!connectFrom(*socket, service.port, address(4, 1 + i % 5)))
            break;
        socket->write("POST /user/login HTTP/1.1\r\nHost: x\r\n");
        socket->flush();
        held.push_back(std::move(socket));
    }
    const double openingSeconds = opening.elapsed() / 1000.0;
    QElapsedTimer t;
    t.start();
    int code = -1;
    int tries = 0;
    while (t.elapsed() < 30000) {
        ++tries;
        timedLogin(service.port, QHostAddress::LocalHost, "presenter", "presenter123", &code);
        if (code == 0)
            break;
        ++refused;
        QThread::msleep(100);
    }
    std::printf("%d half-sent requests (opened in %.1f s): a normal sign-in succeeded %.1f s later (%d refused "
                "tries before)\n",
                int(held.size()), openingSeconds, t.elapsed() / 1000.0, refused);
}

void chatFlood()
{
    Service service;
    if (!service.start())
        return;
    QTcpSocket signIn;
    connectFrom(signIn, service.port, QHostAddress::LocalHost);
    const QByteArray token = exchange(signIn, loginRequest("presenter", "presenter123"))
                                 .value("data").toObject().value("token").toString().toLatin1();
    const double before = service.memory().first;
    // 50 members of one account in one room that never read.
    std::vector<std::unique_ptr<QTcpSocket>> members;
    for (int i = 0; i < 50; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        if (!connectFrom(*socket, service.port, QHostAddress::LocalHost))
            return;
        socket->setReadBufferSize(4096);
        socket->write("GET /api/ws/chat/room-1 HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                      "Authorization: Bearer "
                      + token + "\r\n\r\n");
        socket->flush();
        members.push_back(std::move(socket));
    }
    // 24 MB of chat: each member sends eight lines of 60 kB.
    const QByteArray line = QJsonDocument(QJsonObject{{"type", "room"}, {"content", QString(60000, 'x')}})
                                .toJson(QJsonDocument::Compact);
    const QByteArray frame = maskedText(line);
    for (int round = 0; round < 8; ++round) {
        for (auto &socket : members) {
            socket->write(frame);
            socket->waitForBytesWritten(1000);
        }
    }
    double peak = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 6000) {
        peak = std::max(peak, service.memory().first);
        QThread::msleep(100);
    }
    std::printf("chat flood (50 members not reading, 24 MB sent): service peak memory %.0f MB, before %.0f MB\n",
                peak, before);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_service <liveclass-service> <demo-data.json>\n");
        return 2;
    }
    g_program = QString::fromLocal8Bit(argv[1]);
    g_data = QString::fromLocal8Bit(argv[2]);
    signInTimes();
    signInUnderAttack();
    halfSentRequests();
    chatFlood();
    return 0;
}
