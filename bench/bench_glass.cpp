// Glass-to-glass latency from the presenter panel to a viewer, on loopback.
// Each role runs as a process of its own (as presenter and viewer would),
// and stamps what it does with the system-wide monotonic clock, so that
// bench/run_glass.sh can pair flips with the pictures that show them:
//   bench_glass flip <display> <period ms> <seconds>
//       paints the whole root window of the display black and white in turn;
//       prints "flip <us> <0|1>" once the X server has done each change
//   bench_glass present <rtmp base> <stream name> <seconds>
//       the presenter panel live on the first monitor; prints "live <us>"
//   bench_glass view <url> <seconds>
//       the viewer's live area playing url; prints "view <us> <luma>" for the
//       sample point of every picture it puts on the screen
//   bench_glass floor <url> <seconds>
//       the ffmpeg command line reading url as fast as it can (the transport
//       floor); prints "floor <us> <luma>" for every picture it delivers
// The sample point is near the bottom-right corner of the 1920x1080 screen,
// away from the presenter's own window in the top-left corner.
#include "AvRecorder/AvRecorder.h"
#include "AvRecorder/capturer/video/wgc/WgcHost.h"
#include "player/OpenGLVideoWidget.h"
#include "player/PlayWidget.h"
#include "ui/LiveAreaPlayer.h"

#include <QApplication>
#include <QByteArray>
#include <QProcess>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QTimer>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kSampleX = 1800;
constexpr int kSampleY = 1000;
constexpr int kFloorPatch = 16;  // the floor reads a 16x16 grey patch there

long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void stamp(const char *what, long long us, int value)
{
    std::printf("%s %lld %d\n", what, us, value);
    std::fflush(stdout);
}

int flip(const char *display, int periodMs, int seconds)
{
    struct Closer {
        void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
    };
    int screenIndex = 0;
    std::unique_ptr<xcb_connection_t, Closer> c(xcb_connect(display, &screenIndex));
    if (xcb_connection_has_error(c.get())) {
        std::fprintf(stderr, "cannot connect to %s\n", display);
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; i < screenIndex; ++i)
        xcb_screen_next(&it);
    const xcb_screen_t *screen = it.data;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n * periodMs < seconds * 1000; ++n) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(n * periodMs));
        const int white = n % 2 == 0;
        const uint32_t pixel = white ? screen->white_pixel : screen->black_pixel;
        xcb_change_window_attributes(c.get(), screen->root, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(c.get(), 0, screen->root, 0, 0, 0, 0);
        // A round trip: the server has painted once its reply is here.
        free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
        stamp("flip", nowUs(), white);
    }
    return 0;
}

int present(QApplication &app, const QString &base, const QString &name, int seconds)
{
    InitWgcHost();
    AvRecorder panel;
    panel.setGeometry(0, 0, 800, 500);
    panel.show();
    AvRecorderSettings target;
    target.liveUrl = (base + QStringLiteral("/stream/V1")).toStdString();
    target.liveName = name.toStdString();
    panel.applySettings(target);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!panel.liveButton()->isEnabled())
            return;  // the source is not open yet
        poll.stop();
        panel.liveButton()->click();
        if (!panel.isLive()) {
            std::fprintf(stderr, "could not go live\n");
            app.exit(1);
            return;
        }
        stamp("live", nowUs(), 1);
        QTimer::singleShot(seconds * 1000, &app, [&] {
            panel.liveButton()->click();
            app.quit();
        });
    });
    poll.start(50);
    return app.exec();
}

int view(QApplication &app, const QString &url, int seconds)
{
    LiveAreaPlayer area;
    area.resize(640, 400);
    area.show();
    OpenGLVideoWidget *video = area.playWidget()->videoWidget();
    QObject::connect(video, &QOpenGLWidget::frameSwapped, [video] {
        const QImage picture = video->picture();
        if (picture.isNull())
            return;
        const int x = kSampleX * picture.width() / kScreenWidth;
        const int y = kSampleY * picture.height() / kScreenHeight;
        stamp("view", nowUs(), qGray(picture.pixel(x, y)));
    });
    area.play(url);
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    const int rc = app.exec();
    area.stop();
    return rc;
}

int floor(QApplication &app, const QString &url, int seconds)
{
    QProcess ffmpeg;
    QByteArray pending;
    constexpr int frameBytes = kFloorPatch * kFloorPatch;
    QObject::connect(&ffmpeg, &QProcess::readyReadStandardOutput, [&] {
        const long long at = nowUs();
        pending += ffmpeg.readAllStandardOutput();
        while (pending.size() >= frameBytes) {
            long sum = 0;
            for (int i = 0; i < frameBytes; ++i)
                sum += uint8_t(pending.at(i));
            pending.remove(0, frameBytes);
            stamp("floor", at, int(sum / frameBytes));
        }
    });
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-fflags", "nobuffer", "-flags", "low_delay", "-threads", "1",
                  "-probesize", "32", "-analyzeduration", "0", "-i", url, "-an", "-vf",
                  QStringLiteral("crop=%1:%1:%2:%3").arg(kFloorPatch).arg(kSampleX).arg(kSampleY), "-pix_fmt",
                  "gray", "-f", "rawvideo", "-flush_packets", "1", "pipe:1"});
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    const int rc = app.exec();
    ffmpeg.kill();
    ffmpeg.waitForFinished(5000);
    return rc;
}
} // namespace

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("flip") && argc == 5)
        return flip(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (!((mode == QLatin1String("present") && argc == 5) || ((mode == QLatin1String("view") || mode == QLatin1String("floor")) && argc == 4))) {
        std::fprintf(stderr,
                     "usage: %s flip <display> <period ms> <seconds> | present <rtmp base> <name> <seconds> | "
                     "view <url> <seconds> | floor <url> <seconds>\n",
                     argv[0]);
        return 2;
    }
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    QSurfaceFormat::setDefaultFormat(format);
    qputenv("QT_LOGGING_RULES", "*.debug=false\n*.info=false");
    QApplication app(argc, argv);
    const int seconds = std::atoi(argv[argc - 1]);
    if (mode == QLatin1String("present"))
        return present(app, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), seconds);
    if (mode == QLatin1String("view"))
        return view(app, QString::fromLocal8Bit(argv[2]), seconds);
    return floor(app, QString::fromLocal8Bit(argv[2]), seconds);
}
