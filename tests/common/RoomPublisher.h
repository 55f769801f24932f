#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class TestService;

// A presenter on the air in a room, as the local service's publish hooks see
// one: the fixture's presenter is signed in to the service, and ffmpeg
// publishes to <rtmpBase>/stream/V1/<room>?token=<that session's token>
// (nginx hands the query to the on_publish hook).
//
// Used on one thread; the destructor ends a running broadcast.
class RoomPublisher
{
public:
    RoomPublisher(TestService &service, const QString &rtmpBase, const QString &room);
    ~RoomPublisher();
    RoomPublisher(const RoomPublisher &) = delete;
    RoomPublisher &operator=(const RoomPublisher &) = delete;

    QString url() const { return m_url; }
    // The room's play URL (what viewers open).
    QString playUrl() const { return m_playUrl; }

    // Generated pictures whose colour steps round the hue circle once a
    // second (saturated, never grey), with a tone; one key frame a second.
    bool startPattern(const QString &size = QStringLiteral("320x240"));
    // A recorded file sent on as it is (-c copy), at its own pace, for at
    // most `seconds` (its stream's metadata then announces that duration).
    bool startFile(const QString &path, int seconds);
    // Ends the broadcast as a presenter's encoder does (ffmpeg closes the
    // stream, nginx calls on_publish_done) and waits for it.
    bool stop();
    bool isRunning() const { return m_proc.state() != QProcess::NotRunning; }

    // Records `seconds` of the pattern into `path` (for startFile).
    static bool recordPattern(const QString &path, int seconds, const QString &size = QStringLiteral("320x240"));
    // The pattern's inputs and encoder options for the ffmpeg command line.
    static QStringList patternArgs(const QString &size, int seconds = 0);

private:
    bool run(const QStringList &args);

    QString m_url;
    QString m_playUrl;
    QProcess m_proc;
};
