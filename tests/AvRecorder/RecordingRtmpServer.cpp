/*
 * Runs a private nginx as a child process, with its configuration, logs and recordings all under
 * m_dir. start writes the configuration, launches nginx and probes the port until it answers,
 * moving to another port when that fails. The URL and recording paths follow from m_port and
 * m_dir, so base is meaningful only after a successful start.
 */
#include "RecordingRtmpServer.h"

#include "common/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>

namespace {
const char *const kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

QString nginxProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}
} // namespace

RecordingRtmpServer::~RecordingRtmpServer()
{
    stop();
}

bool RecordingRtmpServer::available()
{
    return !nginxProgram().isEmpty() && QFile::exists(QString::fromLatin1(kModule));
}

bool RecordingRtmpServer::start(const QString &hookBase)
{
    if (!available() || !m_dir.isValid())
        return false;
    QDir dir(m_dir.path());
    if (!dir.mkpath(QStringLiteral("logs")) || !dir.mkpath(QStringLiteral("rec")))
        return false;
    // Without a hook base %4 becomes empty and nginx calls nobody on publish.
    const QString hooks = hookBase.isEmpty()
        ? QString()
        : QStringLiteral("on_publish %1/rtmp/on_publish; on_publish_done %1/rtmp/on_publish_done;").arg(hookBase);
    // A port found free may be taken before nginx binds it (tests run in
    // parallel): try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = TestHelpers::freeLoopbackPort();
        // With "daemon off" nginx stays the direct child of m_nginx, so state() and terminate()
        // act on the server itself.
        const QString conf = QStringLiteral(
            "load_module %1;\n"
            "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            "pid %2/nginx.pid;\nerror_log %2/logs/error.log warn;\n"
            "events { worker_connections 64; }\n"
            "rtmp { server { listen 127.0.0.1:%3; chunk_size 4096;\n"
            "  application stream/V1 { live on; record all; record_path %2/rec; %4 } } }\n")
                                 .arg(QString::fromLatin1(kModule), m_dir.path())
                                 .arg(m_port)
                                 .arg(hooks);
        QFile file(dir.filePath(QStringLiteral("nginx.conf")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conf.toUtf8()) < 0)
            return false;
        file.close();
        m_nginx.start(nginxProgram(), {QStringLiteral("-p"), m_dir.path(), QStringLiteral("-c"), file.fileName()});
        if (!m_nginx.waitForStarted(10000))
            return false;
        const bool up = TestHelpers::waitFor(
            [this] {
                // An nginx that has exited, for instance because its port was taken, will never
                // answer; returning true ends the wait at once.
                if (m_nginx.state() != QProcess::Running)
                    return true;
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
                return probe.waitForConnected(200);
            },
            10000);
        // The wait also ends when nginx exits, so the state is checked again before reporting
        // success.
        if (up && m_nginx.state() == QProcess::Running)
            return true;
        // Ends an nginx that runs but never answered, since m_nginx must be idle before the next
        // attempt starts it.
        stop();
    }
    return false;
}

void RecordingRtmpServer::stop()
{
    // Does nothing when nginx is not running, so the destructor can follow an explicit stop. A
    // process that ignores terminate for 10 seconds is killed.
    if (m_nginx.state() != QProcess::NotRunning) {
        m_nginx.terminate();
        if (!m_nginx.waitForFinished(10000)) {
            m_nginx.kill();
            m_nginx.waitForFinished(5000);
        }
    }
}

QString RecordingRtmpServer::base() const
{
    return QStringLiteral("rtmp://127.0.0.1:%1").arg(m_port);
}

QString RecordingRtmpServer::recording(const QString &room) const
{
    // Only builds the path; the file need not exist yet.
    return QDir(m_dir.path()).filePath(QStringLiteral("rec/%1.flv").arg(room));
}

QString RecordingRtmpServer::errorLog() const
{
    QFile file(QDir(m_dir.path()).filePath(QStringLiteral("logs/error.log")));
    // An unreadable or absent log gives an empty string, just like an empty one.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
