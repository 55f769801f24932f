#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

// The standalone player's settings over one settings store, which the window
// creates and owns. Values live under "<section name>/<key>". GUI thread only.
class PlayerSettings
{
public:
    enum Section { General = 0, Info = 1, RecentFiles = 2, SavedPlaylistFiles = 3 };

    explicit PlayerSettings(QSettings *store);

    // An invalid QVariant for an unknown section or key.
    QVariant value(int section, const QString &key) const;
    // Written through at once, so a list survives a program that is killed.
    void setValue(int section, const QString &key, const QVariant &value);

    QStringList recentFiles() const;
    void setRecentFiles(const QStringList &files);
    QStringList savedPlaylists() const;
    void setSavedPlaylists(const QStringList &files);

private:
    static QString sectionName(int section);

    QSettings *m_store;
};
