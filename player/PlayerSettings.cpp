/*
 * Keeps player values in a QSettings object passed in by the caller, turning a section number and
 * a key into one slash-separated path. The list functions go through value() and setValue(), so
 * the checks for an unknown section and a null store cover them too.
 */
#include "player/PlayerSettings.h"

#include <QSettings>

namespace {
const QString kFiles = QStringLiteral("files");
} // namespace

PlayerSettings::PlayerSettings(QSettings *store)
    : m_store(store)
{
}

QString PlayerSettings::sectionName(int section)
{
    switch (section) {
    case General: return QStringLiteral("General");
    case Info: return QStringLiteral("Info");
    case RecentFiles: return QStringLiteral("RecentFiles");
    case SavedPlaylistFiles: return QStringLiteral("SavedPlaylistFiles");
    default: return QString();
    }
}

QVariant PlayerSettings::value(int section, const QString &key) const
{
    const QString name = sectionName(section);
    // An empty name marks an unknown section; without this check the key would become "/files",
    // outside the named sections.
    if (name.isEmpty() || !m_store)
        return QVariant();
    return m_store->value(name + QLatin1Char('/') + key);
}

void PlayerSettings::setValue(int section, const QString &key, const QVariant &value)
{
    const QString name = sectionName(section);
    if (name.isEmpty() || !m_store)
        return;
    m_store->setValue(name + QLatin1Char('/') + key, value);
    m_store->sync();
}

QStringList PlayerSettings::recentFiles() const
{
    // A key that was never written gives an invalid QVariant, which becomes an empty list.
    return value(RecentFiles, kFiles).toStringList();
}

void PlayerSettings::setRecentFiles(const QStringList &files)
{
    setValue(RecentFiles, kFiles, files);
}

QStringList PlayerSettings::savedPlaylists() const
{
    return value(SavedPlaylistFiles, kFiles).toStringList();
}

void PlayerSettings::setSavedPlaylists(const QStringList &files)
{
    setValue(SavedPlaylistFiles, kFiles, files);
}
