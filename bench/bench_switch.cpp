// Measures by hand (not a test) how long the GUI thread is held up while the
// playback controller switches streams: a precise 1 ms timer runs on the GUI
// thread, and the longest gap between two of its ticks, less the interval,
// is the longest time the thread could not answer. Each try plays the good
// stream A, asks for the target, waits until the target plays (or has
// failed), then asks for A again and waits for its pictures; the window
// measured runs from the first request to A's pictures.
// Targets: a second good stream B, a dead server (a TCP listener that never
// answers) and a corrupt input.
//   bench_switch URL_A URL_B CORRUPT_URL TRIES
// Prints "key=value" lines: the longest block of all tries and the median
// of the tries' longest blocks, per target, in milliseconds.

#include "bench/BenchSupport.h"
#include "player/PlayerController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTimer>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s URL_A URL_B CORRUPT_URL TRIES\n", argv[0]);
        return 2;
    }
    const QString a = QString::fromLocal8Bit(argv[1]);
    const QString b = QString::fromLocal8Bit(argv[2]);
    const QString corrupt = QString::fromLocal8Bit(argv[3]);
    const int tries = std::max(1, atoi(argv[4]));

    // Accepts connections (the kernel completes them) and never says a word.
    QTcpServer dead;
    if (!dead.listen(QHostAddress::LocalHost))
        return 1;
    const QString deadUrl = QStringLiteral("rtmp://127.0.0.1:%1/stream/V1/dead").arg(dead.serverPort());

    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    PlayerController controller;
    av_log_set_level(AV_LOG_QUIET);  // after the controller's own FFmpeg log set-up
    std::atomic<int> frames{0};
    QObject::connect(&controller, &PlayerController::frameReady, &controller, [&frames](AVFrame *) { ++frames; },
                     Qt::DirectConnection);
    int failures = 0;
    QObject::connect(&controller, &PlayerController::showMessage, &controller, [&failures] { ++failures; });

    // Pictures of `media` (or its failure) within the time allowed.
    auto playing = [&](const QString &media, int timeoutMs) {
        const int from = frames;
        const int failed = failures;
        return bench::waitFor([&] {
            return failures != failed
                || (controller.state() == Playing && controller.currentMedia() == media && frames > from + 5);
        }, timeoutMs);
    };
    // A request is dropped while the controller is still starting: asks
    // again until one is taken.
    auto request = [&](const QString &media) {
        bench::waitFor([&] { return controller.state() != Initializing; }, 30000);
        controller.startPlay(media);
    };

    controller.startPlay(a);
    if (!playing(a, 20000)) {
        std::fprintf(stderr, "stream A does not play\n");
        return 1;
    }
    bench::BlockMeter meter;
    struct Target { const char *name; QString url; };
    for (const Target &target : {Target{"good", b}, Target{"dead_server", deadUrl}, Target{"corrupt", corrupt}}) {
        std::vector<double> blocks;
        for (int i = 0; i < tries; ++i) {
            bench::runFor(300);
            meter.reset();
            request(target.url);
            playing(target.url, 30000);
            request(a);
            const bool back = playing(a, 30000);
            blocks.push_back(meter.longestBlockMs());
            if (!back) {
                std::fprintf(stderr, "stream A does not play again after %s\n", target.name);
                return 1;
            }
        }
        std::printf("%s_longest_block_ms=%.0f\n%s_median_block_ms=%.0f\n", target.name,
                    *std::max_element(blocks.begin(), blocks.end()), target.name, median(blocks));
        std::fflush(stdout);
    }
    return 0;
}
