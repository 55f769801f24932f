#include "AvRecorder/recorder/MuxerList.h"

#include "AvRecorder/muxer/AvMuxer.h"

#include <algorithm>

bool MuxerList::Load(AvMuxer &muxer, const std::function<int(AvMuxer &)> &addStream)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const Entry &entry : _entries) {
            if (entry.muxer == &muxer)
                return true;
        }
    }
    const int index = addStream(muxer);
    if (index == -1)
        return false;
    std::lock_guard<std::mutex> lock(_mutex);
    _entries.push_back({&muxer, index});
    return true;
}

bool MuxerList::Unload(AvMuxer &muxer)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry &e) { return e.muxer == &muxer; });
    if (it == _entries.end())
        return false;
    _entries.erase(it);
    return true;
}

bool MuxerList::Empty()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries.empty();
}

std::string MuxerList::EncoderName(AvMuxer &muxer)
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (const Entry &entry : _entries) {
        if (entry.muxer == &muxer) {
            const AVCodecContext *ctx = muxer.GetCodecCtx(entry.streamIndex);
            return ctx && ctx->codec && ctx->codec->name ? std::string(ctx->codec->name) : std::string();
        }
    }
    return std::string();
}

bool MuxerList::ForEachReady(const std::function<bool(AvMuxer &, int)> &write)
{
    bool taken = false;
    std::lock_guard<std::mutex> lock(_mutex);
    for (const Entry &entry : _entries) {
        if (entry.muxer->IsHeaderWritten() && write(*entry.muxer, entry.streamIndex))
            taken = true;
    }
    return taken;
}
