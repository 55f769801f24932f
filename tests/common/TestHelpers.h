#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVector>

#include <functional>

class QProcess;
class QWindow;

// Small helpers shared by the tests. Nothing here sleeps a fixed time: waits
// poll a predicate while processing events, up to a deadline.
namespace TestHelpers {

// A loopback TCP port that was free a moment ago (bound, then released).
quint16 freeLoopbackPort();

// Processes events until pred() is true or timeoutMs has passed; returns pred().
bool waitFor(const std::function<bool()> &pred, int timeoutMs = 5000);

// Makes window the active one (keyboard focus) and waits for it. Asks again
// each second: on a display without a window manager a request made while
// the window is still being mapped is lost.
bool activate(QWindow *window, int timeoutMs = 20000);

// Runs the ffmpeg command line with "-hide_banner -loglevel error -y" and the
// given arguments; returns true when it exits with 0 within timeoutMs.
// errorText gets its standard error otherwise.
bool runFfmpeg(const QStringList &args, QString *errorText = nullptr, int timeoutMs = 60000);

// Writes the parts one after another into `target` (a stream whose format
// changes mid-way, for example). False when a file cannot be read or written.
bool concatFiles(const QStringList &parts, const QString &target);

// Makes a short test clip in dir (testsrc2 video, optionally a sine tone)
// and returns its path, or an empty string on failure. The container follows
// the file name's extension (".mp4", ".flv", ".mkv"...).
QString makeTestClip(const QString &dir, const QString &fileName, double seconds = 2.0,
                     bool withAudio = true, const QString &size = QStringLiteral("320x240"), int fps = 25);

// Runs ffprobe -show_format -show_streams on a file or URL and returns the
// parsed JSON (empty object on failure).
QJsonObject ffprobe(const QString &input, int timeoutMs = 30000);

// An MP4/MOV file's top-level box: its type (empty for a header cut short),
// where it starts and the size it declares.
struct Mp4Box {
    QByteArray type;
    qint64 at = 0;
    quint64 size = 0;
};
// The file's top-level boxes in order, up to the first that declares no
// usable size.
QVector<Mp4Box> mp4Boxes(const QString &path);

// Walks an MP4/MOV file's top-level boxes: empty when they end exactly at
// the end of the file or the last one is media data cut short (which plays
// up to there), else which box is cut short, where (such a file does not
// open).
QString cutMp4Index(const QString &path);

// Starts proc as an ffmpeg publisher, in real time, of the lavfi video source
// `video` (e.g. "color=c=red:size=320x240:rate=25") with a 440 Hz tone, as
// FLV to url (1 s keyframe interval); true once ffprobe sees the stream.
bool startLivePublisher(QProcess &proc, const QString &url, const QString &video, int timeoutMs = 20000);

// The texts of the toast tips (BubbleTip) that exist now, and closing them
// all (a test's tips must not be counted by the next one).
QStringList tipTexts();
void closeTips();

// Ends a process: terminate, then kill if it does not go.
void endProcess(QProcess &proc);

// env LC_RTMP_BASE ("rtmp://127.0.0.1:<port>"), empty when unset.
QString rtmpBase();

// A fresh stream URL under the test RTMP server: <base>/stream/V1/<name>.
QString rtmpUrl(const QString &streamName);

} // namespace TestHelpers

// Skips the current test when no RTMP server was started for the tests.
#define LC_REQUIRE_RTMP()                                                              \
    do {                                                                               \
        if (TestHelpers::rtmpBase().isEmpty())                                         \
            QSKIP("LC_RTMP_BASE is not set (no nginx-rtmp for this run)");             \
    } while (false)
