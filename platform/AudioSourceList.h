#pragma once

#include <QList>
#include <QString>

// The sound server's capture sources (microphones, line inputs and the
// monitors of the outputs), as a device list shows them.
//
// query() runs a private PulseAudio main loop on the calling thread and
// returns within the time-out whatever the server does; it starts no server
// of its own. Safe to call from any thread: nothing is shared between calls.
class AudioSourceList
{
public:
    struct Source
    {
        QString name;         // the server's name, what a capture opens
        QString description;  // what a person reads ("Monitor of Null Output")
        int sampleRate = 0;   // Hz
        int channels = 0;
        int bitsPerSample = 0;
        bool monitor = false; // the monitor of an output (system sound)
    };

    struct Result
    {
        QList<Source> sources;  // in the server's order
        QString defaultSource;  // the server's default source name, may be empty
        QString error;          // empty when the server answered
        bool ok() const { return error.isEmpty(); }
    };

    static constexpr int DefaultTimeoutMs = 1000;

    // Without a server, or when it does not answer in time, the list is
    // empty and error says why.
    static Result query(int timeoutMs = DefaultTimeoutMs);
};
