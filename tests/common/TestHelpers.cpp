/*
 * Gives the tests free functions for waiting on conditions, handling windows and tips, making and
 * checking media files, and publishing to an RTMP server. waitFor() is the polling loop,
 * runFfmpeg() does the work behind makeTestClip(), and cutMp4Index() judges the list that
 * mp4Boxes() reads. startLivePublisher() combines waitFor() with ffprobe(), and endProcess() can
 * end the process it leaves running. The functions keep no state between calls and report failure
 * through their return values.
 */
#include "TestHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <QUuid>
#include <QWidget>
#include <QWindow>

namespace TestHelpers {

quint16 freeLoopbackPort()
{
    // Port 0 lets the system choose. The server is closed on return, so another process may take
    // the port before the caller binds it; a result of 0 means that listening failed.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// The predicate runs at least once, even with a timeout of 0, and usually many times, so it must
// bear repetition. Event handlers of this thread run in between.
bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // The last call catches a change that happened during the final wait.
        if (deadline.hasExpired())
            return pred();
        // Wakes as soon as an event arrives; the short cap keeps polling a
        // predicate that changes without an event on this thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

bool concatFiles(const QStringList &parts, const QString &target)
{
    // Opening truncates the target, and after a failure it keeps the parts written so far. Bytes
    // are joined as they are, so the format itself must allow such joining.
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    for (const QString &part : parts) {
        QFile in(part);
        if (!in.open(QIODevice::ReadOnly) || out.write(in.readAll()) < 0)
            return false;
    }
    return true;
}

bool activate(QWindow *window, int timeoutMs)
{
    if (!window)
        return false;
    QDeadlineTimer deadline(timeoutMs);
    // The window is asked at least once, whatever the timeout. The deadline is looked at only
    // between waits of a second, so the call can overrun it by about that much.
    do {
        window->requestActivate();
        if (QTest::qWaitForWindowActive(window, 1000))
            return true;
    } while (!deadline.hasExpired());
    return false;
}

bool runFfmpeg(const QStringList &args, QString *errorText, int timeoutMs)
{
    QProcess proc;
    proc.setProgram(QStringLiteral("ffmpeg"));
    proc.setArguments(QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                  QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")}
                      + args);
    proc.start();
    if (!proc.waitForStarted(10000)) {
        if (errorText)
            *errorText = QStringLiteral("ffmpeg did not start: ") + proc.errorString();
        return false;
    }
    if (!proc.waitForFinished(timeoutMs)) {
        proc.kill();
        // Waits for the killed process to go, so that it no longer holds its output file when the
        // caller continues.
        proc.waitForFinished(5000);
        if (errorText)
            *errorText = QStringLiteral("ffmpeg timed out");
        return false;
    }
    // Both checks are needed, as the exit code means nothing after a crash.
    const bool ok = proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    if (!ok && errorText)
        *errorText = QString::fromLocal8Bit(proc.readAllStandardError());
    return ok;
}

QString makeTestClip(const QString &dir, const QString &fileName, double seconds, bool withAudio,
                     const QString &size, int fps)
{
    const QString path = QDir(dir).filePath(fileName);
    const QString dur = QString::number(seconds);
    // The defaults give "testsrc2=size=320x240:rate=25:duration=2". ffmpeg reads its options by
    // position: the inputs come first, then the encoder options, and the output path last.
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(fps).arg(dur)};
    if (withAudio)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(dur);
    args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    // The match is case-sensitive; for any other extension ffmpeg picks its own default codecs. A
    // key frame interval of fps frames makes one key frame a second.
    if (path.endsWith(QLatin1String(".mp4")) || path.endsWith(QLatin1String(".flv"))
        || path.endsWith(QLatin1String(".mkv"))) {
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-g") << QString::number(fps);
        if (withAudio)
            args << QStringLiteral("-c:a") << QStringLiteral("aac");
    }
    args << path;
    QString error;
    if (!runFfmpeg(args, &error)) {
        qWarning("makeTestClip failed: %s", qPrintable(error));
        return QString();
    }
    return path;
}

QVector<Mp4Box> mp4Boxes(const QString &path)
{
    QVector<Mp4Box> boxes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    const qint64 end = file.size();
    for (qint64 at = 0; at < end;) {
        file.seek(at);
        // 16 bytes hold the normal 8-byte header and the 64-bit size that may follow it.
        const QByteArray head = file.read(16);
        // With fewer than 8 bytes left the box gets no type and size 0, which ends the walk below
        // after it has been added.
        Mp4Box box{head.size() >= 8 ? head.mid(4, 4) : QByteArray(), at, 0};
        if (!box.type.isEmpty()) {
            const auto byte = [&head](int i) { return quint64(quint8(head[i])); };
            // Sizes are big-endian: the bytes 00 00 00 20 make 32, so a box at 0 is followed by
            // one at 32.
            box.size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
            // A size of 1 says that the real one is in the next 8 bytes. If the file ends before
            // those, the size stays 1 and the walk stops at this box.
            if (box.size == 1 && head.size() == 16) {
                box.size = 0;
                for (int i = 8; i < 16; ++i)
                    box.size = box.size << 8 | byte(i);
            } else if (box.size == 0) {
                box.size = quint64(end - at); // to the end of the file
            }
        }
        boxes.append(box);
        // A box cannot be smaller than its own header, and a size of 0 would keep the loop at the
        // same place. The box is added first so that cutMp4Index() can report it.
        if (box.size < 8)
            break;
        at += qint64(box.size);
    }
    return boxes;
}

QString cutMp4Index(const QString &path)
{
    const QVector<Mp4Box> boxes = mp4Boxes(path);
    if (boxes.isEmpty())
        return QStringLiteral("no boxes in ") + path;
    // Only the last box needs checking: each earlier one ended before the end of the file, or the
    // walk would have stopped there.
    const Mp4Box &last = boxes.last();
    const qint64 end = QFileInfo(path).size();
    if (last.type.isEmpty())
        return QStringLiteral("a box header cut short at %1 of %2 bytes").arg(last.at).arg(end);
    // In a file of 1000 bytes, a "moov" at 900 that declares 200 would end at 1100 and is
    // reported; an "mdat" with the same numbers is accepted.
    if (last.size < 8 || (last.at + qint64(last.size) > end && last.type != "mdat"))
        return QStringLiteral("box '%1' at %2 of %3 bytes cut short: the file has %4")
            .arg(QString::fromLatin1(last.type)).arg(last.at).arg(last.size).arg(end);
    return {};
}

QJsonObject ffprobe(const QString &input, int timeoutMs)
{
    QProcess proc;
    proc.start(QStringLiteral("ffprobe"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                input});
    if (!proc.waitForStarted(10000))
        return QJsonObject();
    if (!proc.waitForFinished(timeoutMs)) {
        proc.kill();
        proc.waitForFinished(5000);
        return QJsonObject();
    }
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)
        return QJsonObject();
    // Output that does not parse gives a null document, whose object is empty like that of the
    // other failures.
    return QJsonDocument::fromJson(proc.readAllStandardOutput()).object();
}

bool startLivePublisher(QProcess &proc, const QString &url, const QString &video, int timeoutMs)
{
    proc.setProgram(QStringLiteral("ffmpeg"));
    proc.setArguments({"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                       "sine=frequency=440", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g",
                       "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "flv", url});
    proc.start();
    if (!proc.waitForStarted(10000))
        return false;
    // The state is checked first, so no probe is made once ffmpeg has exited. A probe blocks for
    // up to 5 seconds and can carry the wait past timeoutMs. When this returns false the process
    // may still be running, and the caller has to end it.
    return waitFor([&] { return proc.state() == QProcess::Running && !ffprobe(url, 5000).isEmpty(); }, timeoutMs);
}

QStringList tipTexts()
{
    QStringList texts;
    for (QWidget *w : QApplication::allWidgets()) {
        // The class is matched by name, so its header is not needed here. allWidgets() includes
        // hidden widgets, so their texts are listed too.
        if (!w->inherits("BubbleTip"))
            continue;
        for (QLabel *label : w->findChildren<QLabel *>())
            texts << label->text();
    }
    return texts;
}

void closeTips()
{
    // Deleting one tip may delete others with it. The guarded pointers turn null then, and
    // deleting null does nothing.
    QList<QPointer<QWidget>> tips;
    for (QWidget *w : QApplication::allWidgets())
        if (w->inherits("BubbleTip"))
            tips << w;
    for (const QPointer<QWidget> &tip : tips)
        delete tip.data();
}

void endProcess(QProcess &proc)
{
    if (proc.state() == QProcess::NotRunning)
        return;
    proc.terminate();
    if (!proc.waitForFinished(10000))
        proc.kill();
    // Returns at once if the process has already finished; after kill() it waits for the process
    // to be gone.
    proc.waitForFinished(10000);
}

QString rtmpBase()
{
    return qEnvironmentVariable("LC_RTMP_BASE");
}

QString rtmpUrl(const QString &streamName)
{
    const QString base = rtmpBase();
    // Without a server the result is empty, not a bare "/stream/V1/" path, so callers can test for
    // it.
    if (base.isEmpty())
        return QString();
    return base + QStringLiteral("/stream/V1/") + streamName;
}

} // namespace TestHelpers
