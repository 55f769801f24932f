/*
 * Publishes generated or recorded pictures to an RTMP room through one ffmpeg child process. The
 * constructor fixes the play URL and, with a token added, the publish URL. startPattern() and
 * startFile() choose the input and codec arguments, and run() adds the common options and the
 * publish URL. run() refuses while a process is running, so a broadcast has to end before the next
 * one starts.
 */
#include "RoomPublisher.h"

#include "TestHelpers.h"
#include "TestService.h"

#include <QUrlQuery>

RoomPublisher::RoomPublisher(TestService &service, const QString &rtmpBase, const QString &room)
    : m_playUrl(rtmpBase + QStringLiteral("/stream/V1/") + room)
{
    QUrlQuery query;
    // The token is issued once, here, and every later start publishes with it.
    query.addQueryItem(QStringLiteral("token"), service.issueToken(QStringLiteral("presenter")));
    m_url = m_playUrl + QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

RoomPublisher::~RoomPublisher()
{
    stop();
}

QStringList RoomPublisher::patternArgs(const QString &size, int seconds)
{
    // With 0 seconds the sources have no duration and run until ffmpeg is stopped; 5 seconds adds
    // ":duration=5" to both.
    const QString length = seconds > 0 ? QStringLiteral(":duration=%1").arg(seconds) : QString();
    // floor(t) holds each hue for a whole second: 0 degrees in second 0, 60 in second 1, and back
    // to the start in second 6. At 25 frames a second, "-g 25" gives the key frame each second.
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("color=c=red:size=%1:rate=25%2").arg(size, length),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:sample_rate=44100%1").arg(length),
            QStringLiteral("-vf"), QStringLiteral("hue=H=2*PI*floor(t)/6"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
            QStringLiteral("-tune"), QStringLiteral("zerolatency"), QStringLiteral("-g"), QStringLiteral("25"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac")};
}

bool RoomPublisher::recordPattern(const QString &path, int seconds, const QString &size)
{
    QString error;
    // There is no -re here, so the recording is not held to real time.
    if (TestHelpers::runFfmpeg(patternArgs(size, seconds) + QStringList{path}, &error))
        return true;
    qWarning("RoomPublisher: recording failed: %s", qPrintable(error));
    return false;
}

bool RoomPublisher::startPattern(const QString &size)
{
    return run(QStringList{QStringLiteral("-re")} + patternArgs(size));
}

bool RoomPublisher::startFile(const QString &path, int seconds)
{
    return run({QStringLiteral("-re"), QStringLiteral("-i"), path, QStringLiteral("-t"), QString::number(seconds),
                QStringLiteral("-c"), QStringLiteral("copy")});
}

bool RoomPublisher::run(const QStringList &args)
{
    if (isRunning())
        return false;
    m_proc.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                             QStringLiteral("error")}
                     + args + QStringList{QStringLiteral("-f"), QStringLiteral("flv"), m_url});
    // True means that ffmpeg has started, not that the server has accepted the stream.
    return m_proc.waitForStarted(10000);
}

bool RoomPublisher::stop()
{
    // A process that has already ended by itself counts as stopped.
    if (!isRunning())
        return true;
    m_proc.terminate();
    if (m_proc.waitForFinished(10000))
        return true;
    m_proc.kill();
    m_proc.waitForFinished(5000);
    // False tells the caller that ffmpeg did not end on request and had to be killed.
    return false;
}
