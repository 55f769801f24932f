/*
 * Holds the fixed lists of choices for the recorder's settings and converts each choice between
 * its shown and its stored form. The functions keep no state and work in pairs, one for each
 * direction, so a listed choice survives the trip to the store and back. The settings store checks
 * loaded values against these lists, so removing or rewording an entry makes values saved under
 * the old text invalid.
 */
#include "recorder/SettingsChoices.h"

namespace SettingsChoices {

QStringList sampleRates()
{
    // Digits only: the store turns these texts into numbers, and one that did not parse would
    // become 0 in its list of allowed rates.
    return {QStringLiteral("8000"), QStringLiteral("16000"), QStringLiteral("22050"),
            QStringLiteral("44100"), QStringLiteral("48000"), QStringLiteral("96000")};
}

QStringList channelLayouts()
{
    // The order is fixed by channelsFromIndex and channelsToIndex, which know these entries by
    // position alone.
    return {QStringLiteral("1 (单声道)"), QStringLiteral("2 (立体声)"), QStringLiteral("6 (5.1)"),
            QStringLiteral("8 (7.1)")};
}

QStringList bitDepths()
{
    return {QStringLiteral("16"), QStringLiteral("24"), QStringLiteral("32")};
}

QStringList audioCodecs()
{
    return {QStringLiteral("AAC"), QStringLiteral("MP3"), QStringLiteral("FLAC"), QStringLiteral("PCM")};
}

QStringList resolutions()
{
    // Spelled exactly as resolutionText builds them, with a small x and no spaces, because the
    // store looks up the built text here.
    return {QStringLiteral("640x480"),   QStringLiteral("800x600"),   QStringLiteral("1024x768"),
            QStringLiteral("1280x720"),  QStringLiteral("1920x1080"), QStringLiteral("2560x1440"),
            QStringLiteral("3840x2160")};
}

QStringList videoCodecs()
{
    return {QStringLiteral("H.264"), QStringLiteral("H.265"), QStringLiteral("VP9"), QStringLiteral("AV1")};
}

QStringList presets()
{
    return {QStringLiteral("ultrafast"), QStringLiteral("superfast"), QStringLiteral("veryfast"),
            QStringLiteral("faster"),    QStringLiteral("fast"),      QStringLiteral("medium"),
            QStringLiteral("slow"),      QStringLiteral("slower"),    QStringLiteral("veryslow")};
}

QStringList profiles()
{
    return {QStringLiteral("baseline"), QStringLiteral("main"), QStringLiteral("high")};
}

QStringList containers()
{
    return {QStringLiteral("MP4"), QStringLiteral("AVI"), QStringLiteral("MKV"), QStringLiteral("MOV"),
            QStringLiteral("FLV")};
}

QStringList gpuDevices()
{
    return {QStringLiteral("自动选择"), QStringLiteral("NVIDIA CUDA"), QStringLiteral("Intel Quick Sync"),
            QStringLiteral("AMD VCE")};
}

QString priorityLabel(int priority)
{
    static const char *const labels[] = {"最低", "低", "正常", "高", "最高"};
    if (priority < -2 || priority > 2)
        return QString();
    // Shifts -2..2 to the array's 0..4, so priority 0 picks labels[2].
    return QString::fromUtf8(labels[priority + 2]);
}

QString audioCodecToStored(const QString &display)
{
    return display.toLower();
}

QString videoCodecToStored(const QString &display)
{
    const QString lower = display.toLower();
    if (lower == QLatin1String("h.264"))
        return QStringLiteral("h264");
    if (lower == QLatin1String("h.265"))
        return QStringLiteral("h265");
    return lower;
}

QString containerToStored(const QString &display)
{
    return display.toLower();
}

int channelsFromIndex(int index)
{
    switch (index) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 6;
    default:
        return 8;
    }
}

int numberFromText(const QString &text)
{
    // Text after the digits also gives 0: "6 (5.1)" is no number here, so channel texts need the
    // index functions instead.
    return text.toInt();
}

bool resolutionFromText(const QString &text, int *width, int *height)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    // "1920x1080" splits into two parts; "1920X1080" stays one part and is refused.
    if (parts.size() != 2)
        return false;
    *width = parts[0].toInt();
    *height = parts[1].toInt();
    return true;
}

QString audioCodecToDisplay(const QString &stored)
{
    return stored.toUpper();
}

QString videoCodecToDisplay(const QString &stored)
{
    if (stored == QLatin1String("h264"))
        return QStringLiteral("H.264");
    if (stored == QLatin1String("h265"))
        return QStringLiteral("H.265");
    return stored.toUpper();
}

QString containerToDisplay(const QString &stored)
{
    return stored.toUpper();
}

int channelsToIndex(int channels)
{
    switch (channels) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 6:
        return 2;
    // Shares the last entry among 8 and the unlisted counts: 4 channels give index 3, which
    // converts back to 8.
    default:
        return 3;
    }
}

QString resolutionText(int width, int height)
{
    return QStringLiteral("%1x%2").arg(width).arg(height);
}

} // namespace SettingsChoices
