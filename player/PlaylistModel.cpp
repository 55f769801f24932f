/*
 * Serves playlist entries to a Qt table from one vector, which setRows() replaces whole inside a
 * model reset. key() and row() translate between row numbers and paths; row() relies on the caller
 * having sorted the rows by path, since nothing here sorts them.
 */
#include "player/PlaylistModel.h"

#include <QDir>

#include <algorithm>

PlaylistModel::PlaylistModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void PlaylistModel::setRows(QVector<PlaylistEntry> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

QString PlaylistModel::key(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).path : QString();
}

int PlaylistModel::row(const QString &key) const
{
    // Binary search with QString's operator<, so the rows must be sorted by that comparison and
    // not by locale. With paths a and c, the key b stops at c, the equality test fails and the
    // result is -1.
    const auto it = std::lower_bound(m_rows.cbegin(), m_rows.cend(), key,
                                     [](const PlaylistEntry &e, const QString &k) { return e.path < k; });
    return it != m_rows.cend() && it->path == key ? int(it - m_rows.cbegin()) : -1;
}

int PlaylistModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : m_rows.size();
}

int PlaylistModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant PlaylistModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const PlaylistEntry &e = m_rows.at(index.row());
    switch (index.column()) {
    case 0:
        return e.name;
    case 1:
        return e.duration;
    case 2:
        return QDir::toNativeSeparators(e.path);
    default:
        return QVariant();
    }
}

QVariant PlaylistModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case 0:
        return tr("Name");
    case 1:
        return tr("Duration");
    case 2:
        return tr("Path");
    default:
        return QVariant();
    }
}
