#pragma once

#include <QElapsedTimer>
#include <QIODevice>

#include <mutex>

// Stands in for a sound device when none can be opened: it consumes PCM in
// real time at the stream's byte rate (through a small buffer, like an ideal
// device), so the audio clock and therefore the video keep their pace.
// Writes that find the buffer full take nothing, as a real device in push
// mode does; time without writes is an underrun and is not made up later.
class NullAudioDevice : public QIODevice
{
public:
    NullAudioDevice(int bytesPerSecond, int bufferMs = 100);

    bool isSequential() const override { return true; }
    qint64 bytesPerSecond() const { return m_bytesPerSecond; }
    // Bytes accepted so far.
    qint64 consumedBytes() const;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    const qint64 m_bytesPerSecond;
    const qint64 m_bufferBytes;
    mutable std::mutex m_lock;  // guards the fields below (writer and readers of the counters)
    QElapsedTimer m_clock;
    qint64 m_lastTickNs = 0;
    double m_queued = 0;
    qint64 m_accepted = 0;
};
