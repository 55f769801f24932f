#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// nginx with the RTMP module on a free loopback port, of the test's own: for
// tests that need the classroom service's publish hooks (the test script's
// shared server has none) or that read back what arrived. The configuration
// is the one the test script, the benchmarks and the demo use
// (scripts/lib/env.sh), with on_publish / on_publish_done / on_update
// pointing at the given service and, when asked, every stream published to
// "stream/V1" recorded as <room>.flv in the server's temporary directory.
//
// Used on one thread; the destructor stops nginx and removes its files.
class TestRtmpServer
{
public:
    enum class Recording { Off, All };

    explicit TestRtmpServer(Recording recording = Recording::Off);
    ~TestRtmpServer();
    TestRtmpServer(const TestRtmpServer &) = delete;
    TestRtmpServer &operator=(const TestRtmpServer &) = delete;

    static bool available();  // nginx and its RTMP module are installed

    // Writes the configuration and starts nginx; true once it accepts
    // connections. errorText() tells why not.
    bool start(const QString &hookBaseUrl = QString());
    void stop();
    // The server dies at once (SIGKILL): no hook is called for its streams.
    void kill();
    // Seconds between nginx's on_update calls for a live stream; for the next
    // start(). 0 keeps the configuration's default.
    void setUpdateInterval(int seconds) { m_updateSeconds = seconds; }

    quint16 port() const { return m_port; }
    QString base() const;  // "rtmp://127.0.0.1:<port>"
    QString url(const QString &room) const { return base() + QStringLiteral("/stream/V1/") + room; }
    QString recording(const QString &room) const;  // path of <room>.flv (Recording::All)
    QString errorLog() const;                      // nginx's error log so far
    QString errorText() const { return m_error; }

private:
    bool startOnce(quint16 port, const QString &hookBaseUrl);

    const Recording m_recording;
    QTemporaryDir m_dir;
    QProcess m_nginx;
    quint16 m_port = 0;
    int m_updateSeconds = 0;
    QString m_error;
};
