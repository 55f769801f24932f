#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Does the playlist's slow work away from the GUI thread: whether a local
// path is media (by its MIME type), its name and duration (PlayListWnd's
// probe, with a deadline), and the reading of a playlist file. Results come
// back to the GUI thread as they are ready, many at a time.
//
// Threads. The object lives on the GUI thread: the public functions are
// called there, and signals and callbacks arrive there. The work runs on
// worker threads that the object owns; its destructor interrupts the probes
// still running and joins them. The queue and the finished results are
// guarded by m_mutex; a generation number tells the results of a cancelled
// request from current ones.
class PlaylistProbe : public QObject
{
    Q_OBJECT
public:
    struct Result {
        QString path;
        bool network = false;  // a network URL: media, nothing probed
        bool media = false;
        QString name;
        qint64 durationUs = 0;
    };

    explicit PlaylistProbe(QObject *parent = nullptr);
    ~PlaylistProbe() override;

    // Tells network URLs from local paths, checks and probes the latter.
    void enqueue(const QStringList &paths);
    // Reads a playlist file; `done` runs on the GUI thread with the outcome
    // (a PlayListWnd::ReadResult) and, when it is Ok, the entries, unless
    // cancel() comes first.
    void readPlaylist(const QString &file, std::function<void(int result, QStringList entries)> done);
    // Drops everything queued and interrupts what runs: none of its results
    // will come.
    void cancel();
    // Work queued or running, or results not yet delivered.
    bool busy() const;

signals:
    void probed(QVector<PlaylistProbe::Result> results);

private:
    struct Job {
        quint64 generation = 0;
        QString path;
        std::function<void(int, QStringList)> playlistDone;  // set: read a playlist file
    };
    void work();
    void deliver();
    Result check(const Job &job);
    bool stale(quint64 generation) const { return generation != m_generation || m_shuttingDown; }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;                   // with m_mutex: work queued, or stopping
    std::deque<Job> m_queue;                          // guarded by m_mutex
    std::vector<std::pair<quint64, Result>> m_ready;  // by generation; guarded by m_mutex
    int m_running = 0;                                // jobs in the workers' hands; m_mutex
    bool m_deliveryPosted = false;                    // guarded by m_mutex
    int m_callbacksPending = 0;                       // playlist reads posted; GUI thread
    std::atomic<quint64> m_generation{0};
    std::atomic<bool> m_shuttingDown{false};
    std::vector<std::thread> m_workers;
};
