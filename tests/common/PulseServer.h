#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A private PulseAudio server for one test program, apart from the one the
// test script starts for everybody: its own runtime directory and socket,
// null sinks "spk" (the default sink) and "mic" (whose monitor is the
// default source), and tones played into them by the ffmpeg command line.
// While it runs, PULSE_SERVER of this process, and of the processes it
// starts, points at it. It can be stopped and started again on the same
// socket, as a server that dies and comes back.
class PulseServer
{
public:
    // Without sinks the server has no source and no output at all.
    explicit PulseServer(bool withSinks = true);
    ~PulseServer();

    // Starts the server and waits until it accepts clients.
    bool start(QString *error = nullptr);
    // Ends the server (and every tone) and waits until it is gone.
    void stop();
    QString address() const;
    // Unloads a sink (its monitor source goes with it) through pactl.
    bool removeSink(const QString &sink);

    // Plays amplitude * sin(2 pi hz t) (48000 Hz, stereo) into a sink until
    // stopTones(); true once ffmpeg runs.
    bool playTone(const QString &sink, double hz, double amplitude);
    void stopTones();

private:
    QTemporaryDir m_dir;
    bool m_withSinks;
    QProcess m_server;
    std::vector<std::unique_ptr<QProcess>> m_tones;
};
