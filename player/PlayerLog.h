#pragma once

#include <QLoggingCategory>

// The player's logging categories: "player.controller" and one child per
// worker thread (the subtitle decoder logs nothing of its own).
Q_DECLARE_LOGGING_CATEGORY(lcPlayerController)
Q_DECLARE_LOGGING_CATEGORY(lcReadThread)
Q_DECLARE_LOGGING_CATEGORY(lcAudioDecodeThread)
Q_DECLARE_LOGGING_CATEGORY(lcVideoDecodeThread)
Q_DECLARE_LOGGING_CATEGORY(lcAudioPlayThread)
Q_DECLARE_LOGGING_CATEGORY(lcVideoPlayThread)
Q_DECLARE_LOGGING_CATEGORY(lcStartPlayThread)
