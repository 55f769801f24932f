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
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

namespace {

// A playlist is a list of paths; anything larger is not one, and reading it
// whole would only cost memory.
constexpr qint64 kMaxPlaylistBytes = 16 * 1024 * 1024;

bool isNetworkUrl(const QString &path)
{
    return !QUrl::fromUserInput(path).isLocalFile();
}

} // namespace

PlayListWnd::PlayListWnd(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Playlist"));
    resize(640, 320);

    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("playlistTable"));
    m_table->setHorizontalHeaderLabels({tr("Name"), tr("Duration"), tr("Path")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    // Rows are 16 pixels high; the header would keep them at a font's height.
    m_table->verticalHeader()->setMinimumSectionSize(16);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);

    m_deleteButton = new QPushButton(tr("&Delete"), this);
    m_clearButton = new QPushButton(tr("&Clear"), this);
    m_saveButton = new QPushButton(tr("&Save..."), this);

    m_menu = new QMenu(this);
    m_menu->addAction(tr("Play"), this, [this] { cellSelected(m_table->currentRow(), m_table->currentColumn()); });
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
    connect(m_table, &QTableWidget::cellActivated, this, &PlayListWnd::cellSelected);
    connect(m_table, &QWidget::customContextMenuRequested, this, &PlayListWnd::displayMenu);
    connect(m_deleteButton, &QPushButton::clicked, this, &PlayListWnd::deleteBtn_clicked);
    connect(m_clearButton, &QPushButton::clicked, this, &PlayListWnd::clearBtn_clicked);
    connect(m_saveButton, &QPushButton::clicked, this, &PlayListWnd::saveBtn_clicked);
    m_table->setFocus();
}

void PlayListWnd::load_files(const QStringList &files)
{
    m_entries.clear();
    add_files(files);
    // Also when nothing in files was taken: the old rows must go.
    update_table();
}

void PlayListWnd::add_files(const QStringList &files)
{
    bool passed = false;
    for (const QString &path : files) {
        if (path.isEmpty()) {
            qWarning() << "File is empty!\n";
            continue;
        }
        if (!isMediaFile(path)) {
            qWarning().noquote() << "This is not media file, file:" << path;
            continue;
        }
        if (!m_entries.contains(path)) {
            Entry e;
            e.path = path;
            if (isNetworkUrl(path)) {
                e.name = QStringLiteral("Unknow");
                e.duration = QStringLiteral("--:--");
            } else {
                e.name = QFileInfo(path).baseName();
                e.duration = durationText(probeDuration(path));
            }
            m_entries.insert(path, e);
        }
        passed = true;
    }
    // One rebuild for the lot: the same table as after each path.
    if (passed)
        update_table();
}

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

qint64 PlayListWnd::probeDuration(const QString &path)
{
    // Opened as the player opens it: a hostile FLV file's probe must not
    // decode huge pictures here either.
    AVFormatContext *ic = avformat_alloc_context();
    if (!ic || open_media_format(&ic, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return 0;
    if (ic->duration == AV_NOPTS_VALUE)
        avformat_find_stream_info(ic, nullptr);
    const qint64 duration = ic->duration == AV_NOPTS_VALUE ? 0 : ic->duration;
    close_media_input(&ic);
    return duration;
}

QString PlayListWnd::durationText(qint64 microseconds)
{
    qint64 d = microseconds;
    if (d <= std::numeric_limits<qint64>::max() - 5000)
        d += 5000;
    if (d < 0)
        d = 0;
    return PlayControlWnd::timeText(d / 1000000);
}

QByteArray PlayListWnd::playlistBytes(const QStringList &entries)
{
    return (entries.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QStringList PlayListWnd::parsePlaylist(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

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
    const QByteArray bytes = file.read(kMaxPlaylistBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxPlaylistBytes)
        return ReadResult::Unreadable;
    *entries = parsePlaylist(bytes);
    return ReadResult::Ok;
}

void PlayListWnd::update_table()
{
    m_table->setRowCount(0);
    for (const Entry &e : qAsConst(m_entries)) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        m_table->setItem(row, 0, new QTableWidgetItem(e.name));
        m_table->setItem(row, 1, new QTableWidgetItem(e.duration));
        m_table->setItem(row, 2, new QTableWidgetItem(QDir::toNativeSeparators(e.path)));
        m_table->setRowHeight(row, 16);
    }
    select_playing();
}

void PlayListWnd::select_playing()
{
    auto *window = qobject_cast<MainWindowA *>(parentWidget());
    if (!window || m_table->rowCount() == 0)
        return;
    m_table->selectRow(0);
    const QString playing = window->playing_file();
    const QStringList keys = files();
    for (int row = 0; row < keys.size(); ++row) {
        if (keys.at(row) == playing)
            m_table->selectRow(row);
    }
}

void PlayListWnd::cellSelected(int row, int col)
{
    const QString key = files().value(row);
    if (key.isEmpty())
        return;
    qDebug() << "file clicked:" << "row:" << row << "col:" << col << "file:" << key;
    emit play_file(key);
}

void PlayListWnd::deleteBtn_clicked()
{
    const int row = m_table->currentRow();
    if (row < 0)
        return;
    const QString key = files().value(row);
    if (key.isEmpty())
        return;
    m_entries.remove(key);
    update_table();
}

void PlayListWnd::clearBtn_clicked()
{
    m_entries.clear();
    update_table();
}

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
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(playlistBytes(keys)) < 0 || !file.commit()) {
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
    if (m_table->rowCount() > 0 && m_menu)
        m_menu->exec(m_table->viewport()->mapToGlobal(pos));
}

void PlayListWnd::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    emit hiden();
}
