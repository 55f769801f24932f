// The presenter panel live for a while: the first monitor captured, encoded
// with the panel's settings and published to the RTMP base given, optionally
// with the MP4 copy written beside it. Prints the encode ticks that no output
// took (the panel's drop window, sampled every 100 ticks; late ticks that were
// skipped count), the process's CPU seconds, and where the copy went. With
// --read-stream, the ffmpeg command line reads the stream as it goes out,
// from the moment the panel is live, into <file> (FLV).
//   bench_presenter <rtmp base> <seconds> [--no-preview] [--sync] [--read-stream <file>]
#include "AvRecorder/AudioWidget.h"
#include "AvRecorder/AvRecorder.h"
#include "AvRecorder/capturer/video/wgc/WgcHost.h"
#include "player/OpenGLVideoWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <QSurfaceFormat>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <rtmp base> <seconds> [--no-preview] [--sync] [--read-stream <file>]\n",
                     argv[0]);
        return 2;
    }
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    InitWgcHost();
    const int seconds = QString::fromLocal8Bit(argv[2]).toInt();
    QStringList options;
    for (int i = 3; i < argc; ++i)
        options << QString::fromLocal8Bit(argv[i]);
    const bool noPreview = options.contains(QStringLiteral("--no-preview"));
    const bool sync = options.contains(QStringLiteral("--sync"));
    const int readAt = options.indexOf(QStringLiteral("--read-stream"));
    const QString streamCopy = readAt >= 0 ? options.value(readAt + 1) : QString();

    AvRecorder panel;
    panel.resize(1280, 720);
    panel.show();
    // Without a graphics card the preview is drawn by the CPU (Mesa's
    // llvmpipe); hidden, the figure is the capture, encode and publish road alone.
    if (noPreview)
        panel.preview()->hide();
    AvRecorderSettings target;
    target.liveUrl = QString::fromLocal8Bit(argv[1]).toStdString() + "/stream/V1";
    target.liveName = "bench-presenter";
    const QString streamUrl = QString::fromStdString(target.liveUrl + "/" + target.liveName);
    QProcess reader;
    panel.applySettings(target);
    panel.microphoneWidget()->muteBox()->setChecked(false);
    panel.speakerWidget()->muteBox()->setChecked(false);
    panel.syncCheckBox()->setChecked(sync);

    double dropped = 0;
    int samples = 0;
    double cpuAtStart = 0;
    QElapsedTimer wall;
    QTimer sampler;
    // 100 ticks at 30 fps: each sample covers a window of its own.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double rate = panel.videoRecorder().GetLossRate();
        if (rate >= 0) {
            dropped += rate * 100;
            ++samples;
        }
        if (wall.elapsed() >= seconds * 1000LL)
            app.quit();
    });
    QTimer::singleShot(1000, [&] {
        // The outputs' time line starts with the click, and going live
        // (encoders, the connection, the copy's file) takes a while on a
        // loaded machine: the wall clock starts with it too.
        wall.start();
        cpuAtStart = cpuSeconds();
        panel.liveButton()->click();
        if (!panel.isLive() || panel.isSyncRecording() != sync) {
            std::fprintf(stderr, "could not go live\n");
            app.exit(1);
            return;
        }
        sampler.start(3334);
        if (!streamCopy.isEmpty()) {
            // Ends by itself 3 s after the stream has.
            reader.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-rw_timeout",
                                                    "3000000", "-i", streamUrl, "-c", "copy", "-f", "flv", streamCopy});
        }
    });
    const int rc = app.exec();
    if (rc != 0)
        return rc;
    const double cpu = cpuSeconds() - cpuAtStart;
    const double secondsRun = wall.elapsed() / 1000.0;
    panel.liveButton()->click();
    if (reader.state() != QProcess::NotRunning && !reader.waitForFinished(15000))
        reader.kill();
    std::printf("size=%dx%d fps=%d\n", panel.settings().video.width, panel.settings().video.height,
                panel.settings().video.fps);
    std::printf("wall_s=%.2f\n", secondsRun);
    std::printf("dropped_frames=%.0f of %d sampled ticks\n", dropped, samples * 100);
    std::printf("cpu_s=%.2f cpu_s_per_min=%.2f\n", cpu, cpu * 60.0 / secondsRun);
    if (sync)
        std::printf("sync_copy=%s\n", qPrintable(QFileInfo(panel.syncPath()).absoluteFilePath()));
    return 0;
}
