/*
 * Keeps the table that decides which muxers get a frame and which of them encode it. An entry
 * without a source is handed the frame itself; an entry with one is reached only through its
 * source's turn, as an item of the copies list. Lookups go by muxer address, and a single mutex
 * guards the table.
 */
#include "AvRecorder/recorder/MuxerList.h"

#include "AvRecorder/muxer/AvMuxer.h"

#include <algorithm>

bool MuxerList::Load(AvMuxer &muxer, const std::function<Entry(AvMuxer &)> &addStream)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const Entry &entry : _entries) {
            if (entry.muxer == &muxer)
                return true;
        }
    }
    // The callback may call Entries(), as the video recorder's does, and that locks the same
    // non-recursive mutex: holding it here would deadlock.
    Entry entry = addStream(muxer);
    if (entry.streamIndex == -1)
        return false;
    // Set whatever the callback returned, since Unload and EncoderName find the entry by this
    // address.
    entry.muxer = &muxer;
    std::lock_guard<std::mutex> lock(_mutex);
    _entries.push_back(entry);
    return true;
}

std::vector<MuxerList::Entry> MuxerList::Entries()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries;
}

bool MuxerList::Unload(AvMuxer &muxer)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry &e) { return e.muxer == &muxer; });
    if (it == _entries.end())
        return false;
    _entries.erase(it);
    // Its copies take nothing more: the same muxer loaded again would carry
    // packets of another encoder (another header).
    for (Entry &copy : _entries) {
        if (copy.source == &muxer) {
            copy.source = nullptr;
            copy.sourceStream = -1;
        }
    }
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

bool MuxerList::ForEachEncoding(const std::function<bool(AvMuxer &, int, const std::vector<Copy> &)> &write)
{
    bool taken = false;
    std::vector<Copy> copies;
    std::lock_guard<std::mutex> lock(_mutex);
    for (const Entry &entry : _entries) {
        if (entry.source || !entry.muxer->IsHeaderWritten())
            continue;
        // The vector is reused for each encoding entry, so write must not keep a reference to it
        // after returning.
        copies.clear();
        for (const Entry &copy : _entries) {
            // With A encoding stream 0 and B copying it, write runs once, as (A, 0, {B}); until
            // B's header is written, the list is empty and A encodes alone.
            if (copy.source == entry.muxer && copy.sourceStream == entry.streamIndex && copy.muxer->IsHeaderWritten())
                copies.push_back({copy.muxer, copy.streamIndex});
        }
        if (write(*entry.muxer, entry.streamIndex, copies))
            taken = true;
    }
    return taken;
}

bool MuxerList::ForEachReady(const std::function<bool(AvMuxer &, int)> &write)
{
    bool taken = false;
    std::lock_guard<std::mutex> lock(_mutex);
    for (const Entry &entry : _entries) {
        // A refusal does not end the loop: the remaining muxers still get the frame.
        if (entry.muxer->IsHeaderWritten() && write(*entry.muxer, entry.streamIndex))
            taken = true;
    }
    return taken;
}
