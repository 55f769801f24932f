/*
 * Runs a private nginx with the RTMP module as a child process, configured by the project's own
 * shell function. start() makes up to five attempts; each one writes a configuration into the
 * temporary directory through bash, launches nginx on it and polls the port until a connection is
 * accepted. That directory is also nginx's prefix, so recordings and the error log are read back
 * from below it. The attempts share the port, the process and the error text, so a failed attempt
 * must leave the process stopped before the next one begins.
 */
#include "TestRtmpServer.h"

#include "TestHelpers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpSocket>

namespace {

const char *const kRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

QString nginxProgram()
{
    const QString inPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    // The second search covers /usr/sbin, which is often not on an ordinary user's PATH. The
    // result is empty when both searches fail, and available() relies on that.
    return inPath.isEmpty()
        ? QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")})
        : inPath;
}

QString sourceDir()
{
    const QString fromEnv = qEnvironmentVariable("LC_SOURCE_DIR");
    // The environment variable wins over the path compiled in by the macro of the same name; an
    // empty variable counts as unset.
    return fromEnv.isEmpty() ? QStringLiteral(LC_SOURCE_DIR) : fromEnv;
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Waits at most 200 ms. The socket is local, so the probe connection ends on return.
    return socket.waitForConnected(200);
}

} // namespace

TestRtmpServer::TestRtmpServer(Recording recording)
    : m_recording(recording)
{
}

TestRtmpServer::~TestRtmpServer()
{
    stop();
}

bool TestRtmpServer::available()
{
    return !nginxProgram().isEmpty() && QFile::exists(QString::fromLatin1(kRtmpModule));
}

bool TestRtmpServer::start(const QString &hookBaseUrl)
{
    stop();
    if (!available()) {
        m_error = QStringLiteral("nginx with the RTMP module is not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    // A port found free may be taken by a test running beside this one
    // before nginx binds it: then nginx exits, and another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Any failure uses up an attempt, not only a taken port; errorText() then tells about the
        // last one.
        if (startOnce(TestHelpers::freeLoopbackPort(), hookBaseUrl))
            return true;
    }
    return false;
}

bool TestRtmpServer::startOnce(quint16 port, const QString &hookBaseUrl)
{
    m_port = port;
    const QString conf = m_dir.path();
    const QString records = m_recording == Recording::All ? conf + QStringLiteral("/rec") : QString();
    QProcess writer;
    if (m_updateSeconds > 0) {
        // setProcessEnvironment() replaces the whole environment, so the copy starts from the
        // system's; otherwise bash would lose PATH and the rest.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_NGINX_UPDATE_SECONDS"), QString::number(m_updateSeconds));
        writer.setProcessEnvironment(env);
    }
    // After "bash -c script" the first argument becomes $0, here the source directory; the
    // directory, port, hook URL and record path follow as $1 to $4. Passed as arguments, they need
    // no quoting of their own. With recording off, $4 is empty.
    writer.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral(". \"$0/scripts/lib/env.sh\" && lc_nginx_conf \"$1\" \"$2\" \"$3\" \"$4\""),
                  sourceDir(), conf, QString::number(m_port), hookBaseUrl, records});
    if (!writer.waitForFinished(10000) || writer.exitCode() != 0) {
        m_error = QStringLiteral("nginx configuration not written: ") + QString::fromLocal8Bit(writer.readAllStandardError());
        return false;
    }
    // Merged, so that the readAll() in the failure message below also picks up what nginx wrote to
    // standard error.
    m_nginx.setProcessChannelMode(QProcess::MergedChannels);
    m_nginx.start(nginxProgram(), {QStringLiteral("-p"), conf, QStringLiteral("-c"), conf + QStringLiteral("/nginx.conf")});
    if (!m_nginx.waitForStarted(10000)) {
        m_error = QStringLiteral("nginx did not start: ") + m_nginx.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    while (!accepts(m_port)) {
        if (deadline.hasExpired() || m_nginx.state() == QProcess::NotRunning) {
            m_error = QStringLiteral("nginx does not listen: ") + QString::fromLocal8Bit(m_nginx.readAll());
            // The output is read first, then the process is ended: a QProcess that still runs
            // could not be started again by the next attempt.
            stop();
            return false;
        }
        m_nginx.waitForFinished(50);  // returns early only if nginx died
    }
    return true;
}

void TestRtmpServer::stop()
{
    if (m_nginx.state() == QProcess::NotRunning)
        return;
    m_nginx.terminate();
    if (!m_nginx.waitForFinished(10000)) {
        m_nginx.kill();
        m_nginx.waitForFinished(5000);
    }
}

void TestRtmpServer::kill()
{
    if (m_nginx.state() == QProcess::NotRunning)
        return;
    m_nginx.kill();
    m_nginx.waitForFinished(10000);
}

QString TestRtmpServer::base() const
{
    return QStringLiteral("rtmp://127.0.0.1:%1").arg(m_port);
}

QString TestRtmpServer::recording(const QString &room) const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("rec/%1.flv").arg(room));
}

QString TestRtmpServer::errorLog() const
{
    QFile file(QDir(m_dir.path()).filePath(QStringLiteral("logs/error.log")));
    // Empty also when the log does not exist yet or cannot be opened.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
