/*
 * Models a sound buffer that drains by the clock, computed at each write instead of by a thread.
 */
#include "player/NullAudioDevice.h"

#include <algorithm>

NullAudioDevice::NullAudioDevice(int bytesPerSecond, int bufferMs)
    : m_bytesPerSecond(std::max(1, bytesPerSecond))
    , m_bufferBytes(std::max<qint64>(1, qint64(bytesPerSecond) * bufferMs / 1000))
{
    m_clock.start();
    m_lastTickNs = m_clock.nsecsElapsed();
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 NullAudioDevice::consumedBytes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_accepted;
}

qint64 NullAudioDevice::readData(char *, qint64)
{
    return -1;
}

qint64 NullAudioDevice::writeData(const char *, qint64 size)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const qint64 now = m_clock.nsecsElapsed();
    // At 176400 bytes per second, 50 ms drain 8820 bytes. Stopping at 0 keeps idle time from
    // becoming credit.
    m_queued = std::max(0.0, m_queued - double(now - m_lastTickNs) * m_bytesPerSecond / 1e9);
    m_lastTickNs = now;
    const qint64 room = std::max<qint64>(0, m_bufferBytes - qint64(m_queued));
    const qint64 taken = std::min(size, room);
    m_queued += double(taken);
    m_accepted += taken;
    // May be less than size, even 0; the caller must offer the rest again.
    return taken;
}
