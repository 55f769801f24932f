#include "TestXServer.h"

#include <QDeadlineTimer>

#include <algorithm>

#include <signal.h>

TestXServer::TestXServer(const QSize &size, const QStringList &options)
    : m_size(size)
    , m_options(options)
{
}

TestXServer::~TestXServer()
{
    thaw();
    if (m_connection)
        xcb_disconnect(m_connection);
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished(10000);
        }
    }
    if (m_display.isEmpty())
        return;
    if (m_hadDisplay)
        qputenv("DISPLAY", m_previousDisplay);
    else
        qunsetenv("DISPLAY");
}

bool TestXServer::start(QString *error)
{
    // The server writes its display number to descriptor 1 once it accepts
    // connections: no guessing, no waiting on a timer.
    m_server.setProgram(QStringLiteral("Xvfb"));
    // -terminate: the server ends with its last client, which is this
    // object's own connection (so it never resets while the test runs, and
    // a test program that dies takes it along).
    m_server.setArguments(QStringList{"-displayfd", "1", "-terminate", "-nolisten", "tcp", "-screen", "0",
                                      QStringLiteral("%1x%2x24").arg(m_size.width()).arg(m_size.height())}
                          + m_options);
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(10000)) {
        *error = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
        return false;
    }
    QByteArray number;
    QDeadlineTimer deadline(30000);
    while (!number.contains('\n')) {
        if (deadline.hasExpired() || m_server.state() == QProcess::NotRunning) {
            *error = QStringLiteral("Xvfb gave no display number: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
            return false;
        }
        m_server.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        number += m_server.readAllStandardOutput();
    }
    m_hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
    m_previousDisplay = qgetenv("DISPLAY");
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    qputenv("DISPLAY", m_display.toLatin1());
    m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        *error = QStringLiteral("cannot connect to ") + m_display;
        return false;
    }
    return true;
}

void TestXServer::freeze()
{
    if (m_server.state() == QProcess::Running && !m_frozen)
        m_frozen = ::kill(pid_t(m_server.processId()), SIGSTOP) == 0;
}

void TestXServer::thaw()
{
    if (m_frozen)
        ::kill(pid_t(m_server.processId()), SIGCONT);
    m_frozen = false;
}
