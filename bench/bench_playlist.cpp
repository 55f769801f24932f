// Measures by hand (not a test) how long the standalone player window's GUI
// thread is held up while it loads a saved playlist of many entries: a
// precise 1 ms timer runs on the GUI thread, and the longest gap between two
// of its ticks, less the interval, is the longest time the window could not
// answer. The playlist is opened through the window's saved-playlists menu,
// with the window and the playlist shown, and the measure runs until every
// entry has been checked and the table shows them all.
//   bench_playlist MEDIA_FILE WORK_DIR COUNT
// Two playlists of COUNT entries are made in WORK_DIR: "missing" (files that
// do not exist) and "spellings" (MEDIA_FILE, a real file, spelled COUNT
// ways). Prints "key=value" lines per playlist: the longest block (ms), the
// time until the list was complete (s) and the entries listed.

#include "bench/BenchSupport.h"
#include "player/MainWindowA.h"
#include "player/PlayListWnd.h"
#include "player/PlayerSettings.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QTableView>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>

namespace {

// The same file, spelled count ways: each of 17 separators between its
// folder and its name is "/" or "/." (2^17 spellings).
QStringList spellings(const QString &file, int count)
{
    const QFileInfo info(file);
    const QString dir = info.absolutePath();
    QStringList list;
    for (int n = 0; n < count && n < (1 << 17); ++n) {
        QString path = dir;
        for (int bit = 0; bit < 17; ++bit)
            path += (n >> bit) & 1 ? QStringLiteral("/.") : QStringLiteral("/");
        list << path + info.fileName();
    }
    return list;
}

bool writePlaylist(const QString &path, const QStringList &entries)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(PlayListWnd::playlistBytes(entries)) >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    bench::useCompatibilityGl();
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MEDIA_FILE WORK_DIR COUNT\n", argv[0]);
        return 2;
    }
    const QString media = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QDir work(QString::fromLocal8Bit(argv[2]));
    const int count = std::max(1, atoi(argv[3]));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, work.filePath(QStringLiteral("settings")));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));

    QStringList missing;
    for (int i = 0; i < count; ++i)
        missing << work.filePath(QStringLiteral("nowhere/%1.mp4").arg(i));
    struct Case {
        const char *name;
        QStringList entries;
    };
    const Case cases[] = {{"missing", missing}, {"spellings", spellings(media, count)}};

    MainWindowA window;
    window.resize(960, 640);
    window.show();
    av_log_set_level(AV_LOG_QUIET);  // after the controller's own FFmpeg log set-up
    bench::BlockMeter meter;
    for (const Case &c : cases) {
        const QString file = work.filePath(QStringLiteral("%1.pl").arg(c.name));
        if (!writePlaylist(file, c.entries)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        window.settings()->setSavedPlaylists({file});
        window.update_playlist_menu();
        PlayListWnd *list = window.playList();
        bench::runFor(300);
        meter.reset();
        QElapsedTimer fill;
        fill.start();
        window.savedPlaylistActions().at(0)->trigger();
        const bool complete = bench::waitFor(
            [&] { return list->isVisible() && !list->checking() && list->files().size() == c.entries.size(); },
            30 * 60 * 1000);
        const double seconds = fill.elapsed() / 1000.0;
        std::printf("%s_longest_block_ms=%.0f\n%s_complete_s=%.1f\n%s_entries_listed=%d\n", c.name,
                    meter.longestBlockMs(), c.name, seconds, c.name, list->table()->model()->rowCount());
        std::fflush(stdout);
        if (!complete) {
            std::fprintf(stderr, "%s: the list did not complete\n", c.name);
            return 1;
        }
    }
    return 0;
}
