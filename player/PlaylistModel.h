#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVector>

// One entry of the standalone player's playlist.
struct PlaylistEntry {
    QString name;
    QString path;  // the key: the path or URL exactly as added
    QString duration;
};

// The playlist's rows for its table: name, duration and path (with native
// separators), in key order. The rows are replaced as a whole, so a list of
// a hundred thousand entries that fills in batches costs one reset per
// batch rather than a row insertion per entry. GUI thread only.
class PlaylistModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit PlaylistModel(QObject *parent = nullptr);

    void setRows(QVector<PlaylistEntry> rows);
    // The key of a row; empty outside the rows.
    QString key(int row) const;
    // The row of a key, or -1.
    int row(const QString &key) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVector<PlaylistEntry> m_rows;  // sorted by path
};
