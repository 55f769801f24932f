/*
 * Turns a settings record into a pass or a message for the user. The numeric checks come first and
 * only read the record; the directory check asks the file system and may create folders.
 */
#include "recorder/SettingsValidator.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool outputDirectoryUsable(const Settings::Output &output)
{
    // An empty path names no file to QFileInfo, so without the "." an unset directory would fail
    // the check below.
    const QString path = output.outputDirectory.isEmpty() ? QStringLiteral(".") : output.outputDirectory;
    if (QFileInfo(path).isDir())
        return true;
    if (!output.autoCreateDirectory)
        return false;
    return QDir().mkpath(path) && QFileInfo(path).isDir();
}

} // namespace

QString SettingsValidator::firstError(const Settings &s)
{
    if (!(s.audio.sampleRate > 0))
        return QStringLiteral("无效的音频采样率");
    if (s.audio.channels < 1 || s.audio.channels > 8)
        return QStringLiteral("无效的音频声道数");
    if (!(s.audio.bitrate > 0))
        return QStringLiteral("无效的音频比特率");
    if (!(s.video.width > 0 && s.video.height > 0))
        return QStringLiteral("无效的视频分辨率");
    if (!(s.video.frameRate > 0))
        return QStringLiteral("无效的视频帧率");
    if (!(s.video.bitrate > 0))
        return QStringLiteral("无效的视频比特率");
    if (!outputDirectoryUsable(s.output))
        return QStringLiteral("输出目录无效或无法访问");
    if (s.output.fileNameTemplate.isEmpty())
        return QStringLiteral("文件名模板不能为空");
    return QString();
}
