#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QMenu;
class QPushButton;
class QTableWidget;

// The standalone player's playlist: media files and network URLs with their
// names and durations, kept in key order; plays an entry when it is
// activated and saves the list as a playlist file. Its parent, when it has
// one, is the player window, whose playing file it marks. GUI thread only;
// adding local files probes each one synchronously.
class PlayListWnd : public QWidget
{
    Q_OBJECT
public:
    struct Entry {
        QString name;
        QString path;
        QString duration;
    };

    enum class ReadResult { Ok, Missing, Unreadable };

    explicit PlayListWnd(QWidget *parent = nullptr);

    void load_files(const QStringList &files);
    void add_files(const QStringList &files);
    void select_playing();

    // The keys, in order.
    QStringList files() const { return m_entries.keys(); }
    Entry entry(const QString &key) const { return m_entries.value(key); }
    QTableWidget *table() const { return m_table; }

    // The media test: network URLs pass, local files by their MIME type.
    static bool isMediaFile(const QString &path);
    // Container duration in microseconds; 0 when the file cannot be opened.
    static qint64 probeDuration(const QString &path);
    // Rounded to the nearest second (5 ms up), as the table shows it.
    static QString durationText(qint64 microseconds);

    // Playlist files: UTF-8, one entry per line, each line ended by a line feed.
    static QByteArray playlistBytes(const QStringList &entries);
    static QStringList parsePlaylist(const QByteArray &bytes);
    // Reads only a regular file of sane size; entries untouched otherwise.
    static ReadResult readPlaylistFile(const QString &path, QStringList *entries);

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

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void update_table();

    QMap<QString, Entry> m_entries;
    QTableWidget *m_table = nullptr;
    QMenu *m_menu = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QPushButton *m_saveButton = nullptr;
};
