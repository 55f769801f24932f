// Measures by hand (not a test) how the client holds against a hostile
// service: for one case, the longest stall of the GUI thread (the largest
// lateness of a 20 ms timer, i.e. the worst round trip to the window) and the
// client process's peak resident memory. The hostile service runs in a
// process of its own, so that its data does not count.
//
// Usage: bench_hostile_service serve CASE   prints "port=N", serves until killed
//        bench_hostile_service client CASE PORT
// The client prints one "key=value" line per figure. bench/run_hostile.sh
// runs every case.

#include "app/MainWindow.h"
#include "network/ApiTypes.h"
#include "network/WebSocketClient.h"
#include "tests/common/HostileHttpServer.h"
#include "ui/ChatMessageModel.h"
#include "ui/ChatView.h"
#include "ui/ChatWindow.h"
#include "ui/LoginWidget.h"
#include "ui/MainPanel.h"
#include "ui/ThemeManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <functional>

namespace {

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QByteArray roomPage(int rooms, const QString &name = QString())
{
    QJsonArray data;
    for (int i = 0; i < rooms; ++i)
        data.append(QJsonObject{{"id", QStringLiteral("r%1").arg(i)},
                                {"name", name.isEmpty() ? QStringLiteral("room %1").arg(i) : name}});
    return HostileHttpServer::envelope(QJsonObject{{"total", rooms}, {"data", data}});
}

// The hostile side of each case.
int serve(const QString &which)
{
    HostileHttpServer http;
    if (!http.start())
        return 1;
    HostileHttpServer::Answer answer;
    answer.body = HostileHttpServer::envelope(QJsonObject{{"token", "tok"}});
    http.setAnswer("/user/login", answer);
    answer.body = HostileHttpServer::envelope(
        QJsonObject{{"userId", "7"}, {"username", "viewer"}, {"roleName", QJsonArray{"role.user"}}});
    http.setAnswer("/user/info", answer);
    answer.body = HostileHttpServer::envelope(QJsonArray());
    http.setAnswer("/user/perm", answer);
    answer.body = roomPage(0);
    http.setAnswer("/room/list", answer);

    HostileHttpServer::Answer hostile;
    if (which == "gzip-bomb-login") {  // 1 MiB on the wire, 1 GiB inflated
        hostile.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        hostile.body = HostileHttpServer::gzipOfZeros(qint64(1) << 30);
        http.setAnswer("/user/login", hostile);
    } else if (which == "trickled-login") {  // a byte every 2 s
        hostile.body = HostileHttpServer::envelope(QJsonObject{{"token", "tok"}});
        hostile.trickleMs = 2000;
        http.setAnswer("/user/login", hostile);
    } else if (which == "rooms-1m") {
        hostile.body = roomPage(1000000);
        http.setAnswer("/room/list", hostile);
    } else if (which == "rooms-cap") {  // as many as fit in 16 MiB
        hostile.body = roomPage(300000);
        http.setAnswer("/room/list", hostile);
    } else if (which == "room-name-50mb" || which == "room-name-15mb") {
        hostile.body = roomPage(1, QString((which == "room-name-50mb" ? 50 : 15) * 1000 * 1000, QLatin1Char('n')));
        http.setAnswer("/room/list", hostile);
    } else if (which == "message-50mb" || which == "message-15mb") {
        hostile.body = HostileHttpServer::envelope(
            QJsonValue(), 1, QString((which == "message-50mb" ? 50 : 15) * 1000 * 1000, QLatin1Char('m')));
        http.setAnswer("/user/login", hostile);
    }

    // The chat side: lines of a given size, or a connection closed at once.
    QWebSocketServer chat(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
    if (!chat.listen(QHostAddress::LocalHost, 0))
        return 1;
    QObject::connect(&chat, &QWebSocketServer::newConnection, &chat, [&chat, which] {
        while (QWebSocket *socket = chat.nextPendingConnection()) {
            socket->setParent(&chat);
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            if (which == "reconnect-storm") {
                socket->close();
                continue;
            }
            const bool huge = which == "chat-1mb-lines";
            const int lines = huge ? 60 : 6000;
            const int length = huge ? 1000 * 1000 : which == "chat-fill" ? 4000 : 80;
            const QString content(length, QLatin1Char('c'));
            const QString frame = QString::fromUtf8(
                QJsonDocument(QJsonObject{{"type", "room"}, {"content", content}, {"fromUserName", "peer"}})
                    .toJson(QJsonDocument::Compact));
            for (int i = 0; i < lines; ++i)
                socket->sendTextMessage(frame);
        }
    });
    const bool chatCase = which.startsWith("chat") || which == "reconnect-storm";
    std::printf("port=%d\n", chatCase ? chat.serverPort() : QUrl(http.baseUrl()).port());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Processes events until done() or the deadline; false on the deadline.
bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::atomic<bool> roomsLogged{false};

// Keeps the console quiet and notes when the room list has been read.
void quietLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.startsWith(QLatin1String("rooms:")))
        roomsLogged = true;
}

QString shownTip()
{
    for (QWidget *w : QApplication::allWidgets()) {
        if (w->inherits("BubbleTip") && w->isVisible()) {
            for (QLabel *label : w->findChildren<QLabel *>())
                return label->text();
        }
    }
    return QString();
}

int client(const QString &which, int port)
{
    QSettings().setValue("deployment/defaultBaseUrl", QStringLiteral("http://127.0.0.1:%1").arg(port));
    registerApiTypes();
    ThemeManager::instance()->setThemeMode(0);

    // The stall probe: how late a 20 ms timer on the GUI thread fires.
    qint64 maxStallMs = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        maxStallMs = std::max(maxStallMs, sinceTick.restart() - 20);
    });
    probe.start(20);

    QElapsedTimer total;
    total.start();
    QString result;
    bool ok = false;
    if (which.startsWith("chat") || which == "reconnect-storm") {
        WebSocketClient socket;
        ChatWindow window(&socket);
        window.show();
        int attempts = 0;
        QObject::connect(&socket, &WebSocketClient::reconnecting, [&attempts](int, int) { ++attempts; });
        window.joinRoom(QStringLiteral("r"));
        if (which == "reconnect-storm") {
            runUntil([] { return false; }, 60000);
            ok = true;
            result = QStringLiteral("reconnect_attempts_in_60s=%1").arg(attempts);
        } else {
            const int expected = which == "chat-1mb-lines" ? 60 : 6000;
            int received = 0;
            QObject::connect(&socket, &WebSocketClient::messageReceived, [&received] { ++received; });
            ok = runUntil([&] { return received >= expected; }, 300000);
            // Let the list lay out and paint what it kept.
            runUntil([] { return false; }, 1000);
            result = QStringLiteral("lines=%1\nrows_kept=%2").arg(received).arg(window.chatView()->messageModel()->rowCount());
        }
    } else {
        MainWindow window;
        window.show();
        emit window.loginWidget()->loginRequested(QStringLiteral("viewer"), QStringLiteral("pw"));
        if (which.contains("login") || which.startsWith("message")) {
            ok = runUntil([] { return !shownTip().isEmpty(); }, 300000);
            result = QStringLiteral("tip_chars=%1\ntip=%2").arg(shownTip().size()).arg(shownTip().left(60));
        } else {
            // Until the room list has been handled ("rooms:" is logged then).
            ok = runUntil([] { return roomsLogged.load(); }, 300000);
            // Then listed on the GUI thread (a refused list lists nothing).
            runUntil([&] { return window.mainPanel() && window.mainPanel()->roomList()->count() > 0; }, 5000);
            QListWidget *list = window.mainPanel() ? window.mainPanel()->roomList() : nullptr;
            result = QStringLiteral("rooms_listed=%1\nfirst_name_chars=%2")
                         .arg(list ? list->count() : -1)
                         .arg(list && list->count() ? list->item(0)->text().size() : 0);
        }
    }
    const double seconds = total.elapsed() / 1000.0;
    // A block that ended the wait has not been seen by the probe yet.
    runUntil([] { return false; }, 200);
    std::printf("case=%s\nfinished=%s\nseconds=%.1f\n%s\nmax_stall_ms=%lld\npeak_rss_kb=%ld\n", qPrintable(which),
                ok ? "yes" : "no (deadline)", seconds, qPrintable(result),
                maxStallMs, peakRssKb());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s serve CASE | client CASE PORT\n", argv[0]);
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString which = QString::fromLocal8Bit(argv[2]);
    if (mode == QLatin1String("serve")) {
        QCoreApplication app(argc, argv);
        return serve(which);
    }
    QApplication app(argc, argv);
    qInstallMessageHandler(quietLog);
    return client(which, argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 0);
}
