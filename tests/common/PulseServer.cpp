/*
 * Runs a pulseaudio process from a script generated in a temporary directory, and plays ffmpeg
 * tones into its sinks. start() writes the script, launches the server in an environment of its
 * own, probes the socket until it accepts, and then sets PULSE_SERVER. The pactl and ffmpeg
 * processes find the server through that variable, so removeSink() and playTone() need a
 * successful start() first. stop() ends the tones and then the server; it also runs on destruction
 * and when the server never accepts clients.
 */
#include "PulseServer.h"

#include "TestHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcessEnvironment>

PulseServer::PulseServer(bool withSinks) : m_withSinks(withSinks) { }

PulseServer::~PulseServer()
{
    stop();
}

QString PulseServer::address() const
{
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("pulse.sock"));
}

bool PulseServer::start(QString *error)
{
    const QString socket = m_dir.filePath(QStringLiteral("pulse.sock"));
    // A server that was killed may leave its socket file behind, and the new one has to bind the
    // same path.
    QFile::remove(socket);
    QStringList script;
    if (m_withSinks) {
        // Whatever is played into "mic" is what a recorder of the default source hears, through
        // the monitor of that sink.
        script << QStringLiteral("load-module module-null-sink sink_name=spk rate=48000")
               << QStringLiteral("load-module module-null-sink sink_name=mic rate=48000")
               << QStringLiteral("set-default-sink spk") << QStringLiteral("set-default-source mic.monitor");
    }
    // The socket appears last, once the sinks and defaults are in place.
    script << QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=") + socket;
    QFile file(m_dir.filePath(QStringLiteral("server.pa")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = QStringLiteral("cannot write the server script");
        return false;
    }
    file.write(script.join(QLatin1Char('\n')).toUtf8() + '\n');
    file.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With both directories in m_dir the server keeps its settings and runtime files away from
    // those of the user's own server.
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    // The variable may already name a server, even an earlier run of this one, since stop() leaves
    // it set.
    env.remove(QStringLiteral("PULSE_SERVER"));
    // Off the session bus: two servers on one bus refuse each other, and
    // tests run side by side.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
    env.remove(QStringLiteral("DISPLAY"));
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.setStandardOutputFile(QProcess::nullDevice());
    // -n skips the default script so that only server.pa is loaded, and the idle time of -1 keeps
    // the server up without clients. Without daemonizing it stays the direct child that m_server
    // can watch and terminate.
    m_server.start(QStringLiteral("pulseaudio"),
                   { QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=false"),
                     QStringLiteral("--log-level=error"), QStringLiteral("-F"), file.fileName() });
    if (!m_server.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("pulseaudio did not start: ") + m_server.errorString();
        return false;
    }
    const bool up = TestHelpers::waitFor(
        [&] {
            // A server that has exited ends the wait at once instead of using up the 20 seconds.
            // The result is then true as well, which is why the state is checked again below.
            if (m_server.state() != QProcess::Running)
                return true;
            QLocalSocket probe;
            probe.connectToServer(socket);
            return probe.waitForConnected(1000);
        },
        20000);
    if (!up || m_server.state() != QProcess::Running) {
        if (error)
            *error = QStringLiteral("pulseaudio did not accept clients");
        stop();
        return false;
    }
    // Set only once the server accepts clients, so a failed start leaves the variable as it was.
    qputenv("PULSE_SERVER", address().toUtf8());
    return true;
}

void PulseServer::stop()
{
    // The tones are clients of this server, so they go while it is still there.
    stopTones();
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

// Looks up the module that created the sink and unloads it by index. Returns false when pactl
// fails or when no null sink has that name.
bool PulseServer::removeSink(const QString &sink)
{
    // Success means that pactl exited normally with code 0 within 10 seconds; out receives its
    // output in either case.
    auto pactl = [](const QStringList &args, QByteArray *out = nullptr) {
        QProcess p;
        p.start(QStringLiteral("pactl"), args);
        const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (out)
            *out = p.readAllStandardOutput();
        return ok;
    };
    QByteArray modules;
    if (!pactl({ QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules") }, &modules))
        return false;
    // "<index>\tmodule-null-sink\tsink_name=<sink> ..."
    for (const QByteArray &line : modules.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Comparing whole words keeps "spk" from matching a module loaded with "sink_name=spk2".
        if (fields.size() >= 3 && fields[1] == "module-null-sink"
            && fields[2].split(' ').contains("sink_name=" + sink.toUtf8()))
            return pactl({ QStringLiteral("unload-module"), QString::fromUtf8(fields[0]) });
    }
    return false;
}

bool PulseServer::playTone(const QString &sink, double hz, double amplitude)
{
    auto tone = std::make_unique<QProcess>();
    tone->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Amplitude 0.5 at 440 Hz gives "aevalsrc=0.500000*sin(2*PI*440.000*t):s=48000:c=stereo". The
    // fixed format keeps small values out of exponent notation.
    const QString expr = QStringLiteral("aevalsrc=%1*sin(2*PI*%2*t):s=48000:c=stereo")
                             .arg(amplitude, 0, 'f', 6)
                             .arg(hz, 0, 'f', 3);
    // The source has no duration, so the tone goes on until the process is killed, and -re makes
    // ffmpeg produce it in real time.
    tone->start(QStringLiteral("ffmpeg"),
                { QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                  QStringLiteral("error"), QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), expr, QStringLiteral("-f"), QStringLiteral("pulse"),
                  QStringLiteral("-buffer_duration"), QStringLiteral("50"), QStringLiteral("-device"), sink,
                  QStringLiteral("tone") });
    if (!tone->waitForStarted(10000))
        return false;
    // Only a started process is kept. Several may play at once, and stopTones() ends them
    // together.
    m_tones.push_back(std::move(tone));
    return true;
}

void PulseServer::stopTones()
{
    for (auto &tone : m_tones) {
        tone->kill();
        tone->waitForFinished(5000);
    }
    m_tones.clear();
}
