/*
 * Support for tests that save and load recorder settings. nonDefaultSettings builds a record to
 * send through the code under test, and LC_COMPARE_SETTINGS checks what comes back by way of
 * firstDifference. The remaining functions work on the store's file itself: writeStoreFile empties
 * the store through clearStore before it puts its own text in place, and storeFileText reads back
 * what is there.
 */
#pragma once

#include "recorder/Settings.h"
#include "recorder/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTest>

// Field-by-field comparison of two settings records, naming the first field
// that differs.
inline QString firstDifference(const Settings &a, const Settings &b)
{
// Returns from firstDifference at the first mismatch, with the field's path as text, such as
// "audio.codec". It compares with ==, so floating-point values get no tolerance.
#define LC_CMP(field)                                                   \
    if (!(a.field == b.field))                                          \
        return QStringLiteral(#field);
    // The list is kept by hand: a field added to Settings but not here can differ without any test
    // noticing.
    LC_CMP(audio.deviceName) LC_CMP(audio.sampleRate) LC_CMP(audio.channels) LC_CMP(audio.bitDepth)
    LC_CMP(audio.codec) LC_CMP(audio.bitrate) LC_CMP(audio.enableNoiseSuppression)
    LC_CMP(audio.enableEchoCancellation) LC_CMP(audio.inputGain)
    LC_CMP(video.deviceName) LC_CMP(video.width) LC_CMP(video.height) LC_CMP(video.frameRate)
    LC_CMP(video.codec) LC_CMP(video.bitrate) LC_CMP(video.preset) LC_CMP(video.profile)
    LC_CMP(video.keyFrameInterval) LC_CMP(video.enableHardwareAcceleration)
    LC_CMP(output.outputDirectory) LC_CMP(output.fileNameTemplate) LC_CMP(output.containerFormat)
    LC_CMP(output.autoCreateDirectory) LC_CMP(output.overwriteExisting) LC_CMP(output.maxFileSize)
    LC_CMP(output.maxDuration)
    LC_CMP(advanced.bufferSize) LC_CMP(advanced.threadCount) LC_CMP(advanced.enableGPUAcceleration)
    LC_CMP(advanced.gpuDevice) LC_CMP(advanced.enableLowLatency) LC_CMP(advanced.enableRealTimeEncoding)
    LC_CMP(advanced.encodingPriority)
#undef LC_CMP
    return QString();
}

// A macro because QVERIFY2 returns from the function it stands in; here that is the test itself,
// which therefore stops at the mismatch.
#define LC_COMPARE_SETTINGS(actual, expected)                                      \
    do {                                                                           \
        const QString lcDiff = firstDifference((actual), (expected));              \
        QVERIFY2(lcDiff.isEmpty(), qPrintable(QStringLiteral("differs in ") + lcDiff)); \
    } while (false)

// A record in which every one of the 33 fields differs from its default and
// holds a value the dialog offers.
inline Settings nonDefaultSettings(const QString &outputDirectory)
{
    // The caller must pass a directory other than the default, or this one field would not show
    // whether it was stored.
    Settings s;
    s.audio.deviceName = QStringLiteral("Monitor of Null Output");
    s.audio.sampleRate = 48000;
    s.audio.channels = 6;
    s.audio.bitDepth = 24;
    s.audio.codec = QStringLiteral("flac");
    s.audio.bitrate = 256000;
    s.audio.enableNoiseSuppression = true;
    s.audio.enableEchoCancellation = true;
    s.audio.inputGain = 2.5;
    // Non-ASCII text, here and in the file name template, so an encoding lost on the way shows up
    // as a difference.
    s.video.deviceName = QStringLiteral("屏幕录制");
    s.video.width = 1280;
    s.video.height = 720;
    s.video.frameRate = 59.9;
    s.video.codec = QStringLiteral("h265");
    s.video.bitrate = 12000000;
    s.video.preset = QStringLiteral("veryfast");
    s.video.profile = QStringLiteral("main");
    s.video.keyFrameInterval = 120;
    s.video.enableHardwareAcceleration = false;
    s.output.outputDirectory = outputDirectory;
    s.output.fileNameTemplate = QStringLiteral("课堂_%Y%m%d");
    s.output.containerFormat = QStringLiteral("mkv");
    s.output.autoCreateDirectory = false;
    s.output.overwriteExisting = true;
    s.output.maxFileSize = 2048;
    s.output.maxDuration = 90;
    s.advanced.bufferSize = 8192;
    s.advanced.threadCount = 4;
    s.advanced.enableGPUAcceleration = false;
    s.advanced.gpuDevice = QStringLiteral("Intel Quick Sync");
    s.advanced.enableLowLatency = true;
    s.advanced.enableRealTimeEncoding = false;
    s.advanced.encodingPriority = -1;
    return s;
}

// Empties the recorder's store (its file included).
inline void clearStore()
{
    QSettings store{QStringLiteral("AV"), QStringLiteral("Recorder")};
    store.clear();
    // Writes the pending clear now; left to the destructor, it would come after the file's
    // removal.
    store.sync();
    QFile::remove(store.fileName());
}

// Replaces the store's file with hand-written INI text.
inline bool writeStoreFile(const QByteArray &text)
{
    clearStore();
    // Opening a file for writing does not create its folder, which may not exist yet in a fresh
    // configuration home.
    QDir().mkpath(QFileInfo(SettingsStore::fileName()).path());
    QFile file(SettingsStore::fileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // write gives the bytes taken or -1, so a partial write counts as failure too.
    return file.write(text) == text.size();
}

inline QString storeFileText()
{
    QFile file(SettingsStore::fileName());
    // A file that cannot be opened and an empty file both give an empty string.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
