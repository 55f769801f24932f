#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class AvMuxer;

// The muxers a recorder writes to, each with the index of the recorder's
// stream in it. Loading and unloading run on the GUI thread; the recorder's
// worker writes through ForEachReady. The list's mutex is held while one
// frame is written to every muxer, so after Unload returns no write to that
// muxer runs. Lock order: this mutex, then each muxer's own.
class MuxerList
{
public:
    // Adds the stream through addStream (an index or -1) unless the muxer is
    // loaded already. The stream is added without the lock (opening an
    // encoder takes a while; the worker goes on writing meanwhile): only the
    // GUI thread changes the list.
    bool Load(AvMuxer &muxer, const std::function<int(AvMuxer &)> &addStream);
    bool Unload(AvMuxer &muxer);
    bool Empty();
    // The codec of the stream in that muxer; empty when none.
    std::string EncoderName(AvMuxer &muxer);
    // Calls write(muxer, stream index) for every muxer whose header is
    // written (one loaded while the worker runs takes nothing before it),
    // under the lock; true when at least one call returned true.
    bool ForEachReady(const std::function<bool(AvMuxer &, int)> &write);

private:
    struct Entry {
        AvMuxer *muxer;  // not owned
        int streamIndex;
    };

    std::mutex _mutex;
    std::vector<Entry> _entries;  // guarded by _mutex
};
