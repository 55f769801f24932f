#pragma once

#include "AvRecorder/basic/AvPointers.h"

#include <QDebug>
#include <QString>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace avrecorder {

// The usable-encoder probe both encoders run once per process: open a
// scratch encoder with each name of a fixed set against an MP4 output
// context and keep the names that opened, sorted by rank, then bytewise by
// name. `word` starts every log line ("AudioEncoder", "VideoEncoder").
// GUI thread only (the probes run from the settings, the panel and the
// muxer's stream set-up, all on that thread).
template <class EncoderT, class SettingsT>
std::vector<std::string> ProbeUsableEncoders(const QString &word, const std::vector<const char *> &names,
                                             SettingsT settings, const std::function<int(const std::string &)> &rank,
                                             const std::function<bool(const char *)> &worthTrying)
{
    std::vector<std::string> usable;
    qDebug().noquote() << word + QStringLiteral(": Finding usable encoders...");
    EncoderT scratch;
    AVFormatContext *raw = nullptr;
    avformat_alloc_output_context2(&raw, nullptr, nullptr, "test.mp4");
    FormatContextPtr context(raw);
    if (!context) {
        qDebug().noquote() << word + QStringLiteral(": Failed to alloc output context for testing encoders");
        return usable;
    }
    for (const char *name : names) {
        qDebug().noquote() << word + QStringLiteral(": Testing encoder:") << name;
        settings.codec = name;
        if (worthTrying(name) && scratch.Open(settings, context.get())) {
            usable.emplace_back(name);
            qDebug().noquote() << word + QStringLiteral(": Encoder") << name << "is usable";
        } else {
            qDebug().noquote() << word + QStringLiteral(": Encoder") << name << "failed to open";
        }
        scratch.Close();
    }
    std::stable_sort(usable.begin(), usable.end(), [&rank](const std::string &a, const std::string &b) {
        const int ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : a < b;
    });
    qDebug().noquote() << word + QStringLiteral(": Found") << usable.size() << "usable encoders";
    return usable;
}

} // namespace avrecorder
