#pragma once

#include "platform/PcmFormat.h"

#include <memory>
#include <string>

namespace platform {

// Plays silence on the default output of the sound server (PulseAudio), so
// that the output stays active while its monitor is recorded. Cheap: a
// buffer of up to a second of zeros, topped up when the server asks.
//
// Every call is bounded like SoundSourceStream's; results are 0 (or a byte
// count) on success, a negative error number on failure.
//
// Threads: one thread at a time (set up on one, handed to a player thread
// that calls process()); wakeup() from any thread.
class SilentSinkStream
{
public:
    // The step at which the last open() or process() failed.
    enum class Step {
        None,
        Activate,      // open(): the stream could not be made on the connection
        Initialize,    // open(): the output refused the stream
        RenderClient,  // open(): the stream takes no sound
        Start,         // open(): the first silence could not be written
        Padding,       // process(): the stream (or the server) is gone
        Release,       // process(): silence could not be written
    };

    SilentSinkStream();
    ~SilentSinkStream();
    SilentSinkStream(const SilentSinkStream &) = delete;
    SilentSinkStream &operator=(const SilentSinkStream &) = delete;

    // Connects to the server and checks that it has a default output.
    int connect();
    // The output's format: the server's default.
    int mixFormat(PcmFormat *format);
    // Opens a playback stream on the default output that buffers up to
    // bufferMs of sound, and fills it with zeros, which starts it.
    int open(const PcmFormat &format, int bufferMs);

    // Player thread: waits up to timeoutMs for the server to ask for more or
    // a wakeup(), then writes zeros for all it asked. Returns the bytes
    // written or a failure when the stream or the server is gone.
    int process(int timeoutMs);
    void wakeup();

    Step failedStep() const;

private:
    int fill();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
