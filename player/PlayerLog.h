#pragma once

#include <QLoggingCategory>

// The player's logging categories: "player.controller" and one child per
// worker thread (the subtitle decoder logs nothing of its own), plus
// "player.controller.trace" for the lines that come with every packet,
// picture, sound block or refresh step (and every playlist entry's MIME
// details). That one is off by default, so that steady playback keeps the
// console to a few lines a minute; QT_LOGGING_RULES
// "player.controller.trace.debug=true" turns it on.
Q_DECLARE_LOGGING_CATEGORY(lcPlayerController)
Q_DECLARE_LOGGING_CATEGORY(lcReadThread)
Q_DECLARE_LOGGING_CATEGORY(lcAudioDecodeThread)
Q_DECLARE_LOGGING_CATEGORY(lcVideoDecodeThread)
Q_DECLARE_LOGGING_CATEGORY(lcAudioPlayThread)
Q_DECLARE_LOGGING_CATEGORY(lcVideoPlayThread)
Q_DECLARE_LOGGING_CATEGORY(lcStartPlayThread)
Q_DECLARE_LOGGING_CATEGORY(lcPlayerTrace)
