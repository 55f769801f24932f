// Measures the playback engine by hand (not a test): decode throughput of a
// file through the read and decode threads, time to the first decoded
// picture of a live stream, and peak resident memory while playing.
// Usage: bench_player throughput FILE | firstframe URL | play URL SECONDS
// Prints one "key=value" line per figure.

#include "player/VideoState.h"
#include "player/VideoStateData.h"
#include "tests/player/PlaybackHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>

extern "C" {
#include <libavutil/log.h>
}

#include <sys/resource.h>

#include <cstdio>

static long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Polls a condition without an event loop (the benchmark has no GUI).
template <typename Pred>
static bool waitUntil(Pred pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::usleep(200);
    }
    return true;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\nplayer.*.warning=false"));
    av_log_set_level(AV_LOG_ERROR);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s throughput FILE | firstframe URL | play URL SECONDS\n", argv[0]);
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString input = QString::fromLocal8Bit(argv[2]);
    PlaybackHarness player;
    PlaybackHarness::Options options;

    if (mode == QLatin1String("throughput")) {
        options.withPlayThreads = false;
        options.videoOnly = true;
        QElapsedTimer t;
        t.start();
        if (!player.start(input, options))
            return 1;
        if (!waitUntil([&] { return player.videoFinished.load(); }, 600000))
            return 1;
        const double seconds = t.elapsed() / 1000.0;
        std::printf("frames=%d\nseconds=%.3f\nfps=%.1f\n", player.picturesDecoded.load(), seconds,
                    player.picturesDecoded / seconds);
    } else if (mode == QLatin1String("firstframe")) {
        options.withPlayThreads = false;
        QElapsedTimer t;
        t.start();
        if (!player.start(input, options))
            return 1;
        if (!waitUntil([&] { return player.picturesDecoded > 0; }, 60000))
            return 1;
        std::printf("first_picture_ms=%lld\n", static_cast<long long>(t.elapsed()));
    } else if (mode == QLatin1String("play") && argc >= 4) {
        const int seconds = QString::fromLocal8Bit(argv[3]).toInt();
        if (!player.start(input, options))
            return 1;
        QElapsedTimer t;
        t.start();
        waitUntil([&] { return t.elapsed() >= seconds * 1000LL || player.videoFinished; }, seconds * 1000 + 5000);
        std::printf("frames_shown=%d\npeak_rss_kb=%ld\n", player.framesShown.load(), peakRssKb());
    } else {
        return 2;
    }
    player.stop();
    return 0;
}
