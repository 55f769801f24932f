/*
 * Loads and saves the recorder's settings through QSettings, one group for each part of the
 * record. Loading starts from the defaults and lets a small reader overwrite a field only when the
 * stored value passes its check, so a damaged entry costs that one setting (or the width and
 * height pair) and leaves a warning in the log. Saving writes the fields unchecked under the same
 * group and key names, then flushes and looks for a write error. The names and the allowed values
 * must therefore agree between the two directions.
 */
#include "recorder/SettingsStore.h"

#include "framework/logging/Logger.h"
#include "recorder/SettingsChoices.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>


// These two names select the store in fileName, load and save alike; changing either one points
// all three at a different store, where earlier settings are not found.
const char *const SettingsStore::Organization = "AV";
const char *const SettingsStore::Application = "Recorder";

namespace {

// Reads one group's keys, checking each value; a bad value keeps the
// caller's default and is reported once.
class GroupReader
{
public:
    // The group stays open for the reader's lifetime, so keys are given without a prefix. The
    // store is held by reference and must outlive the reader, whose destructor closes the group.
    GroupReader(QSettings &store, const QString &group)
        : m_store(store)
        , m_group(group)
    {
        m_store.beginGroup(group);
    }
    ~GroupReader() { m_store.endGroup(); }
    GroupReader(const GroupReader &) = delete;
    GroupReader &operator=(const GroupReader &) = delete;

    // Free text has no list or range to be checked against, so whatever is stored is taken, an
    // empty text included. A missing key leaves the field as it was, without a warning, as in the
    // other read functions.
    void readString(const char *key, QString &field)
    {
        const QVariant value = m_store.value(QLatin1String(key));
        if (!value.isValid())
            return;
        // An unquoted comma in a hand-edited file makes the INI reader split
        // the text into a list; put it back together.
        if (value.type() == QVariant::StringList)
            field = value.toStringList().join(QStringLiteral(", "));
        else
            field = value.toString();
    }

    // The value must be one of `allowed`; an empty text passes when
    // `emptyAllowed`.
    void readChoice(const char *key, QString &field, const QStringList &allowed, bool emptyAllowed = false)
    {
        const QVariant value = m_store.value(QLatin1String(key));
        if (!value.isValid())
            return;
        const QString text = value.toString();
        // The comparison is exact and case-sensitive: "h264" passes for the video codec, while
        // "H264" or the display form "H.264" is rejected.
        if (allowed.contains(text) || (emptyAllowed && text.isEmpty()))
            field = text;
        else
            reject(key, value, field);
    }

    void readInt(const char *key, int &field, int min, int max)
    {
        const QVariant value = m_store.value(QLatin1String(key));
        if (!value.isValid())
            return;
        bool ok = false;
        const int v = value.toInt(&ok);
        // Both limits are allowed values. The ok flag is needed because text that is no number
        // converts to 0, which some ranges include.
        if (ok && v >= min && v <= max)
            field = v;
        else
            reject(key, value, QString::number(field));
    }

    // For numbers where only certain values make sense: a sample rate of 44000 lies between two
    // offered rates but is still rejected.
    void readIntChoice(const char *key, int &field, const QList<int> &allowed)
    {
        const QVariant value = m_store.value(QLatin1String(key));
        if (!value.isValid())
            return;
        bool ok = false;
        const int v = value.toInt(&ok);
        if (ok && allowed.contains(v))
            field = v;
        else
            reject(key, value, QString::number(field));
    }

    void readDouble(const char *key, double &field, double min, double max)
    {
        const QVariant value = m_store.value(QLatin1String(key));
        if (!value.isValid())
            return;
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (ok && v >= min && v <= max)  // false for NaN
            field = v;
        else
            reject(key, value, QString::number(field));
    }

    void readBool(const char *key, bool &field)
    {
        const QVariant value = m_store.value(QLatin1String(key));
        if (!value.isValid())
            return;
        // A value may come back as a real bool or, typically from an INI file, as text; the text
        // is compared by hand below.
        if (value.type() == QVariant::Bool) {
            field = value.toBool();
            return;
        }
        // QVariant's own toBool would take nearly any non-empty text as true. Here "yes" or "2" is
        // rejected and the default stays, while " TRUE " passes after trimming and lowering.
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            field = true;
        else if (text == QLatin1String("false") || text == QLatin1String("0"))
            field = false;
        else
            reject(key, value, field ? QStringLiteral("true") : QStringLiteral("false"));
    }

    // The keys were read as they are, so a pair can be checked as a whole.
    QVariant raw(const char *key) const { return m_store.value(QLatin1String(key)); }

    // Only reports; the caller leaves its field untouched. The default passed in is the field's
    // present value, which holds the record's default because load resets the record first.
    void reject(const char *key, const QVariant &value, const QString &defaultValue)
    {
        // QVariant::toString gives an empty text for a list of several entries, so a list is
        // joined to show in the log what was stored.
        const QString text = value.type() == QVariant::StringList ? value.toStringList().join(QStringLiteral(", "))
                                                                  : value.toString();
        av::utils::Logger::instance().warn("Stored setting {}/{} = '{}' is not a valid value, using the default '{}'",
                                           m_group.toStdString(), std::string(key), text.toStdString(),
                                           defaultValue.toStdString());
    }

private:
    QSettings &m_store;
    QString m_group;
};

// Builds the allowed list in stored form from the display list, so a codec added to the choices is
// accepted here too: "H.264", "H.265", "VP9", "AV1" become "h264", "h265", "vp9", "av1".
QStringList mapped(const QStringList &display, QString (*toStored)(const QString &))
{
    QStringList out;
    for (const QString &d : display)
        out.append(toStored(d));
    return out;
}

// The same idea for numeric choices: the bit depth texts become 16, 24 and 32.
QList<int> numbers(const QStringList &display)
{
    QList<int> out;
    for (const QString &d : display)
        out.append(SettingsChoices::numberFromText(d));
    return out;
}

} // namespace

QString SettingsStore::fileName()
{
    // QSettings works out the location for the platform, so a temporary one is opened just to ask
    // for it.
    return QSettings{QString::fromLatin1(Organization), QString::fromLatin1(Application)}.fileName();
}

void SettingsStore::load(Settings &settings)
{
    using namespace SettingsChoices;
    QSettings store{QString::fromLatin1(Organization), QString::fromLatin1(Application)};
    // A missing key, like a bad value, gives the record's default.
    settings = Settings();
    {
        // Each reader lives in its own block so that its group closes before the next one opens;
        // otherwise "Video" would be looked up inside "Audio".
        GroupReader r(store, QStringLiteral("Audio"));
        Settings::Audio &a = settings.audio;
        r.readString("deviceName", a.deviceName);
        r.readIntChoice("sampleRate", a.sampleRate, numbers(sampleRates()));
        // Written out because the channel texts carry labels and do not parse as numbers. Keep it
        // in step with the counts channelsFromIndex returns.
        r.readIntChoice("channels", a.channels, {1, 2, 6, 8});
        r.readIntChoice("bitDepth", a.bitDepth, numbers(bitDepths()));
        r.readChoice("codec", a.codec, mapped(audioCodecs(), audioCodecToStored));
        r.readInt("bitrate", a.bitrate, 64000, 320000);
        r.readBool("enableNoiseSuppression", a.enableNoiseSuppression);
        r.readBool("enableEchoCancellation", a.enableEchoCancellation);
        r.readDouble("inputGain", a.inputGain, 0.1, 10.0);
    }
    {
        GroupReader r(store, QStringLiteral("Video"));
        Settings::Video &v = settings.video;
        r.readString("deviceName", v.deviceName);
        // Width and height only make sense as one of the offered sizes.
        const QVariant w = r.raw("width");
        const QVariant h = r.raw("height");
        // With neither key stored, the default size stays and nothing is reported.
        if (w.isValid() || h.isValid()) {
            // A missing side counts as good and is filled from the default. If only a width of
            // 1280 is stored, the pair becomes 1280x1080, which is not offered, so the width is
            // rejected and 1920x1080 stays.
            bool okW = !w.isValid(), okH = !h.isValid();
            const int width = w.isValid() ? w.toInt(&okW) : v.width;
            const int height = h.isValid() ? h.toInt(&okH) : v.height;
            if (okW && okH && resolutions().contains(resolutionText(width, height))) {
                v.width = width;
                v.height = height;
            } else {
                // Only the sides really present are reported, and both keep their defaults even if
                // just one was bad.
                if (w.isValid())
                    r.reject("width", w, QString::number(v.width));
                if (h.isValid())
                    r.reject("height", h, QString::number(v.height));
            }
        }
        r.readDouble("frameRate", v.frameRate, 1.0, 120.0);
        r.readChoice("codec", v.codec, mapped(videoCodecs(), videoCodecToStored));
        r.readInt("bitrate", v.bitrate, 500000, 50000000);
        r.readChoice("preset", v.preset, presets());
        r.readChoice("profile", v.profile, profiles());
        r.readInt("keyFrameInterval", v.keyFrameInterval, 1, 300);
        r.readBool("enableHardwareAcceleration", v.enableHardwareAcceleration);
    }
    {
        GroupReader r(store, QStringLiteral("Output"));
        Settings::Output &o = settings.output;
        r.readString("outputDirectory", o.outputDirectory);
        r.readString("fileNameTemplate", o.fileNameTemplate);
        r.readChoice("containerFormat", o.containerFormat, mapped(containers(), containerToStored));
        r.readBool("autoCreateDirectory", o.autoCreateDirectory);
        r.readBool("overwriteExisting", o.overwriteExisting);
        // The lower limit of 0 must stay allowed here and for maxDuration, since it is the default
        // and means no limit.
        r.readInt("maxFileSize", o.maxFileSize, 0, 10000);
        r.readInt("maxDuration", o.maxDuration, 0, 10000);
    }
    {
        GroupReader r(store, QStringLiteral("Advanced"));
        Settings::Advanced &d = settings.advanced;
        r.readInt("bufferSize", d.bufferSize, 1024, 65536);
        r.readInt("threadCount", d.threadCount, 0, 16);
        r.readBool("enableGPUAcceleration", d.enableGPUAcceleration);
        // Empty is allowed because it is the default for gpuDevice: a saved, untouched record
        // would otherwise cause a warning at the next load.
        r.readChoice("gpuDevice", d.gpuDevice, gpuDevices(), true);
        r.readBool("enableLowLatency", d.enableLowLatency);
        r.readBool("enableRealTimeEncoding", d.enableRealTimeEncoding);
        r.readInt("encodingPriority", d.encodingPriority, -2, 2);
    }
}

// Values are written as they are, without the checks load makes; one outside the limits is stored
// now and replaced by its default at the next load.
void SettingsStore::save(const Settings &settings)
{
    QSettings store{QString::fromLatin1(Organization), QString::fromLatin1(Application)};

    // Group and key names are repeated here by hand and must match those in load. A key spelled
    // differently would read as missing, and the setting would silently return to its default.
    store.beginGroup(QStringLiteral("Audio"));
    const Settings::Audio &a = settings.audio;
    store.setValue(QStringLiteral("deviceName"), a.deviceName);
    store.setValue(QStringLiteral("sampleRate"), a.sampleRate);
    store.setValue(QStringLiteral("channels"), a.channels);
    store.setValue(QStringLiteral("bitDepth"), a.bitDepth);
    store.setValue(QStringLiteral("codec"), a.codec);
    store.setValue(QStringLiteral("bitrate"), a.bitrate);
    store.setValue(QStringLiteral("enableNoiseSuppression"), a.enableNoiseSuppression);
    store.setValue(QStringLiteral("enableEchoCancellation"), a.enableEchoCancellation);
    store.setValue(QStringLiteral("inputGain"), a.inputGain);
    store.endGroup();

    store.beginGroup(QStringLiteral("Video"));
    const Settings::Video &v = settings.video;
    store.setValue(QStringLiteral("deviceName"), v.deviceName);
    // Width and height are written together, since load accepts them only as a pair.
    store.setValue(QStringLiteral("width"), v.width);
    store.setValue(QStringLiteral("height"), v.height);
    store.setValue(QStringLiteral("frameRate"), v.frameRate);
    store.setValue(QStringLiteral("codec"), v.codec);
    store.setValue(QStringLiteral("bitrate"), v.bitrate);
    store.setValue(QStringLiteral("preset"), v.preset);
    store.setValue(QStringLiteral("profile"), v.profile);
    store.setValue(QStringLiteral("keyFrameInterval"), v.keyFrameInterval);
    store.setValue(QStringLiteral("enableHardwareAcceleration"), v.enableHardwareAcceleration);
    store.endGroup();

    store.beginGroup(QStringLiteral("Output"));
    const Settings::Output &o = settings.output;
    store.setValue(QStringLiteral("outputDirectory"), o.outputDirectory);
    store.setValue(QStringLiteral("fileNameTemplate"), o.fileNameTemplate);
    store.setValue(QStringLiteral("containerFormat"), o.containerFormat);
    store.setValue(QStringLiteral("autoCreateDirectory"), o.autoCreateDirectory);
    store.setValue(QStringLiteral("overwriteExisting"), o.overwriteExisting);
    store.setValue(QStringLiteral("maxFileSize"), o.maxFileSize);
    store.setValue(QStringLiteral("maxDuration"), o.maxDuration);
    store.endGroup();

    // A field added to the record needs a line here and one in load, or it will not survive a
    // restart.
    store.beginGroup(QStringLiteral("Advanced"));
    const Settings::Advanced &d = settings.advanced;
    store.setValue(QStringLiteral("bufferSize"), d.bufferSize);
    store.setValue(QStringLiteral("threadCount"), d.threadCount);
    store.setValue(QStringLiteral("enableGPUAcceleration"), d.enableGPUAcceleration);
    store.setValue(QStringLiteral("gpuDevice"), d.gpuDevice);
    store.setValue(QStringLiteral("enableLowLatency"), d.enableLowLatency);
    store.setValue(QStringLiteral("enableRealTimeEncoding"), d.enableRealTimeEncoding);
    store.setValue(QStringLiteral("encodingPriority"), d.encodingPriority);
    store.endGroup();

    // QSettings may hold changes back and write them later. Syncing forces the write now, so that
    // the status below tells whether it worked.
    store.sync();
    if (store.status() != QSettings::NoError)
        av::utils::Logger::instance().warn("Recorder settings could not be written to {}", store.fileName().toStdString());
}
