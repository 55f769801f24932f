#pragma once

#include <QStandardPaths>
#include <QString>

// The recorder's user preferences, in the four groups of its settings store
// ("Audio", "Video", "Output", "Advanced"). Each field's name is also its key
// in the store. A plain value: copied, never shared between threads.
struct Settings
{
    struct Audio
    {
        QString deviceName;                  // as the device list shows it
        int sampleRate = 44100;              // Hz
        int channels = 2;
        int bitDepth = 16;                   // bits per sample
        QString codec = QStringLiteral("aac");
        int bitrate = 128000;                // bit/s
        bool enableNoiseSuppression = false;
        bool enableEchoCancellation = false;
        double inputGain = 1.0;
    };

    struct Video
    {
        QString deviceName;                  // as the device list shows it
        int width = 1920;
        int height = 1080;
        double frameRate = 30.0;
        QString codec = QStringLiteral("h264");
        int bitrate = 5000000;               // bit/s
        QString preset = QStringLiteral("medium");
        QString profile = QStringLiteral("high");
        int keyFrameInterval = 60;           // frames
        bool enableHardwareAcceleration = true;
    };

    struct Output
    {
        QString outputDirectory = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        QString fileNameTemplate = QStringLiteral("recording_%Y%m%d_%H%M%S");  // without extension
        QString containerFormat = QStringLiteral("mp4");
        bool autoCreateDirectory = true;
        bool overwriteExisting = false;
        int maxFileSize = 0;                 // MB, 0 = no limit
        int maxDuration = 0;                 // minutes, 0 = no limit
    };

    struct Advanced
    {
        int bufferSize = 4096;
        int threadCount = 0;                 // 0 = automatic
        bool enableGPUAcceleration = true;
        QString gpuDevice;                   // as the GPU list shows it
        bool enableLowLatency = false;
        bool enableRealTimeEncoding = true;
        int encodingPriority = 0;            // -2 lowest .. 2 highest
    };

    Audio audio;
    Video video;
    Output output;
    Advanced advanced;
};

#include <QMetaType>
// Carried by RecorderSettingsDialog::settingsApplied.
Q_DECLARE_METATYPE(Settings)
