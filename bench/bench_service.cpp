// bench_service: the local classroom service under the abuse it is bounded
// against, on loopback, with its real limits. Run by hand through
// bench/run_service.sh; every loop is bounded in count and time.
//
//   bench_service <liveclass-service> <demo-data.json>
//
// Prints: sign-in time of a real name and of an unknown one; a normal
// sign-in while 40 attackers guess a password, and the attacked user's own;
// the attacked user's sign-in from another address while one address
// guesses; how long 1100 idle half-sent requests lock others out; the
// service's peak memory while 50 members of one account that never read get
// 24 MB of chat, and while one connection pipelines requests without reading
// the replies; with nginx-rtmp installed (run with the scripts'
// configuration, tests/common/TestRtmpServer), the seconds from the RTMP
// server's death mid-broadcast to the room's end of live.

#include "common/TestRtmpServer.h"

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
#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString g_program;
QString g_data;

struct Service
{
    QProcess proc;
    quint16 port = 0;

    bool start()
    {
        // Its request log (a line per request) is not read here: a pipe nobody
        // empties would stop the service once full.
        proc.setStandardErrorFile(QProcess::nullDevice());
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

// A session token of the user, signed in from 127.0.0.1 (empty on failure).
QByteArray sessionToken(quint16 port, const QString &user, const QString &password)
{
    QTcpSocket socket;
    if (!connectFrom(socket, port, QHostAddress::LocalHost))
        return QByteArray();
    return exchange(socket, loginRequest(user, password))
        .value("data").toObject().value("token").toString().toLatin1();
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
    // The attacked user, from an address of its own: its name backs off, so
    // a try is refused (429) until it finds a check free before an attacker.
    QElapsedTimer owner;
    owner.start();
    int tries = 0;
    int code = -1;
    while (code != 0 && owner.elapsed() < 60000) {
        ++tries;
        timedLogin(service.port, QHostAddress::LocalHost, "viewer", "viewer123", &code);
        if (code != 0)
            QThread::msleep(100);
    }
    const double ownerSeconds = owner.elapsed() / 1000.0;
    stop = true;
    for (std::thread &t : attackers)
        t.join();
    std::printf("normal sign-in: %.1f ms quiet, %.1f ms while 40 attackers guess (median of 5; %d guesses answered)\n",
                quiet, median(times), attempts.load());
    std::printf("the attacked user meanwhile, from 127.0.0.1: %s after %.1f s (%d tries, 100 ms apart)\n",
                code == 0 ? "signed in" : "still refused", ownerSeconds, tries);
}

// One address keeps guessing the viewer's password; the viewer signs in from
// another address (127.0.0.1), five times while the guessing goes on.
void signInWhileOneAddressGuesses()
{
    Service service;
    if (!service.start())
        return;
    std::atomic<bool> stop{false};
    std::atomic<int> checked{0}, refused{0};
    std::thread guesser([&] {
        QTcpSocket socket;
        if (!connectFrom(socket, service.port, address(5, 1)))
            return;
        for (int n = 0; !stop && n < 100000; ++n) {
            const int code = exchange(socket, loginRequest("viewer", QStringLiteral("guess%1").arg(n)))
                                 .value("code").toInt(-1);
            if (code == 1001)
                ++checked;
            else if (code == 429)
                ++refused;
            else
                return;
        }
    });
    QThread::msleep(500);  // the guessing is under way
    std::vector<double> times;
    int codes[2] = {0, 0};  // signed in, refused
    for (int i = 0; i < 5; ++i) {
        int code = -1;
        times.push_back(timedLogin(service.port, QHostAddress::LocalHost, "viewer", "viewer123", &code));
        ++codes[code == 0 ? 0 : 1];
    }
    stop = true;
    guesser.join();
    std::printf("the viewer from 127.0.0.1 while 127.0.5.1 guesses its password: %d of 5 signed in, %.1f ms "
                "(median); the guesser: %d guesses checked, %d refused\n",
                codes[0], median(times), checked.load(), refused.load());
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
    const QByteArray token = sessionToken(service.port, "presenter", "presenter123");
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

// One connection sends requests back to back and never reads a reply: how
// much the service takes from it, its memory meanwhile, and when it drops it.
// A plain socket: a Qt socket that is not read does not notice the reset.
void pipelinedWithoutReading()
{
    Service service;
    if (!service.start())
        return;
    const QByteArray token = sessionToken(service.port, "viewer", "viewer123");
    const double before = service.memory().second;
    const QByteArray body = R"({"page":1,"pageSize":100})";
    const QByteArray request = "POST /room/list HTTP/1.1\r\nAuthorization: Bearer " + token
                               + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray chunk = request.repeated(int((1 << 20) / request.size()));  // about 1 MiB

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(service.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    constexpr qint64 Limit = qint64(1) << 30;
    qint64 sent = 0;
    bool dropped = false;
    double peak = before;
    QElapsedTimer t, sampled;
    t.start();
    sampled.start();
    while (!dropped && sent < Limit && t.elapsed() < 60000) {
        const qint64 offset = sent % chunk.size();
        const ssize_t n = ::send(fd, chunk.constData() + offset, size_t(chunk.size() - offset), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        } else {
            dropped = true;
        }
        if (sampled.elapsed() >= 100) {
            peak = std::max(peak, service.memory().second);
            sampled.restart();
        }
    }
    ::close(fd);
    std::printf("one connection pipelining without reading: %.1f MB taken by the service's socket, %s after %.1f s; "
                "service memory %.0f MB before, %.0f MB at most meanwhile\n",
                sent / 1e6, dropped ? "dropped" : "still open", t.elapsed() / 1000.0, before, peak);
}

// A broadcast live through nginx-rtmp with the scripts' configuration; the
// RTMP server is killed mid-broadcast: seconds until the room is no longer live.
void rtmpServerDies()
{
    if (!TestRtmpServer::available()) {
        std::printf("RTMP server death: skipped (needs nginx with the RTMP module)\n");
        return;
    }
    Service service;
    if (!service.start())
        return;
    TestRtmpServer server;
    if (!server.start(QStringLiteral("http://127.0.0.1:%1").arg(service.port))) {
        std::printf("RTMP server death: %s\n", qPrintable(server.errorText()));
        return;
    }
    const QByteArray token = sessionToken(service.port, "presenter", "presenter123");
    const auto liveStatus = [&] {
        QTcpSocket socket;
        if (!connectFrom(socket, service.port, QHostAddress::LocalHost))
            return -1;
        return exchange(socket, "POST /room HTTP/1.1\r\nAuthorization: Bearer " + token
                                    + "\r\nContent-Length: 15\r\n\r\n{\"id\":\"room-1\"}")
            .value("data").toObject().value("liveStatus").toInt(-1);
    };
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-nostdin", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
                            "testsrc2=size=320x240:rate=25", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                            "-f", "flv",
                            server.base() + "/stream/V1/room-1?token=" + QString::fromLatin1(token)});
    QElapsedTimer t;
    t.start();
    while (liveStatus() != 1 && t.elapsed() < 20000)
        QThread::msleep(100);
    if (liveStatus() != 1) {
        std::printf("RTMP server death: the broadcast did not go live\n");
        return;
    }
    QThread::msleep(15000);  // well into the broadcast: nginx has reported it more than once
    server.kill();
    t.restart();
    while (liveStatus() == 1 && t.elapsed() < 120000)
        QThread::msleep(50);
    std::printf("RTMP server killed mid-broadcast: room no longer live %.1f s later\n", t.elapsed() / 1000.0);
    ffmpeg.kill();
    ffmpeg.waitForFinished(5000);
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
    signInWhileOneAddressGuesses();
    halfSentRequests();
    chatFlood();
    pipelinedWithoutReading();
    rtmpServerDies();
    return 0;
}
