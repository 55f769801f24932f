#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// An nginx with the RTMP module of the test's own, on a free loopback port,
// that records every stream published to "stream/V1" as <room>.flv in a
// temporary directory, so that a test reads back what arrived. Optionally
// its publish hooks call the classroom service at hookBase. Stopped (and its
// files removed) when destroyed.
class RecordingRtmpServer {
public:
    RecordingRtmpServer() = default;
    ~RecordingRtmpServer();

    static bool available(); // nginx and its RTMP module are installed

    bool start(const QString &hookBase = QString());
    void stop();

    quint16 port() const { return m_port; }
    QString base() const; // "rtmp://127.0.0.1:<port>"
    QString url(const QString &room) const { return base() + QStringLiteral("/stream/V1/") + room; }
    QString recording(const QString &room) const; // path of <room>.flv
    QString errorLog() const;

private:
    QTemporaryDir m_dir;
    QProcess m_nginx;
    quint16 m_port = 0;
};
