#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class AvMuxer;

// The muxers a recorder writes to, each with the index of the recorder's
// stream in it; a stream may carry the packets another loaded muxer encodes
// (its source) instead of encoding its own. Loading and unloading run on the
// GUI thread; the recorder's worker writes through ForEachReady or
// ForEachEncoding. The list's mutex is held while one frame is written to
// every muxer, so after Unload returns no write to that muxer runs. Lock
// order: this mutex, then each muxer's own (a source's, then its copies').
class MuxerList
{
public:
    struct Entry {
        AvMuxer *muxer;  // not owned
        int streamIndex;
        AvMuxer *source = nullptr;  // the muxer whose packets this stream carries, if any
        int sourceStream = -1;
    };
    struct Copy {
        AvMuxer *muxer;
        int streamIndex;
    };

    // Adds the entry that addStream makes (stream index -1: failure) unless
    // the muxer is loaded already. The stream is added without the lock
    // (opening an encoder takes a while; the worker goes on writing
    // meanwhile): only the GUI thread changes the list.
    bool Load(AvMuxer &muxer, const std::function<Entry(AvMuxer &)> &addStream);
    // The entries as they stand; GUI thread (the only one that changes them).
    std::vector<Entry> Entries();
    bool Unload(AvMuxer &muxer);
    bool Empty();
    // The codec of the stream in that muxer; empty when none.
    std::string EncoderName(AvMuxer &muxer);
    // Calls write(muxer, stream index) for every muxer whose header is
    // written (one loaded while the worker runs takes nothing before it),
    // under the lock; true when at least one call returned true.
    bool ForEachReady(const std::function<bool(AvMuxer &, int)> &write);
    // Calls write(muxer, stream index, copies) for every muxer that is ready
    // and encodes its stream itself, with the ready entries that carry that
    // stream's packets, under the lock; true when at least one call returned
    // true. An entry whose source was unloaded gets nothing (a muxer asked to
    // encode a stream without an encoder refuses).
    bool ForEachEncoding(const std::function<bool(AvMuxer &, int, const std::vector<Copy> &)> &write);

private:
    std::mutex _mutex;
    std::vector<Entry> _entries;  // guarded by _mutex
};
