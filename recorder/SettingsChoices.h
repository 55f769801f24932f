#pragma once

#include <QString>
#include <QStringList>

// What the settings dialog offers for each choice, and the two forms a choice
// takes: the display form its control shows and the stored form the settings
// record and store hold. The dialog builds its lists from here and the store
// checks loaded values against the same lists, so the two cannot drift apart.
namespace SettingsChoices {

// Display texts, in the order the dialog lists them.
QStringList sampleRates();     // "8000" .. "96000"
QStringList channelLayouts();  // "1 (单声道)", "2 (立体声)", "6 (5.1)", "8 (7.1)"
QStringList bitDepths();       // "16", "24", "32"
QStringList audioCodecs();     // "AAC", "MP3", "FLAC", "PCM"
QStringList resolutions();     // "640x480" .. "3840x2160"
QStringList videoCodecs();     // "H.264", "H.265", "VP9", "AV1"
QStringList presets();         // "ultrafast" .. "veryslow"
QStringList profiles();        // "baseline", "main", "high"
QStringList containers();      // "MP4", "AVI", "MKV", "MOV", "FLV"
QStringList gpuDevices();      // "自动选择", "NVIDIA CUDA", "Intel Quick Sync", "AMD VCE"

// The encoding-priority label for -2..2 ("最低" .. "最高"); empty outside.
QString priorityLabel(int priority);

// Display form -> stored form.
QString audioCodecToStored(const QString &display);  // lower case
QString videoCodecToStored(const QString &display);  // lower case, "h.264" -> "h264", "h.265" -> "h265"
QString containerToStored(const QString &display);   // lower case
int channelsFromIndex(int index);                    // 0, 1, 2 -> 1, 2, 6; any other -> 8
int numberFromText(const QString &text);             // 0 when the text is no number
// "WxH" -> width and height; false (both left alone) unless the text splits
// at 'x' into exactly two parts. A part that is no number gives 0.
bool resolutionFromText(const QString &text, int *width, int *height);

// Stored form -> display form.
QString audioCodecToDisplay(const QString &stored);  // upper case
QString videoCodecToDisplay(const QString &stored);  // "h264" -> "H.264", "h265" -> "H.265", else upper case
QString containerToDisplay(const QString &stored);   // upper case
int channelsToIndex(int channels);                   // 1, 2, 6 -> 0, 1, 2; any other -> 3
QString resolutionText(int width, int height);       // "%1x%2"

} // namespace SettingsChoices
