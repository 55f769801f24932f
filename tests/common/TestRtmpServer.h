#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// nginx with the RTMP module on a free loopback port, for tests that need the
// classroom service's publish hooks (the test script's shared server has
// none). The configuration is the one the test script, the benchmarks and the
// demo use (scripts/lib/env.sh), with on_publish / on_publish_done pointing
// at the given service.
//
// Used on one thread; the destructor stops nginx.
class TestRtmpServer
{
public:
    TestRtmpServer();
    ~TestRtmpServer();
    TestRtmpServer(const TestRtmpServer &) = delete;
    TestRtmpServer &operator=(const TestRtmpServer &) = delete;

    // Writes the configuration and starts nginx; true once it accepts
    // connections. errorText() tells why not.
    bool start(const QString &hookBaseUrl);
    void stop();

    QString base() const;  // "rtmp://127.0.0.1:<port>"
    QString errorText() const { return m_error; }

private:
    bool startOnce(quint16 port, const QString &hookBaseUrl);

    QTemporaryDir m_dir;
    QProcess m_nginx;
    quint16 m_port = 0;
    QString m_error;
};
