#pragma once

#include "recorder/Settings.h"

#include <QString>

// The rules a settings record must pass before it is applied.
class SettingsValidator
{
public:
    // Tries the rules in order and returns the message of the first that
    // fails, or an empty text when all pass:
    //  1. sample rate > 0                    "无效的音频采样率"
    //  2. channels 1..8                      "无效的音频声道数"
    //  3. audio bitrate > 0                  "无效的音频比特率"
    //  4. width and height > 0               "无效的视频分辨率"
    //  5. frame rate > 0                     "无效的视频帧率"
    //  6. video bitrate > 0                  "无效的视频比特率"
    //  7. the output directory exists; a missing one is created (with its
    //     parents) only when autoCreateDirectory is set. Otherwise, or when it
    //     cannot be made:                    "输出目录无效或无法访问"
    //     A relative path is taken from the working directory; an empty one
    //     names the working directory.
    //  8. file-name template not empty       "文件名模板不能为空"
    // Rule 7 runs before rule 8, so it may create the directory of a record
    // that then fails.
    static QString firstError(const Settings &settings);
};
