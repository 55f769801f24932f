#include "TestRtmpServer.h"

#include "TestHelpers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QHostAddress>
#include <QTcpSocket>

namespace {

QString sourceDir()
{
    const QString fromEnv = qEnvironmentVariable("LC_SOURCE_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(LC_SOURCE_DIR) : fromEnv;
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

} // namespace

TestRtmpServer::TestRtmpServer() = default;

TestRtmpServer::~TestRtmpServer()
{
    stop();
}

bool TestRtmpServer::start(const QString &hookBaseUrl)
{
    stop();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    // A port found free may be taken by a test running beside this one
    // before nginx binds it: then nginx exits, and another port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce(TestHelpers::freeLoopbackPort(), hookBaseUrl))
            return true;
    }
    return false;
}

bool TestRtmpServer::startOnce(quint16 port, const QString &hookBaseUrl)
{
    m_port = port;
    const QString conf = m_dir.path();
    QProcess writer;
    writer.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"), QStringLiteral(". \"$0/scripts/lib/env.sh\" && lc_nginx_conf \"$1\" \"$2\" \"$3\""),
                  sourceDir(), conf, QString::number(m_port), hookBaseUrl});
    if (!writer.waitForFinished(10000) || writer.exitCode() != 0) {
        m_error = QStringLiteral("nginx configuration not written: ") + QString::fromLocal8Bit(writer.readAllStandardError());
        return false;
    }
    m_nginx.setProcessChannelMode(QProcess::MergedChannels);
    m_nginx.start(QStringLiteral("nginx"), {QStringLiteral("-p"), conf, QStringLiteral("-c"), conf + QStringLiteral("/nginx.conf")});
    if (!m_nginx.waitForStarted(10000)) {
        m_error = QStringLiteral("nginx did not start: ") + m_nginx.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    while (!accepts(m_port)) {
        if (deadline.hasExpired() || m_nginx.state() == QProcess::NotRunning) {
            m_error = QStringLiteral("nginx does not listen: ") + QString::fromLocal8Bit(m_nginx.readAll());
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

QString TestRtmpServer::base() const
{
    return QStringLiteral("rtmp://127.0.0.1:%1").arg(m_port);
}
