/*
 * Keeps the playlist window: paths go in, are checked by the probe's workers, and come out as
 * table rows. add_files puts new paths in m_pending and queues them; onProbed moves those that are
 * media to m_entries and starts a short timer, and update_table then copies m_entries into the
 * model. m_entries is the real list and the model only a picture of it, so a change to the entries
 * must be followed by a table update. Playing, saving and closing are reported by signals.
 */
#include "player/PlayListWnd.h"

#include "player/CenteredMessageBox.h"
#include "player/MainWindowA.h"
#include "player/PlayControlWnd.h"
#include "player/PlayerLog.h"
#include "player/VideoStateData.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

extern "C" {
#include <libavutil/time.h>
}

namespace {

// A playlist is a list of paths; anything larger is not one, and reading it
// whole would only cost memory.
constexpr qint64 kMaxPlaylistBytes = 16 * 1024 * 1024;

} // namespace

// Local files must come as absolute paths or file: URLs. fromUserInput takes a bare "clip.mp4" for
// a host name and makes it an http URL, which counts as network here.
bool PlayListWnd::isNetworkUrl(const QString &path)
{
    return !QUrl::fromUserInput(path).isLocalFile();
}

// Qt::Window makes this a window of its own even with a parent; select_playing still needs that
// parent to find the playing file.
PlayListWnd::PlayListWnd(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Playlist"));
    resize(640, 320);

    m_probe = new PlaylistProbe(this);
    connect(m_probe, &PlaylistProbe::probed, this, &PlayListWnd::onProbed);
    // Single shot: each batch of results starts it anew through scheduleTableUpdate, and it stays
    // idle when nothing arrives.
    m_tableTimer.setSingleShot(true);
    m_tableTimer.setInterval(kTableUpdateMs);
    connect(&m_tableTimer, &QTimer::timeout, this, &PlayListWnd::update_table);

    m_model = new PlaylistModel(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("playlistTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    // Rows are 16 pixels high, all of them: the header then needs no
    // measuring, however many rows there are.
    m_table->verticalHeader()->setMinimumSectionSize(16);
    m_table->verticalHeader()->setDefaultSectionSize(16);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);

    m_deleteButton = new QPushButton(tr("&Delete"), this);
    m_clearButton = new QPushButton(tr("&Clear"), this);
    m_saveButton = new QPushButton(tr("&Save..."), this);

    m_menu = new QMenu(this);
    m_menu->addAction(tr("Play"), this, [this] {
        const QModelIndex current = m_table->currentIndex();
        cellSelected(current.row(), current.column());
    });
    m_menu->addAction(tr("Delete"), this, &PlayListWnd::deleteBtn_clicked);
    m_menu->addAction(tr("Clear"), this, &PlayListWnd::clearBtn_clicked);
    m_menu->addAction(tr("Save..."), this, &PlayListWnd::saveBtn_clicked);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_deleteButton);
    buttons->addWidget(m_clearButton);
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);

    // A double click or Enter plays the row; a single click only selects it.
    connect(m_table, &QAbstractItemView::activated, this,
            [this](const QModelIndex &index) { cellSelected(index.row(), index.column()); });
    connect(m_table, &QWidget::customContextMenuRequested, this, &PlayListWnd::displayMenu);
    connect(m_deleteButton, &QPushButton::clicked, this, &PlayListWnd::deleteBtn_clicked);
    connect(m_clearButton, &QPushButton::clicked, this, &PlayListWnd::clearBtn_clicked);
    connect(m_saveButton, &QPushButton::clicked, this, &PlayListWnd::saveBtn_clicked);
    m_table->setFocus();
}

// Left to the QWidget destructor, the probe would go only after m_pending and m_entries had been
// destroyed.
PlayListWnd::~PlayListWnd()
{
    // The probe's workers first: it interrupts their probes and joins them.
    delete m_probe;
    m_probe = nullptr;
}

// Leaves the table as it is; both callers run update_table afterwards. A result that still arrives
// for a dropped path finds nothing in m_pending and is ignored by onProbed.
void PlayListWnd::clearEntries()
{
    m_probe->cancel();
    m_pending.clear();
    m_entries.clear();
}

// Replaces the list. The table is normally empty right after this and fills as results come in.
void PlayListWnd::load_files(const QStringList &files)
{
    clearEntries();
    add_files(files);
    // Also when nothing in files was taken: the old rows must go.
    update_table();
}

void PlayListWnd::add_files(const QStringList &files)
{
    // Told apart (network URL or local file), checked and probed by the
    // probe's workers; the entries come back through onProbed.
    QStringList checked;
    for (const QString &path : files) {
        if (path.isEmpty()) {
            qWarning() << "File is empty!\n";
            continue;
        }
        // Skips paths already listed or still being checked. As each path enters m_pending at
        // once, a path given twice in the same call is queued only once.
        if (m_entries.contains(path) || m_pending.contains(path))
            continue;
        m_pending.insert(path);
        checked << path;
    }
    m_probe->enqueue(checked);
}

// Only a playlist that was read well replaces the present list; on failure the entries stay. The
// signal goes out in both cases, after load_files, so a receiver already sees the new state.
void PlayListWnd::loadPlaylistFile(const QString &file)
{
    m_probe->readPlaylist(file, [this, file](int result, const QStringList &entries) {
        if (ReadResult(result) == ReadResult::Ok)
            load_files(entries);
        emit playlistFileRead(file, ReadResult(result));
    });
}

void PlayListWnd::onProbed(const QVector<PlaylistProbe::Result> &results)
{
    bool added = false;
    for (const PlaylistProbe::Result &r : results) {
        // The removal has to come first: a path that is not media must leave m_pending too, or
        // checking() would stay true. Such a path is dropped and may be added again later.
        if (!m_pending.remove(r.path) || !r.media)
            continue;
        // A network entry gets a fixed name and no duration; only local ones show what the probe
        // found.
        m_entries.insert(r.path, r.network ? Entry{QStringLiteral("Unknow"), r.path, QStringLiteral("--:--")}
                                           : Entry{r.name, r.path, durationText(r.durationUs)});
        added = true;
    }
    if (added)
        scheduleTableUpdate();
}

// Covers the way of a path to its row: waiting for a result, work in the probe, and an entry taken
// but not yet shown because the timer is running.
bool PlayListWnd::checking() const
{
    return !m_pending.isEmpty() || m_probe->busy() || m_tableTimer.isActive();
}

void PlayListWnd::scheduleTableUpdate()
{
    // start() on a running timer would restart it, so steady results could put off the update
    // again and again. Leaving it alone bounds the wait to one interval.
    if (!m_tableTimer.isActive())
        m_tableTimer.start();
}

// Network URLs pass unchecked. A local file is judged by the first part of its MIME name:
// "video/mp4" gives "video" and passes, while a type under "application/" is refused even if it
// holds sound or pictures.
bool PlayListWnd::isMediaFile(const QString &path)
{
    if (isNetworkUrl(path))
        return true;
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
    // Twelve lines for every entry checked (a playlist may hold thousands).
    qCDebug(lcPlayerTrace).noquote() << path + QStringLiteral(", MIME info:");
    qCDebug(lcPlayerTrace) << "name:" << mime.name();
    qCDebug(lcPlayerTrace) << "comment:" << mime.comment();
    qCDebug(lcPlayerTrace) << "genericIconName:" << mime.genericIconName();
    qCDebug(lcPlayerTrace) << "iconName:" << mime.iconName();
    qCDebug(lcPlayerTrace) << "globPatterns:" << mime.globPatterns();
    qCDebug(lcPlayerTrace) << "parentMimeTypes:" << mime.parentMimeTypes();
    qCDebug(lcPlayerTrace) << "allAncestors:" << mime.allAncestors();
    qCDebug(lcPlayerTrace) << "aliases:" << mime.aliases();
    qCDebug(lcPlayerTrace) << "suffixes:" << mime.suffixes();
    qCDebug(lcPlayerTrace) << "preferredSuffix:" << mime.preferredSuffix();
    qCDebug(lcPlayerTrace) << "filterString:" << mime.filterString();
    const QString top = mime.name().section(QLatin1Char('/'), 0, 0);
    return top == QLatin1String("video") || top == QLatin1String("audio");
}

namespace {

// Handed to FFmpeg as a bare pointer, so it and the function behind stop must outlive the format
// context. The deadline is in microseconds on the av_gettime_relative clock.
struct ProbeInterrupt {
    int64_t deadline;
    const std::function<bool()> *stop;
};

// FFmpeg polls this during blocking operations and gives up when it returns nonzero. An empty stop
// function is allowed; then only the deadline counts.
int probeInterrupted(void *opaque)
{
    const auto *p = static_cast<const ProbeInterrupt *>(opaque);
    return av_gettime_relative() > p->deadline || (*p->stop && (*p->stop)());
}

} // namespace

// Returns the duration in microseconds, or 0 when the file can't be opened or tells none. The
// timeout is one budget for opening and stream search together, not for each.
qint64 PlayListWnd::probeDuration(const QString &path, int64_t timeoutUs, const std::function<bool()> &stop)
{
    // Opened as the player opens it: a hostile FLV file's probe must not
    // decode huge pictures here either, nor may a file that blocks (a FIFO)
    // or a slow disk hold the probe beyond its deadline.
    ProbeInterrupt interrupt{av_gettime_relative() + timeoutUs, &stop};
    AVFormatContext *ic = avformat_alloc_context();
    if (!ic)
        return 0;
    // Set before opening, because the open itself may block.
    ic->interrupt_callback.callback = probeInterrupted;
    ic->interrupt_callback.opaque = &interrupt;
    if (open_media_format(&ic, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return 0;
    // The costlier stream search runs only when opening gave no duration. Its return value isn't
    // used: what counts is whether a duration is there afterwards.
    if (ic->duration == AV_NOPTS_VALUE)
        find_stream_info_within_limit(ic);
    // Read out before the context is closed and ic can no longer be used.
    const qint64 duration = ic->duration == AV_NOPTS_VALUE ? 0 : ic->duration;
    close_media_input(&ic);
    return duration;
}

// Adds 5 ms before cutting to whole seconds, so 59,996,000 becomes 60,001,000 and shows "01:00",
// not "00:59". Values too near the qint64 maximum skip the addition, which would overflow;
// negative results show as "00:00".
QString PlayListWnd::durationText(qint64 microseconds)
{
    qint64 d = microseconds;
    if (d <= std::numeric_limits<qint64>::max() - 5000)
        d += 5000;
    if (d < 0)
        d = 0;
    return PlayControlWnd::timeText(d / 1000000);
}

// One path per line in UTF-8, with a newline after the last; parsePlaylist reads this form back.
QByteArray PlayListWnd::playlistBytes(const QStringList &entries)
{
    return (entries.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// Skipping empty parts drops the piece after the final newline as well as blank lines: "a\nb\n"
// gives two entries, not three.
QStringList PlayListWnd::parsePlaylist(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Writes to entries only on Ok; with any other result the caller's list is untouched.
PlayListWnd::ReadResult PlayListWnd::readPlaylistFile(const QString &path, QStringList *entries)
{
    const QFileInfo info(path);
    if (!info.exists())
        return ReadResult::Missing;
    // Not a directory, a FIFO (whose read would block) or a device.
    if (!info.isFile() || info.size() > kMaxPlaylistBytes)
        return ReadResult::Unreadable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReadResult::Unreadable;
    // The file may have grown since its size was checked. Asking for one byte above the limit
    // tells a file of exactly 16 MiB, which is accepted, from a larger one.
    const QByteArray bytes = file.read(kMaxPlaylistBytes + 1);
    // read() returns an empty array on failure, just as for an empty file, so error() has to tell
    // them apart.
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxPlaylistBytes)
        return ReadResult::Unreadable;
    *entries = parsePlaylist(bytes);
    return ReadResult::Ok;
}

void PlayListWnd::update_table()
{
    // This call does what a waiting timer would have done, so that update is dropped.
    m_tableTimer.stop();
    // One reset of the whole table: cheaper, with many rows arriving in
    // batches, than inserting each. Where the view was stays: the selection
    // is made again, but the view does not scroll to it.
    const int scrolled = m_table->verticalScrollBar()->value();
    QVector<Entry> rows;
    rows.reserve(m_entries.size());
    for (const Entry &e : qAsConst(m_entries))
        rows.append(e);
    m_model->setRows(std::move(rows));
    // Needs the new rows in the model. It may scroll, which is why the old position is put back
    // after it.
    select_playing();
    m_table->verticalScrollBar()->setValue(scrolled);
}

// Row 0 is the fallback, selected first and replaced when the playing file is listed. Without a
// MainWindowA as parent, or without rows, no selection is made.
void PlayListWnd::select_playing()
{
    auto *window = qobject_cast<MainWindowA *>(parentWidget());
    if (!window || m_model->rowCount() == 0)
        return;
    m_table->selectRow(0);
    const int row = m_model->row(window->playing_file());
    if (row >= 0)
        m_table->selectRow(row);
}

// The menu passes row -1 when no cell is current. An empty key ends the call without a signal.
void PlayListWnd::cellSelected(int row, int col)
{
    const QString key = m_model->key(row);
    if (key.isEmpty())
        return;
    qDebug() << "file clicked:" << "row:" << row << "col:" << col << "file:" << key;
    emit play_file(key);
}

void PlayListWnd::deleteBtn_clicked()
{
    const QModelIndex current = m_table->currentIndex();
    if (!current.isValid())
        return;
    const QString key = m_model->key(current.row());
    if (key.isEmpty())
        return;
    // Removed by key from m_entries, as the model is rebuilt from there. The selection then moves
    // to the playing file or the first row, and playback isn't told.
    m_entries.remove(key);
    update_table();
}

void PlayListWnd::clearBtn_clicked()
{
    clearEntries();
    update_table();
}

// Returns true only once the file is in place; an empty list, a cancelled dialog and a failed
// write all give false.
bool PlayListWnd::saveBtn_clicked()
{
    const QStringList keys = files();
    if (keys.isEmpty()) {
        qWarning() << "Nothing in playlist!";
        return false;
    }
    const QString name =
        QFileDialog::getSaveFileName(this, tr("Save Playlist File"), QDir::currentPath(), tr("Playlist (*.pl)"));
    if (name.isEmpty())
        return false;
    // Written aside and renamed into place, so a failed write leaves an
    // existing file as it was.
    QSaveFile file(name);
    // Where no temporary file can be created in the directory, Qt then writes straight to the
    // target instead of failing.
    file.setDirectWriteFallback(true);
    // The order carries the result: commit() puts the file in place and is reached only if opening
    // and writing succeeded.
    if (!file.open(QIODevice::WriteOnly) || file.write(playlistBytes(keys)) < 0 || !file.commit()) {
        // Copied first, because cancelWriting sets an error text of its own.
        const QString error = file.errorString();
        file.cancelWriting();
        runCenteredMessageBox(tr("Cannot write playlist file, file: %1\n%2").arg(name, error), tr("Warning"),
                              QString(), this);
        return false;
    }
    emit playlist_file_saved(name);
    return true;
}

void PlayListWnd::displayMenu(const QPoint &pos)
{
    // The table reports the position in its viewport's coordinates, so the viewport has to map it;
    // the table's own mapping would be off by header and frame.
    if (m_model->rowCount() > 0 && m_menu)
        m_menu->exec(m_table->viewport()->mapToGlobal(pos));
}

void PlayListWnd::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // Sent while the close event is still being handled, before Qt hides the window, so
    // isVisible() can still be true in a receiver. A plain hide() doesn't come through here.
    emit hiden();
}
