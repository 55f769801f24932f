#pragma once

// A sound source of its own on the test sound server: a private null sink,
// optionally fed with a sine tone by the ffmpeg command line; its monitor is
// the source to record. The shared default sink is left alone, so other
// tests playing into it do not mix into this one.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <string>

class ToneSource {
public:
    // frequency 0: a silent source (nothing plays into the sink).
    explicit ToneSource(double frequency = 1000.0)
    {
        static std::atomic<int> counter{0};
        sink_ = QString("lc_tone_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter++);
        const QString module = pactl({"load-module", "module-null-sink", "sink_name=" + sink_, "rate=44100",
                                      "channels=2"})
                                   .trimmed();
        bool ok = false;
        module_ = module.toInt(&ok);
        if (!ok) {
            module_ = -1;
            return;
        }
        if (frequency <= 0) {
            ready_ = true;
            return;
        }
        player_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        player_.start("ffmpeg", {"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                 QString("sine=frequency=%1:sample_rate=44100").arg(frequency), "-ac", "2", "-f",
                                 "pulse", "-device", sink_, "tone"});
        if (!player_.waitForStarted(10000))
            return;
        // Playing once the sink has our stream as its input.
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && player_.state() == QProcess::Running) {
            if (sinkHasInput()) {
                ready_ = true;
                return;
            }
            QThread::msleep(20);
        }
    }

    ~ToneSource()
    {
        if (player_.state() != QProcess::NotRunning) {
            player_.kill();
            player_.waitForFinished(10000);
        }
        if (module_ >= 0)
            pactl({"unload-module", QString::number(module_)});
    }

    ToneSource(const ToneSource&) = delete;
    ToneSource& operator=(const ToneSource&) = delete;

    bool ready() const { return ready_; }
    std::string source() const { return (sink_ + ".monitor").toStdString(); }

private:
    static QString pactl(const QStringList& arguments)
    {
        QProcess process;
        process.start("pactl", arguments);
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    bool sinkHasInput() const
    {
        QString sinkIndex;
        for (const QString& line : pactl({"list", "short", "sinks"}).split('\n')) {
            const QStringList fields = line.split('\t');
            if (fields.size() > 1 && fields[1] == sink_)
                sinkIndex = fields[0];
        }
        if (sinkIndex.isEmpty())
            return false;
        for (const QString& line : pactl({"list", "short", "sink-inputs"}).split('\n')) {
            const QStringList fields = line.split('\t');
            if (fields.size() > 1 && fields[1] == sinkIndex)
                return true;
        }
        return false;
    }

    QString sink_;
    int module_ = -1;
    QProcess player_;
    bool ready_ = false;
};
