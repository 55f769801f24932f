#pragma once

#include "player/PlaylistModel.h"
#include "player/PlaylistProbe.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QMenu;
class QPushButton;
class QTableView;

// The standalone player's playlist: media files and network URLs with their
// names and durations, kept in key order; plays an entry when it is
// activated and saves the list as a playlist file. Its parent, when it has
// one, is the player window, whose playing file it marks.
//
// Threads: a GUI-thread widget. Checking and probing local files, and
// reading playlist files, run on its PlaylistProbe's workers; the entries
// they pass join the list as their results come, and the table follows at
// most every kTableUpdateMs, so that the window keeps answering while a list
// of a hundred thousand entries fills.
class PlayListWnd : public QWidget
{
    Q_OBJECT
public:
    using Entry = PlaylistEntry;

    enum class ReadResult { Ok, Missing, Unreadable };
    Q_ENUM(ReadResult)

    explicit PlayListWnd(QWidget *parent = nullptr);
    ~PlayListWnd() override;

    // Replaces the entries with the paths (as add_files adds them).
    void load_files(const QStringList &files);
    // Adds the paths, each once checked (and a local file probed) away from
    // the GUI thread; see checking().
    void add_files(const QStringList &files);
    void select_playing();
    // Reads a playlist file away from the GUI thread; when it can be read,
    // its entries replace the list. playlistFileRead tells how it went.
    void loadPlaylistFile(const QString &file);

    // The keys, in order.
    QStringList files() const { return m_entries.keys(); }
    Entry entry(const QString &key) const { return m_entries.value(key); }
    QTableView *table() const { return m_table; }
    // Paths still being checked or probed, or a table not yet up to date.
    bool checking() const;

    // The media test: network URLs pass, local files by their MIME type.
    static bool isMediaFile(const QString &path);
    static bool isNetworkUrl(const QString &path);
    // Container duration in microseconds, as the player opens the file (the
    // FLV guard, the picture-size limit); 0 when the file cannot be opened
    // within timeoutUs or `stop` (asked while it waits) says so.
    static qint64 probeDuration(const QString &path, int64_t timeoutUs = kProbeTimeoutUs,
                                const std::function<bool()> &stop = {});
    static constexpr int64_t kProbeTimeoutUs = 5 * 1000000LL;
    // Rounded to the nearest second (5 ms up), as the table shows it.
    static QString durationText(qint64 microseconds);

    // Playlist files: UTF-8, one entry per line, each line ended by a line feed.
    static QByteArray playlistBytes(const QStringList &entries);
    static QStringList parsePlaylist(const QByteArray &bytes);
    // Reads only a regular file of sane size; entries untouched otherwise.
    static ReadResult readPlaylistFile(const QString &path, QStringList *entries);

    static constexpr int kTableUpdateMs = 100;

public slots:
    void cellSelected(int row, int col);
    void deleteBtn_clicked();
    void clearBtn_clicked();
    bool saveBtn_clicked();
    void displayMenu(const QPoint &pos);

signals:
    void play_file(QString file);
    void playlist_file_saved(QString file);
    void save_playlist_signal(QStringList files);
    void hiden();
    void playlistFileRead(QString file, PlayListWnd::ReadResult result);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void clearEntries();
    void onProbed(const QVector<PlaylistProbe::Result> &results);
    // The table follows the entries now, or soon (coalesced).
    void update_table();
    void scheduleTableUpdate();

    QMap<QString, Entry> m_entries;
    QSet<QString> m_pending;  // local paths handed to the probe, not yet back
    PlaylistProbe *m_probe = nullptr;
    PlaylistModel *m_model = nullptr;
    QTimer m_tableTimer;  // single shot: the table's next update
    QTableView *m_table = nullptr;
    QMenu *m_menu = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QPushButton *m_saveButton = nullptr;
};
