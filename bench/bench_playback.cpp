// Measures the viewer's player by hand (not a test), against the ffmpeg
// command line:
//   bench_playback latency RTMP_BASE SECONDS
//     glass-to-glass latency on loopback: the bench starts the publisher
//     (ffmpeg -re, 720p30, 1-second keyframe interval) and notes when each
//     picture leaves it; the player widget's arrival time of the same
//     picture (matched by timestamp) gives its latency. The same is measured
//     for "ffmpeg -fflags nobuffer" reading the stream. Beside it: how often
//     the player restarted the playback or reopened the input, and the
//     stretches in which no picture came for more than a second (frozen).
//   bench_playback cpu|cpu-hidden FILE SECONDS
//     CPU seconds per minute of playback of FILE in the player widget (shown,
//     or hidden to leave out the GL painting), beside
//     "ffmpeg -re -i FILE -f null -".
// Prints "key=value" lines.

#include "player/PlayWidget.h"
#include "player/PlayerController.h"
#include "player/VideoState.h"
#include "bench/BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSurfaceFormat>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace {

QElapsedTimer g_clock;  // steady; shared by every thread of the bench

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Collects "pts_time:<t>" of ffmpeg's showinfo lines with their arrival time.
class ShowinfoReader : public QObject
{
public:
    explicit ShowinfoReader(QProcess *proc)
        : m_proc(proc)
    {
        connect(proc, &QProcess::readyReadStandardError, this, [this] {
            m_buffer += m_proc->readAllStandardError();
            const qint64 now = g_clock.elapsed();
            int nl;
            while ((nl = m_buffer.indexOf('\n')) >= 0) {
                const QByteArray line = m_buffer.left(nl);
                m_buffer.remove(0, nl + 1);
                if (!line.contains("Parsed_showinfo") || !line.contains(" n:"))
                    continue;
                const auto m = QRegularExpression(QStringLiteral("pts_time:\\s*(-?[0-9.]+)")).match(QString::fromLatin1(line));
                if (m.hasMatch())
                    times.emplace(qRound64(m.captured(1).toDouble() * 1000), now);
            }
        });
    }
    std::map<qint64, qint64> times;  // pts in ms -> arrival ms

private:
    QProcess *m_proc;
    QByteArray m_buffer;
};

// An ffmpeg process with a showinfo reader, living on a thread of its own:
// its lines are stamped as they arrive, not when the busy GUI thread (which
// paints the video) gets round to them.
class ProcessOnThread
{
public:
    explicit ProcessOnThread(const QStringList &args)
    {
        m_anchor.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_anchor,
            [this, args] {
                m_proc = new QProcess;
                m_reader = new ShowinfoReader(m_proc);
                m_proc->start(QStringLiteral("ffmpeg"), args);
                m_started = m_proc->waitForStarted(10000);
            },
            Qt::BlockingQueuedConnection);
    }
    ~ProcessOnThread() { stop(); }
    bool started() const { return m_started; }
    size_t count()
    {
        size_t n = 0;
        QMetaObject::invokeMethod(&m_anchor, [&] { n = m_reader->times.size(); }, Qt::BlockingQueuedConnection);
        return n;
    }
    std::map<qint64, qint64> times()
    {
        std::map<qint64, qint64> t;
        QMetaObject::invokeMethod(&m_anchor, [&] { t = m_reader->times; }, Qt::BlockingQueuedConnection);
        return t;
    }
    void stop()
    {
        if (!m_thread.isRunning())
            return;
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                m_proc->terminate();
                if (!m_proc->waitForFinished(10000))
                    m_proc->kill();
                delete m_reader;
                delete m_proc;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

private:
    QThread m_thread;
    QObject m_anchor;                    // lives on m_thread
    QProcess *m_proc = nullptr;          // m_thread only
    ShowinfoReader *m_reader = nullptr;  // m_thread only
    bool m_started = false;
};

struct Stats {
    double median = 0, p95 = 0, firstWindow = 0, lastWindow = 0;
    int count = 0;
    // Sent pictures between the first and the last one shown that never
    // reached the widget (dropped as late), over the whole run and after
    // its first tenth (start-up catch-up excluded).
    int missing = 0, missingAfterFirstTenth = 0;
};

// Latencies (ms) of received pictures whose send time is known, in pts order.
Stats latencies(const std::map<qint64, qint64> &sent, const std::map<qint64, qint64> &received)
{
    std::vector<std::pair<qint64, double>> lat;
    for (const auto &[pts, arrival] : received) {
        // The stream's millisecond timestamps differ from the filter's by
        // rounding and the muxer's offset: take the nearest picture within
        // half a frame (30 fps).
        auto it = sent.lower_bound(pts - 16);
        if (it == sent.end() || std::abs(it->first - pts) > 16)
            continue;
        auto next = std::next(it);
        if (next != sent.end() && std::abs(next->first - pts) < std::abs(it->first - pts))
            it = next;
        lat.emplace_back(pts, double(arrival - it->second));
    }
    Stats s;
    s.count = int(lat.size());
    if (lat.empty())
        return s;
    const qint64 firstShown = lat.front().first, lastShown = lat.back().first;
    const qint64 tenthEnd = firstShown + (lastShown - firstShown) / 10;
    for (auto it = sent.lower_bound(firstShown - 16); it != sent.end() && it->first <= lastShown + 16; ++it) {
        auto r = received.lower_bound(it->first - 16);
        if (r != received.end() && std::abs(r->first - it->first) <= 16)
            continue;
        ++s.missing;
        if (it->first > tenthEnd)
            ++s.missingAfterFirstTenth;
    }
    auto medianOf = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> all;
    for (auto &p : lat)
        all.push_back(p.second);
    std::vector<double> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    s.median = sorted[sorted.size() / 2];
    s.p95 = sorted[std::min(sorted.size() - 1, size_t(sorted.size() * 0.95))];
    // Creep: the first and the last tenth of the run.
    const size_t tenth = std::max<size_t>(1, all.size() / 10);
    s.firstWindow = medianOf(std::vector<double>(all.begin(), all.begin() + tenth));
    s.lastWindow = medianOf(std::vector<double>(all.end() - tenth, all.end()));
    return s;
}

void print(const char *who, const Stats &s)
{
    std::printf("%s_pictures=%d\n%s_median_ms=%.0f\n%s_p95_ms=%.0f\n%s_first_tenth_median_ms=%.0f\n"
                "%s_last_tenth_median_ms=%.0f\n%s_missing_pictures=%d\n%s_missing_after_first_tenth=%d\n",
                who, s.count, who, s.median, who, s.p95, who, s.firstWindow, who, s.lastWindow, who, s.missing,
                who, s.missingAfterFirstTenth);
}

using bench::runFor;
using bench::waitFor;

// Lines of the engine that tell of a reopened input, counted while the
// bench runs (everything else of the log stays off).
std::atomic<int> g_inputReopens{0};
QtMessageHandler g_previousHandler = nullptr;
void countReopens(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (qstrcmp(context.category, "player.controller.ReadThread") == 0) {
        if (message.contains(QLatin1String("Input reopened")))
            ++g_inputReopens;
        return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

struct Freezes {
    int count = 0;  // gaps between two pictures longer than the threshold
    qint64 longestMs = 0;
    qint64 totalMs = 0;
};

Freezes frozenStretches(const std::vector<qint64> &arrivals, qint64 thresholdMs)
{
    Freezes f;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        const qint64 gap = arrivals[i] - arrivals[i - 1];
        if (gap <= thresholdMs)
            continue;
        ++f.count;
        f.longestMs = std::max(f.longestMs, gap);
        f.totalMs += gap;
    }
    return f;
}

int latency(const QString &base, int seconds)
{
    const QString url = base + QStringLiteral("/stream/V1/bench-latency-%1").arg(QCoreApplication::applicationPid());
    ProcessOnThread publisher({"-hide_banner", "-loglevel", "info", "-re", "-f", "lavfi", "-i",
                               "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i", "sine=frequency=440",
                               "-vf", "showinfo", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                               "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "flv", url});
    if (!publisher.started() || !waitFor([&] { return publisher.count() > 60; }, 20000)) {
        std::fprintf(stderr, "publisher did not start\n");
        return 1;
    }

    PlayWidget widget;
    widget.resize(1280, 800);
    widget.show();
    std::map<qint64, qint64> received;
    std::vector<qint64> arrivals;  // every picture shown, in order
    std::mutex receivedLock;
    std::atomic<bool> measuring{true};
    PlayerController *c = widget.controller();
    int playbacks = 0;
    QObject::connect(c, &PlayerController::startToPlaySignal, c, [&] { ++playbacks; });
    QObject::connect(c, &PlayerController::frameReady, c, [&](AVFrame *) {
        // The playback showing this picture: a recovery replaces (and frees)
        // the state of the one before, so it is looked up for each picture.
        // Called on that playback's video play thread, which its clean-up
        // joins before the state goes.
        VideoState *is = measuring ? c->videoState() : nullptr;
        if (!is)
            return;
        // The video clock was set to this picture's time just before display.
        const double pts = clock_pts(&is->video_clk);
        const qint64 now = g_clock.elapsed();
        std::lock_guard<std::mutex> lock(receivedLock);
        arrivals.push_back(now);
        if (!std::isnan(pts))
            received.emplace(qRound64(pts * 1000), now);
    }, Qt::DirectConnection);
    widget.play(url);
    if (!waitFor([&] { return c->state() == Playing && c->videoState(); }, 20000)) {
        std::fprintf(stderr, "player did not start\n");
        return 1;
    }

    ProcessOnThread reference({"-hide_banner", "-loglevel", "info", "-fflags", "nobuffer", "-copyts", "-i", url,
                               "-an", "-vf", "showinfo", "-f", "null", "-"});

    runFor(seconds * 1000);
    const std::map<qint64, qint64> cliTimes = reference.times();
    reference.stop();
    measuring = false;
    std::map<qint64, qint64> engine;
    std::vector<qint64> shown;
    {
        std::lock_guard<std::mutex> lock(receivedLock);
        engine = received;
        shown = arrivals;
    }
    c->stopPlay();
    const std::map<qint64, qint64> sentTimes = publisher.times();
    publisher.stop();

    auto sample = [](const char *name, const std::map<qint64, qint64> &m) {
        std::fprintf(stderr, "%s: %zu pictures", name, m.size());
        if (!m.empty())
            std::fprintf(stderr, ", pts %lld .. %lld ms", (long long)m.begin()->first, (long long)m.rbegin()->first);
        std::fprintf(stderr, "\n");
    };
    sample("sent", sentTimes);
    sample("player", engine);
    sample("ffmpeg", cliTimes);
    print("player", latencies(sentTimes, engine));
    print("ffmpeg_nobuffer", latencies(sentTimes, cliTimes));
    const Freezes frozen = frozenStretches(shown, 1000);
    std::printf("player_restarts=%d\nplayer_input_reopens=%d\nplayer_frozen_stretches_over_1s=%d\n"
                "player_longest_frozen_ms=%lld\nplayer_frozen_total_ms=%lld\n",
                std::max(0, playbacks - 1), g_inputReopens.load(), frozen.count, (long long)frozen.longestMs,
                (long long)frozen.totalMs);
    return 0;
}

int cpu(const QString &file, int seconds, bool shown)
{
    PlayWidget widget;
    widget.resize(1280, 800);
    // Hidden: everything but the GL painting (which is software GL here).
    if (shown)
        widget.show();
    PlayerController *c = widget.controller();
    widget.play(file);
    if (!waitFor([&] { return c->state() == Playing; }, 20000)) {
        std::fprintf(stderr, "player did not start\n");
        return 1;
    }
    runFor(2000);  // start-up is not playback
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    const double engineCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const double engineWall = wall.elapsed() / 1000.0;
    c->stopPlay();

    QProcess reference;
    QElapsedTimer refWall;
    refWall.start();
    reference.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-re", "-t",
                                               QString::number(seconds + 2), "-i", file, "-f", "null", "-"});
    reference.waitForFinished(seconds * 1000 + 60000);
    const double cliCpu = cpuSeconds(RUSAGE_CHILDREN);
    const double cliWall = refWall.elapsed() / 1000.0;

    std::printf("player_cpu_s_per_min=%.2f\nffmpeg_re_cpu_s_per_min=%.2f\nratio=%.2f\n", engineCpu * 60 / engineWall,
                cliCpu * 60 / cliWall, (engineCpu / engineWall) / (cliCpu / cliWall));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    bench::useCompatibilityGl();
    QApplication app(argc, argv);
    // The read thread's info lines stay on, for the count of reopened
    // inputs; countReopens swallows them.
    QLoggingCategory::setFilterRules(QStringLiteral(
        "*.debug=false\n*.info=false\n*.warning=false\nplayer.controller.ReadThread.info=true"));
    g_previousHandler = qInstallMessageHandler(countReopens);
    g_clock.start();
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("latency"))
        return latency(args[2], args[3].toInt());
    if (args.size() == 4 && args[1] == QLatin1String("cpu"))
        return cpu(args[2], args[3].toInt(), true);
    if (args.size() == 4 && args[1] == QLatin1String("cpu-hidden"))
        return cpu(args[2], args[3].toInt(), false);
    std::fprintf(stderr, "usage: bench_playback latency RTMP_BASE SECONDS | cpu|cpu-hidden FILE SECONDS\n");
    return 2;
}
