/*
 * Runs media checks and playlist reads on a small pool of threads and brings the outcomes back to
 * the object's own thread. Jobs wait in one queue for work(); check results gather in a list that
 * deliver() sends in one signal, while a playlist read posts its own callback. cancel() raises the
 * generation number, and the number a job carries is compared with it before its outcome is handed
 * over.
 */
#include "player/PlaylistProbe.h"

#include "player/PlayListWnd.h"

#include <QDebug>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace {

// Probes open files, which mostly waits for the disk; a few at a time.
int workerCount()
{
    // An ideal count of 6 gives 3 workers, 16 is capped at 4, and 1 still gives 2.
    return std::max(2, std::min(4, QThread::idealThreadCount() / 2));
}

} // namespace

PlaylistProbe::PlaylistProbe(QObject *parent)
    : QObject(parent)
{
    for (int i = 0, n = workerCount(); i < n; ++i)
        m_workers.emplace_back([this] { work(); });
}

PlaylistProbe::~PlaylistProbe()
{
    {
        // Held although the flag is atomic: a worker that has tested the wait condition but is not
        // yet asleep would otherwise miss the wakeup, and join() would never return.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shuttingDown = true;  // also ends a probe's wait (its stop asks)
        m_queue.clear();
    }
    m_wake.notify_all();
    for (std::thread &t : m_workers)
        t.join();
}

void PlaylistProbe::enqueue(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const quint64 generation = m_generation;
        for (const QString &path : paths)
            m_queue.push_back(Job{generation, path, {}});
    }
    m_wake.notify_all();
}

void PlaylistProbe::readPlaylist(const QString &file, std::function<void(int, QStringList)> done)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // First: what it holds is wanted before anything else queued.
        m_queue.push_front(Job{m_generation, file, std::move(done)});
    }
    // Counting after the push is early enough: the matching decrement is queued to this same
    // thread and cannot run before this function returns.
    ++m_callbacksPending;
    m_wake.notify_one();
}

void PlaylistProbe::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    // A read still queued will never post its callback, so its count is taken back here. One
    // already in a worker's hands does post, and its callback lowers the count itself.
    for (const Job &job : m_queue)
        m_callbacksPending -= job.playlistDone ? 1 : 0;
    m_queue.clear();
    m_ready.clear();
}

bool PlaylistProbe::busy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_queue.empty() || m_running > 0 || !m_ready.empty() || m_callbacksPending > 0;
}

void PlaylistProbe::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_shuttingDown || !m_queue.empty(); });
            if (m_shuttingDown)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            // Done under the same lock as the removal, so busy() cannot see the job as neither
            // queued nor running.
            ++m_running;
        }
        if (job.playlistDone) {
            QStringList entries;
            const int result = int(PlayListWnd::readPlaylistFile(job.path, &entries));
            // Queued to this object: dropped with it, and never run after a
            // cancel that came first.
            const quint64 generation = job.generation;
            auto done = std::move(job.playlistDone);
            QMetaObject::invokeMethod(
                this,
                [this, generation, done = std::move(done), result, entries = std::move(entries)] {
                    --m_callbacksPending;
                    if (generation == m_generation)
                        done(result, entries);
                },
                Qt::QueuedConnection);
        } else if (!stale(job.generation)) {
            Result result = check(job);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ready.emplace_back(job.generation, std::move(result));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_running;
        // One delivery for whatever is ready by the time the GUI thread gets
        // to it.
        if (!m_ready.empty() && !m_deliveryPosted) {
            m_deliveryPosted = true;
            QMetaObject::invokeMethod(this, &PlaylistProbe::deliver, Qt::QueuedConnection);
        }
    }
}

void PlaylistProbe::deliver()
{
    std::vector<std::pair<quint64, Result>> ready;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ready.swap(m_ready);
        // Cleared under the same lock as the swap, so a result added afterwards posts a new
        // delivery and is not left behind.
        m_deliveryPosted = false;
    }
    QVector<Result> results;
    results.reserve(int(ready.size()));
    for (auto &[generation, result] : ready) {
        // cancel() empties the list, but a check running at that moment can still append its old
        // result afterwards.
        if (generation == m_generation)
            results.append(std::move(result));
    }
    if (!results.isEmpty())
        emit probed(results);
}

PlaylistProbe::Result PlaylistProbe::check(const Job &job)
{
    Result r;
    r.path = job.path;
    if (PlayListWnd::isNetworkUrl(job.path)) {
        r.network = r.media = true;
        return r;
    }
    if (!PlayListWnd::isMediaFile(job.path)) {
        qWarning().noquote() << "This is not media file, file:" << job.path;
        return r;
    }
    r.media = true;
    r.name = QFileInfo(job.path).baseName();
    const quint64 generation = job.generation;
    r.durationUs = PlayListWnd::probeDuration(job.path, PlayListWnd::kProbeTimeoutUs,
                                              [this, generation] { return stale(generation); });
    return r;
}
