#pragma once

#include <QLoggingCategory>

extern "C" {
#include <libavutil/log.h>
}

// Keeps the engine's per-packet debug lines and FFmpeg's stream dumps out of
// the test output; warnings still show.
inline void quietPlayerLogs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    av_log_set_level(AV_LOG_ERROR);
}
