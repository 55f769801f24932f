// Measures by hand (not a test) how soon a viewer sees a room that goes live:
// from the live-status notice on the chat socket to the first picture handed
// to the live area's video widget, on the client's whole road (sign-in, room
// page, its 500 ms debounce, the player). The stream is already running
// (720p30, one key frame a second, with sound), published with the signed-in
// presenter's token; each try makes the service announce the room live again
// through nginx's publish hook, as nginx does when a presenter starts.
// Beside it, the ffmpeg command line's time to its first decoded picture of
// the same stream with default options, measured in the same run.
//   bench_live_start SERVICE_BASE_URL RTMP_BASE ROOM TRIES
// Prints "key=value" lines.

#include "app/MainWindow.h"
#include "bench/BenchSupport.h"
#include "network/ApiTypes.h"
#include "network/WebSocketClient.h"
#include "player/PlayWidget.h"
#include "player/PlayerController.h"
#include "ui/LiveAreaPlayer.h"
#include "ui/MainPanel.h"
#include "ui/ThemeManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

QElapsedTimer g_clock;  // steady, shared by the GUI and the video play thread

// Fine polling: the first picture's time is what is measured.
bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    return bench::waitFor(pred, timeoutMs, 2);
}

using bench::runFor;

QByteArray post(QNetworkAccessManager &net, const QUrl &url, const QByteArray &body, const QByteArray &type)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, type);
    QNetworkReply *reply = net.post(request, body);
    waitFor([reply] { return reply->isFinished(); }, 10000);
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    return answer;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The ffmpeg command line's time to its first decoded picture, default options.
double cliFirstPicture(const QString &url)
{
    QProcess cli;
    QElapsedTimer t;
    t.start();
    cli.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-i", url, "-frames:v", "1", "-f",
                                         "null", "-"});
    if (!cli.waitForFinished(30000) || cli.exitCode() != 0)
        return -1;
    return t.elapsed();
}

int run(const QString &service, const QString &rtmpBase, const QString &room, int tries)
{
    QNetworkAccessManager net;
    // The presenter signs in; the token goes with the publish URL, as the
    // presenter panel sends it, and with the announcements below.
    const QJsonObject login = QJsonDocument::fromJson(
        post(net, QUrl(service + "/user/login"),
             QJsonDocument(QJsonObject{{"username", "presenter"}, {"password", "presenter123"}}).toJson(),
             "application/json")).object();
    const QString token = login.value("data").toObject().value("token").toString();
    if (token.isEmpty()) {
        std::fprintf(stderr, "presenter sign-in failed\n");
        return 1;
    }
    QUrlQuery tokenQuery;
    tokenQuery.addQueryItem("token", token);
    const QString playUrl = rtmpBase + "/stream/V1/" + room;
    QProcess publisher;
    publisher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    publisher.start(QStringLiteral("ffmpeg"),
                    {"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                     "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i", "sine=frequency=440", "-c:v", "libx264",
                     "-preset", "ultrafast", "-tune", "zerolatency", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac",
                     "-f", "flv", playUrl + "?" + tokenQuery.toString(QUrl::FullyEncoded)});
    if (!publisher.waitForStarted(10000)) {
        std::fprintf(stderr, "publisher did not start\n");
        return 1;
    }
    runFor(3000);  // the stream runs before anyone looks

    std::vector<double> cli;
    for (int i = 0; i < tries; ++i) {
        const double ms = cliFirstPicture(playUrl);
        if (ms >= 0)
            cli.push_back(ms);
    }

    QSettings settings;
    settings.setValue("deployment/defaultBaseUrl", service);
    settings.setValue("deployment/streamServerBase", rtmpBase);
    MainWindow window;
    window.resize(1280, 800);
    window.show();
    window.onLoginRequested("viewer", "viewer123");
    if (!waitFor(
            [&] {
                MainPanel *p = window.mainPanel();
                return p && p->chatClient()->roomId() == room;
            },
            20000)) {
        std::fprintf(stderr, "viewer sign-in or room entry failed\n");
        return 1;
    }
    runFor(2000);  // the chat socket joins the room
    MainPanel *page = window.mainPanel();
    auto *area = qobject_cast<LiveAreaPlayer *>(page->liveArea());
    PlayerController *controller = area->playWidget()->controller();

    std::atomic<qint64> noticeAt{-1};
    std::atomic<qint64> pictureAt{-1};
    QObject::connect(page->chatClient(), &WebSocketClient::liveStatus, page, [&](const QString &) {
        qint64 unset = -1;
        noticeAt.compare_exchange_strong(unset, g_clock.elapsed());
    });
    QObject::connect(controller, &PlayerController::frameReady, controller, [&](AVFrame *) {
        qint64 unset = -1;
        if (noticeAt >= 0)
            pictureAt.compare_exchange_strong(unset, g_clock.elapsed());
    }, Qt::DirectConnection);

    QUrlQuery hook;
    hook.addQueryItem("call", "publish");
    hook.addQueryItem("app", "stream/V1");
    hook.addQueryItem("name", room);
    hook.addQueryItem("type", "live");
    hook.addQueryItem("token", token);
    std::vector<double> engine;
    for (int i = 0; i < tries; ++i) {
        // A random phase against the publisher's key frames.
        runFor(500 + int(QRandomGenerator::global()->bounded(1000)));
        noticeAt = -1;
        pictureAt = -1;
        post(net, QUrl(service + "/rtmp/on_publish"), hook.toString(QUrl::FullyEncoded).toUtf8(),
             "application/x-www-form-urlencoded");
        if (!waitFor([&] { return pictureAt >= 0; }, 20000)) {
            std::fprintf(stderr, "try %d: no picture\n", i + 1);
            continue;
        }
        engine.push_back(double(pictureAt - noticeAt));
        std::fprintf(stderr, "try %d: %lld ms\n", i + 1, static_cast<long long>(pictureAt - noticeAt));
        page->liveArea()->stop();
        waitFor([&] { return controller->state() == Idle && controller->currentMedia().isEmpty(); }, 20000);
    }
    publisher.terminate();
    publisher.waitForFinished(10000);

    std::printf("notice_to_first_picture_median_ms=%.0f\n", median(engine));
    std::printf("notice_to_first_picture_max_ms=%.0f\n",
                engine.empty() ? -1.0 : *std::max_element(engine.begin(), engine.end()));
    std::printf("tries=%zu\n", engine.size());
    std::printf("ffmpeg_cli_first_picture_median_ms=%.0f\n", median(cli));
    return engine.size() == size_t(tries) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    bench::useCompatibilityGl();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    g_clock.start();
    registerApiTypes();
    ThemeManager::instance()->setThemeMode(0);
    LiveAreaPlayer::installFactory();
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: bench_live_start SERVICE_BASE_URL RTMP_BASE ROOM TRIES\n");
        return 2;
    }
    return run(args[1], args[2], args[3], args[4].toInt());
}
